// Entry points of stages whose declarations have not reached tarvex.h yet.
// Each line goes as soon as the stage's own section declares it.
#ifndef TARVEX_FUSION_PENDING_STAGES_H
#define TARVEX_FUSION_PENDING_STAGES_H

#include "tarvex.h"

extern "C" {
QX_API void *run_Compensate_Offset(void *record);
}

#endif
