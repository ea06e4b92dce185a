/* In-place processing with scrap memory: no output buffer, the result is
 * built in the first frame's buffer (here NV16 frames give a YUYV result).
 *
 *   cc scrap_memory.c $(pkg-config --cflags --libs tarvex) -o scrap_memory */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tarvex.h>

enum { W = 640, H = 480 };

/* NV16: W*H luma bytes, then H rows of W/2 U V pairs (2*W*H bytes). */
static void fill_nv16(uint8_t *frame, double exposure) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      double radiance = (x < W / 3) ? 0.05 : (x < 2 * W / 3 ? 0.4 : 3.0);
      radiance *= 0.5 + (double)y / H;
      double v = radiance * exposure * 255.0;
      frame[(size_t)y * W + x] = (uint8_t)(v > 255.0 ? 255.0 : v);
    }
  }
  memset(frame + (size_t)W * H, 128, (size_t)W * H); /* grey chroma */
}

int main(void) {
  const size_t frame_bytes = (size_t)2 * W * H;
  /* 2*W*H bytes of scrap memory suffice for every size the library takes. */
  uint8_t *scrap = malloc((size_t)2 * W * H);
  uint8_t *data[3];
  QX_ImageBuffer frames[3], *frame_list[3];
  const double exposure[3] = {0.25, 1.0, 4.0};
  if (scrap == NULL) return 1;
  for (int i = 0; i < 3; ++i) {
    data[i] = malloc(frame_bytes);
    if (data[i] == NULL) return 1;
    fill_nv16(data[i], exposure[i]);
    frames[i] = (QX_ImageBuffer){W, H, 0, W, QX_FMT_NV16, data[i]};
    frame_list[i] = &frames[i];
  }

  QX_Handle *handle = NULL;
  int32_t status = QX_Create(&handle);
  if (status == QX_STATUS_OK) {
    QX_InitParams params;
    memset(&params, 0, sizeof params);
    params.si_height = H;
    params.si_width = W;
    params.ui_registration = 1;
    params.si_mode = QX_MODE_HDR_STRONG;
    params.si_corePreference = 4;
    params.si_outFormat = QX_FMT_YUYV; /* NV16 in, YUYV out */
    params.pub_scrapMemory = scrap;
    status = QX_Init(handle, &params, NULL);
  }
  if (status == QX_STATUS_OK) status = QX_Run(handle, NULL, frame_list, 3, NULL, 0, NULL, 0);
  QX_Release(handle);

  if (status == QX_STATUS_OK) {
    /* The fused YUYV frame is in the first frame's buffer. */
    unsigned long sum = 0;
    for (size_t i = 0; i < frame_bytes; i += 2) sum += data[0][i];
    printf("scrap_memory: fused %dx%d in place, mean luma %lu\n", W, H, sum / ((size_t)W * H));
  } else {
    printf("scrap_memory: QX_Run failed with status %d\n", (int)status);
  }
  for (int i = 0; i < 3; ++i) free(data[i]);
  free(scrap);
  return status == QX_STATUS_OK ? 0 : 1;
}
