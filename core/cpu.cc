/*
 * Probes the processor on the first request and gives every later caller the same stored answer,
 * so changing the environment override afterwards has no effect.
 */
#include "core/cpu.h"

#include <cstdlib>
#include <cstring>

namespace tarvex {

namespace {

CpuFeatures Detect() {
  CpuFeatures f;
  const char *force = std::getenv("TARVEX_CPU");
  // Returns the defaults, all false.
  if (force != nullptr && std::strcmp(force, "scalar") == 0) return f;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  f.sse41 = __builtin_cpu_supports("sse4.1");
  f.avx2 = __builtin_cpu_supports("avx2");
#endif
#if defined(__ARM_NEON)
  f.neon = true;
#endif
  return f;
}

}  // namespace

const CpuFeatures &Cpu() {
  static const CpuFeatures features = Detect();
  return features;
}

}  // namespace tarvex
