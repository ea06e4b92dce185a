// Entry points of stages whose declarations have not reached tarvex.h yet.
// Each line goes as soon as the stage's own section declares it.
#ifndef TARVEX_FUSION_PENDING_STAGES_H
#define TARVEX_FUSION_PENDING_STAGES_H

#include "tarvex.h"

extern "C" {
QX_API int32_t si_ImregRun3(uint8_t *out, uint8_t *f1, uint8_t *f2,
                            uint8_t *f3, int32_t H, int32_t W, int32_t format);
QX_API void *run_Compensate_Offset(void *record);
QX_API void *run_tmo_step1(void *record);
QX_API void *run_tmo_step2(void *record);
}

#endif
