/*
 * Forwards each fault query to one replaceable global hook.
 */
#include "fusion/hdr_memory_plan.h"

namespace tarvex {

namespace {
FaultHook g_fault_hook = nullptr;
}  // namespace

// Passing nullptr removes the hook; queries then return 0.
void SetFaultHook(FaultHook hook) { g_fault_hook = hook; }
int32_t InjectedFault(int32_t site) {
  return g_fault_hook != nullptr ? g_fault_hook(site) : 0;
}

}  // namespace tarvex
