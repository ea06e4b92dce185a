// A seam that lets tests make a stage report a failure at a chosen point.
// The capture's geometry lives in fusion/capture_plan.h.
#ifndef TARVEX_FUSION_HDR_MEMORY_PLAN_H
#define TARVEX_FUSION_HDR_MEMORY_PLAN_H

#include <cstdint>

#include "fusion/capture_plan.h"

namespace tarvex {

// Places where a test can force a failure code; 0 lets the run go on.
enum FaultSite : int32_t {
  kFaultRecords = 1,       // band records of the fusion driver
  kFaultMapA = 2,          // map A storage
  kFaultMapB = 3,          // map B storage
  kFaultWeightMap = 4,     // the HDR weight-map stage
  kFaultRegistration = 5,  // registration in the capture path
};
using FaultHook = int32_t (*)(int32_t site);
void SetFaultHook(FaultHook hook);
int32_t InjectedFault(int32_t site);

}  // namespace tarvex

#endif
