// The C boundary: nothing may leave an exported function by exception (a C
// or JNI caller would terminate). Exported functions that reach code which
// may throw, such as a fan-out that carries a band's exception back, run
// their body through Guarded and report the exception as a failure status.
#ifndef TARVEX_CORE_GUARDED_H
#define TARVEX_CORE_GUARDED_H

namespace tarvex {

// body(), or on_exception when body lets an exception out.
template <typename R, typename F>
R Guarded(R on_exception, F &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_exception;
  }
}

// For exported functions without a status: the exception ends the call.
template <typename F>
void Guarded(F &&body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace tarvex

#endif
