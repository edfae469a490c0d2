#pragma once

namespace divu {

// a * b + c, rounded once where Fused (a fused multiply-add), else twice.
// For approximations whose bound decides every float they give: fusing only
// rounds less, so the fused and the plain forms give the same floats. Fused
// only in code built for an instruction set with the fused operation (see
// DIVU_FUSED_VERSIONS); elsewhere it would be a library call.
template <bool Fused>
[[gnu::always_inline]] inline double multiply_add(double a, double b, double c) {
  if constexpr (Fused) {
    return __builtin_fma(a, b, c);
  } else {
    return a * b + c;
  }
}

}  // namespace divu
