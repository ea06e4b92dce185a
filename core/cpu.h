// What the processor can do, asked once. Kernels with x86 vector forms pick
// them at run time from this, so one binary serves every x86-64.
#ifndef TARVEX_CORE_CPU_H
#define TARVEX_CORE_CPU_H

namespace tarvex {

struct CpuFeatures {
  bool sse41 = false;
  bool avx2 = false;
  bool neon = false;
};

// Detected on first use. TARVEX_CPU=scalar in the environment turns every
// vector form off (for comparing against the plain rows).
const CpuFeatures &Cpu();

}  // namespace tarvex

#endif
