// The per-format readers and writers behind image_io.h (internal to it).
#ifndef TARVEX_TOOLS_CODECS_H
#define TARVEX_TOOLS_CODECS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "image_io.h"

namespace tarvex_cli {

// Decoded rows are handed to the sink in runs of this many (the last run
// may be shorter).
constexpr int kStripRows = 16;

// The *Info readers read no pixels; metadata, when not null, receives the
// EXIF and ICC profile stored before them.
ImageInfo PngInfo(const std::string &path, ImageMetadata *metadata);
void DecodePng(const std::string &path, const RowSink &sink, ImageMetadata *metadata);
ImageInfo JpegInfo(const std::string &path, ImageMetadata *metadata);
void DecodeJpeg(const std::string &path, const RowSink &sink, ImageMetadata *metadata);
ImageInfo TiffInfo(const std::string &path, ImageMetadata *metadata);
void DecodeTiff(const std::string &path, const RowSink &sink, ImageMetadata *metadata);

// Writers into an open (temporary) file.
void EncodePng(FILE *file, const std::string &path, const RgbSource &image, const ImageMetadata *metadata,
               int threads);
void EncodeJpeg(FILE *file, const std::string &path, const RgbSource &image, int quality,
                const ImageMetadata *metadata, int threads);
void EncodeTiff(FILE *file, const std::string &path, const RgbImage &image, const ImageMetadata *metadata);

// Shared by the decoders: "'path'", and the one check of a declared size.
std::string Quoted(const std::string &path);
void CheckDeclaredSize(const std::string &path, uint32_t width, uint32_t height);

// 16-bit sample to 8 bits, rounded to nearest: v * 255 / 65535.
inline uint8_t Scale16(uint32_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

}  // namespace tarvex_cli

#endif
