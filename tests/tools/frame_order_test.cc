// --order-by-mean: the three frames in any order fuse as in se, ae, le
// order, and the result's metadata is the frame's that became ae.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_order.h"
#include "fuse.h"
#include "image_io.h"
#include "metadata.h"
#include "synth.h"

namespace tarvex_cli {
namespace {

// Checks that frames sorted by mean luma fuse to the same result whatever order they arrive in.
// One test feeds tiny hand-made buffers to the mean and the sort. The other writes a synthetic
// bracket as JPEGs, fuses it in exposure order as the reference, then fuses every permutation with
// sorting on and compares output bytes. The Exif blobs built here give each JPEG its own exposure
// time, so the fused file shows which input supplied its metadata.
std::vector<uint8_t> ExposureExif(uint32_t den) {
  ExifData *d = exif_data_new();
  exif_data_set_byte_order(d, EXIF_BYTE_ORDER_INTEL);
  ExifEntry *e = exif_entry_new();
  // The entry has to join an IFD before it is initialized, since libexif finds the byte order
  // through the entry's parents.
  exif_content_add_entry(d->ifd[EXIF_IFD_EXIF], e);
  exif_entry_initialize(e, EXIF_TAG_EXPOSURE_TIME);
  exif_set_rational(e->data, EXIF_BYTE_ORDER_INTEL, {1, den});
  exif_entry_unref(e);
  unsigned char *bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(d, &bytes, &size);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  exif_data_unref(d);
  return out;
}

TEST(ToolFrameOrder, MeansPutTheFramesInOrder) {
  // Packed layouts read their luma bytes, the others their Y plane.
  const uint8_t yuyv[8] = {10, 200, 30, 200, 10, 200, 30, 200};  // mean luma 20
  // Means are scaled by 256. Counting the chroma bytes too would give 110 here, not 20.
  EXPECT_EQ(MeanLuma(yuyv, 2, 2, Layout::kYuyv), 20 * 256);
  const uint8_t uyvy[8] = {200, 10, 200, 30, 200, 10, 200, 30};
  EXPECT_EQ(MeanLuma(uyvy, 2, 2, Layout::kUyvy), 20 * 256);
  const uint8_t nv16[8] = {1, 2, 3, 4, 250, 250, 250, 250};
  EXPECT_EQ(MeanLuma(nv16, 2, 2, Layout::kNv16), 640);  // 2.5 * 256

  const uint8_t dark[2] = {10, 10}, mid[2] = {100, 100}, bright[2] = {200, 200};
  const uint8_t *frames[3] = {bright, dark, mid};
  // The result lists input positions from darkest to brightest: dark is at 1, mid at 2, bright at
  // 0.
  EXPECT_EQ(MeanOrder(frames, 1, 2, Layout::kNv16), (std::array<int, 3>{{1, 2, 0}}));
  const uint8_t *ties[3] = {mid, dark, mid};
  EXPECT_EQ(MeanOrder(ties, 1, 2, Layout::kNv16), (std::array<int, 3>{{1, 0, 2}}));  // stable
}

TEST(ToolFrameOrder, AnyInputOrderFusesAsTheExposureOrder) {
  char pattern[] = "/tmp/tarvex-order-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  SynthOptions so;
  so.width = 256;
  so.height = 192;
  const SynthBracket b = RenderBracket(so);
  const RgbImage *images[3] = {&b.se, &b.ae, &b.le};
  const uint32_t dens[3] = {1000, 250, 60};
  std::string names[3];
  for (int i = 0; i < 3; ++i) {
    names[i] = dir + "/" + std::to_string(i) + ".jpg";
    ImageMetadata m;
    m.exif = ExposureExif(dens[i]);
    WriteJpeg(names[i], *images[i], 95, &m);
  }
  FuseOptions o;
  o.progress = 0;
  for (int i = 0; i < 3; ++i) o.inputs[i] = names[i];
  o.output = dir + "/ref.png";
  RunFuse(o);
  const std::vector<uint8_t> want = ReadWholeFile(o.output);

  // next_permutation stops after the last sorted order, so starting from the lowest one is what
  // covers all six.
  std::array<int, 3> perm = {{0, 1, 2}};
  do {
    SCOPED_TRACE(std::to_string(perm[0]) + std::to_string(perm[1]) + std::to_string(perm[2]));
    FuseOptions p = o;
    p.order_by_mean = true;
    for (int i = 0; i < 3; ++i) p.inputs[i] = names[perm[i]];
    p.output = dir + "/perm.png";
    const FuseReport r = RunFuse(p);
    EXPECT_FALSE(r.copied);
    ImageMetadata m;
    ReadImage(p.output, &m);
    EXPECT_EQ(ReadWholeFile(p.output), want);
    EXPECT_DOUBLE_EQ(ReadExifFields(m.exif).exposure_time, 1 / 250.0);  // ae's
  } while (std::next_permutation(perm.begin(), perm.end()));

  // rmdir removes only an empty directory, so each file written above goes first.
  for (const char *f : {"0.jpg", "1.jpg", "2.jpg", "ref.png", "perm.png"}) unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace tarvex_cli
