/*
 * Reads the EXIF values the tool needs and adapts an EXIF block to a result picture, leaving
 * parsing and saving to libexif. Both jobs start in Load, which gives an owned tree or null, and
 * null turns into default fields or an empty block instead of an error. Values are read by finding
 * an entry and converting it to a number or text, with zero or "" for what cannot be read. Entries
 * belong to the tree, so their pointers last no longer than its ExifPtr. Edits are made to the
 * loaded tree, never to the caller's bytes.
 */
#include "metadata.h"

#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarvex_cli {
namespace {

struct ExifDataDeleter {
  void operator()(ExifData *d) const { exif_data_unref(d); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// Loaded as it stands: libexif's defaults would drop tags it does not know
// and add the ones the standard calls mandatory, so the result would carry
// other EXIF than its source.
ExifPtr Load(const std::vector<uint8_t> &exif) {
  if (exif.size() < 14) return nullptr;
  ExifPtr data(exif_data_new());
  if (!data) return nullptr;
  // Both options act while the data is parsed, so they have to be unset before
  // exif_data_load_data.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // This call returns no status, so success is judged afterwards from the byte order and from
  // whether some IFD holds an entry.
  exif_data_load_data(data.get(), exif.data(), static_cast<unsigned int>(exif.size()));
  if (exif_data_get_byte_order(data.get()) != EXIF_BYTE_ORDER_MOTOROLA &&
      exif_data_get_byte_order(data.get()) != EXIF_BYTE_ORDER_INTEL)
    return nullptr;
  bool any = false;
  for (int i = 0; i < EXIF_IFD_COUNT; ++i) any = any || (data->ifd[i] != nullptr && data->ifd[i]->count > 0);
  return any ? std::move(data) : nullptr;
}

ExifEntry *Find(ExifData *data, ExifIfd ifd, ExifTag tag) {
  return data->ifd[ifd] != nullptr ? exif_content_get_entry(data->ifd[ifd], tag) : nullptr;
}

// Gives the first component as a double. Absent, truncated and unsupported entries all give 0, so
// a caller that must tell absent from zero has to look at the entry itself.
double Number(ExifData *data, ExifEntry *e) {
  if (e == nullptr || e->components < 1 || e->data == nullptr) return 0;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  const size_t need = exif_format_get_size(e->format);
  // The getters below read a whole component without knowing the buffer's length, so the entry
  // must hold at least one.
  if (need == 0 || e->size < need) return 0;
  switch (e->format) {
    case EXIF_FORMAT_SHORT: return exif_get_short(e->data, order);
    case EXIF_FORMAT_SSHORT: return exif_get_sshort(e->data, order);
    case EXIF_FORMAT_LONG: return exif_get_long(e->data, order);
    case EXIF_FORMAT_SLONG: return exif_get_slong(e->data, order);
    case EXIF_FORMAT_RATIONAL: {
      const ExifRational r = exif_get_rational(e->data, order);
      // The cast comes before the division to keep the fraction: 1/250 gives 0.004, not 0. A zero
      // denominator gives 0.
      return r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
    }
    case EXIF_FORMAT_SRATIONAL: {
      const ExifSRational r = exif_get_srational(e->data, order);
      return r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
    }
    default: return 0;
  }
}

std::string Text(ExifEntry *e) {
  if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return "";
  std::string s(reinterpret_cast<const char *>(e->data), e->size);
  // ASCII entries normally count their terminating NUL in size. The text ends at the first NUL and
  // then loses its padding, so "AB  \0" gives "AB".
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Sets a dimension tag in whichever integer form it has (LONG when new).
void SetDimension(ExifData *data, ExifTag tag, uint32_t value) {
  if (data->ifd[EXIF_IFD_EXIF] == nullptr) return;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  ExifEntry *e = Find(data, EXIF_IFD_EXIF, tag);
  // A SHORT is overwritten in place only if the value fits. A width of 70000 skips this branch and
  // the next, and the entry is replaced by a LONG below.
  if (e != nullptr && e->format == EXIF_FORMAT_SHORT && value <= 0xFFFF && e->size >= 2) {
    exif_set_short(e->data, order, static_cast<ExifShort>(value));
    return;
  }
  if (e != nullptr && e->format == EXIF_FORMAT_LONG && e->size >= 4) {
    exif_set_long(e->data, order, value);
    return;
  }
  if (e != nullptr) exif_content_remove_entry(data->ifd[EXIF_IFD_EXIF], e);
  ExifEntry *fresh = exif_entry_new();
  if (fresh == nullptr) return;
  fresh->tag = tag;
  fresh->format = EXIF_FORMAT_LONG;
  fresh->components = 1;
  fresh->size = 4;
  fresh->data = static_cast<unsigned char *>(std::calloc(1, 4));
  // Adding the entry makes the IFD take its own reference, so the unref below drops only ours. If
  // calloc failed, that unref frees the unused entry.
  if (fresh->data != nullptr) {
    exif_set_long(fresh->data, order, value);
    exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], fresh);
  }
  exif_entry_unref(fresh);
}

}  // namespace

ExifFields ReadExifFields(const std::vector<uint8_t> &exif) {
  ExifFields f;
  ExifPtr data = Load(exif);
  if (!data) return f;
  ExifData *d = data.get();
  const int orientation = static_cast<int>(Number(d, Find(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION)));
  f.orientation = orientation >= 1 && orientation <= 8 ? orientation : 0;
  f.exposure_time = Number(d, Find(d, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME));
  ExifEntry *bias = Find(d, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE);
  // A bias of 0 EV is a real setting, so presence is recorded apart from the value.
  f.has_exposure_bias = bias != nullptr;
  f.exposure_bias = Number(d, bias);
  f.make = Text(Find(d, EXIF_IFD_0, EXIF_TAG_MAKE));
  f.model = Text(Find(d, EXIF_IFD_0, EXIF_TAG_MODEL));
  f.date_time_original = Text(Find(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
  return f;
}

std::vector<uint8_t> ExifForResult(const std::vector<uint8_t> &exif, int width, int height) {
  ExifPtr data = Load(exif);
  if (!data) return {};
  ExifData *d = data.get();
  // The thumbnail shows the source, not the result: drop it with the IFD
  // that describes it.
  if (d->data != nullptr) {
    // The pointer is cleared after the free because the tree's destructor would otherwise free the
    // thumbnail again.
    std::free(d->data);
    d->data = nullptr;
  }
  d->size = 0;
  if (ExifContent *ifd1 = d->ifd[EXIF_IFD_1]) {
    while (ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[ifd1->count - 1]);
  }
  SetDimension(d, EXIF_TAG_PIXEL_X_DIMENSION, static_cast<uint32_t>(width));
  SetDimension(d, EXIF_TAG_PIXEL_Y_DIMENSION, static_cast<uint32_t>(height));
  unsigned char *bytes = nullptr;
  unsigned int size = 0;
  // libexif allocates the buffer and leaves it to the caller, hence the copy and the free. A null
  // buffer means nothing was saved.
  exif_data_save_data(d, &bytes, &size);
  if (bytes == nullptr) return {};
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

// With a tag of 0 and an EXIF orientation of 6 the result is 6; with 0 in both it is 1, so callers
// get a value within 1..8.
int OrientationOf(const ImageMetadata &metadata) {
  if (metadata.orientation >= 1 && metadata.orientation <= 8) return metadata.orientation;
  const int o = ReadExifFields(metadata.exif).orientation;
  return o >= 1 ? o : 1;
}

}  // namespace tarvex_cli
