// Ghosts: where something moved between the exposures (the designed motion
// survey with its blurred mask, and frames that disagree with what ae
// predicts for them, over solid regions), each such cell of the grid gets
// one owner frame (ae, or the frame well exposed there, by the designed
// region repair), locally; no frame is attenuated over the whole picture.
// The owner's content then stands in for the other frames there.
#ifndef TARVEX_FINE_GHOST_MASK_H
#define TARVEX_FINE_GHOST_MASK_H

#include <cstddef>
#include <cstdint>

#include "fine/fine_internal.h"

namespace tarvex {
namespace fine {

// Marks the grid (hq x wq) of the three frames' lumas (planar, stride w):
// owner[e] = 0 none, 1 se, 2 ae, 3 le. Widened by 2 cells (the reach of the
// aggregation and the bilinear maps). Returns the number of owned cells, or
// -1 when memory is short (then nothing is marked). work, when given, must
// hold GhostWorkBytes() (at most 2 w h: the output or scrap block serves);
// else the memory is allocated.
// hist, when given, receives the lumas' histograms the intensity maps come
// from (for ReplaceByOwner), whether or not a cell is owned.
struct LumaHistograms {
  int64_t h[3][256];
};
size_t GhostWorkBytes(int32_t w, int32_t h);
int32_t GhostOwners(const uint8_t *se, const uint8_t *ae, const uint8_t *le, int32_t w, int32_t h,
                    bool se_absent, uint8_t *owner, void *work = nullptr, size_t work_bytes = 0,
                    LumaHistograms *hist = nullptr);

// In owned cells the other frames take the owner's content brought to their
// own exposures (intensity maps from the frames' histograms) and the
// owner's chroma, so the fusion keeps its tones there and shows the moving
// object once (weights given to the owner alone would show the owner's tone,
// a dark or bright patch where the fusion's tone differs from it). y, u, v: the frames' planes
// (writable) as in f; the se place is left alone when se_absent. hist: GhostOwners' histograms of
// f's lumas (null: made here).
void ReplaceByOwner(const Planes f[3], uint8_t *const y[3], uint8_t *const u[3],
                    uint8_t *const v[3], int32_t w, int32_t h, bool se_absent, const uint8_t *owner,
                    const LumaHistograms *hist = nullptr);

}  // namespace fine
}  // namespace tarvex

#endif
