/* Minimal use of libtarvex: fuse one bracket of three YUYV frames.
 *
 *   cc minimal.c $(pkg-config --cflags --libs tarvex) -o minimal
 *
 * The frames here are a synthetic scene (a horizontal ramp with a bright
 * window) at three exposures; a camera app passes its own buffers. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarvex.h>

enum { W = 320, H = 240 }; /* multiples of 4, within 128..5472 */

static int32_t on_progress(int32_t percent, int32_t status, int32_t appdata) {
  (void)status;
  (void)appdata;
  fprintf(stderr, "\rprogress %3d%%", (int)percent);
  if (percent == 100) fputc('\n', stderr);
  return 0;
}

/* Packed YUYV: Y0 U Y1 V per pair of pixels, 2*W*H bytes, no row padding. */
static void fill_frame(uint8_t *yuyv, double exposure) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      double radiance = 0.02 + 0.5 * x / W;
      if (x > W / 2 && y < H / 2) radiance = 4.0; /* the window */
      double v = radiance * exposure * 255.0;
      uint8_t *p = yuyv + (size_t)y * 2 * W + (size_t)x * 2;
      p[0] = (uint8_t)(v > 255.0 ? 255.0 : v);
      p[1] = 128; /* U for even x, V for odd x: grey */
    }
  }
}

int main(void) {
  const size_t bytes = (size_t)2 * W * H;
  uint8_t *data[3], *out_data = malloc(bytes);
  const double exposure[3] = {0.25, 1.0, 4.0}; /* short, auto, long */
  QX_ImageBuffer frames[3], out;
  QX_ImageBuffer *frame_list[3];
  if (out_data == NULL) return 1;
  for (int i = 0; i < 3; ++i) {
    data[i] = malloc(bytes);
    if (data[i] == NULL) return 1;
    fill_frame(data[i], exposure[i]);
    frames[i] = (QX_ImageBuffer){W, H, 0, 2 * W, QX_FMT_YUYV, data[i]};
    frame_list[i] = &frames[i];
  }
  out = (QX_ImageBuffer){W, H, 0, 2 * W, QX_FMT_YUYV, out_data};

  QX_Handle *handle = NULL;
  int32_t status = QX_Create(&handle);
  if (status == QX_STATUS_OK) {
    QX_InitParams params;
    memset(&params, 0, sizeof params);
    params.si_height = H; /* height first */
    params.si_width = W;
    params.ui_registration = 1;
    params.si_mode = QX_MODE_HDR;
    params.si_corePreference = 4;
    params.pub_scrapMemory = NULL; /* results go to `out` */
    status = QX_Init(handle, &params, NULL);
  }
  if (status == QX_STATUS_OK)
    status = QX_Run(handle, NULL, frame_list, 3, &out, 0, on_progress, 0);
  QX_Release(handle);

  if (status == QX_STATUS_OK) {
    unsigned long sum = 0;
    for (size_t i = 0; i < bytes; i += 2) sum += out_data[i];
    printf("minimal: fused %dx%d, mean luma %lu\n", W, H, sum / ((size_t)W * H));
  } else {
    printf("minimal: QX_Run failed with status %d\n", (int)status);
  }
  for (int i = 0; i < 3; ++i) free(data[i]);
  free(out_data);
  return status == QX_STATUS_OK ? 0 : 1;
}
