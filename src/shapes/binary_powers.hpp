#pragma once

namespace divu {

// pw[j] = b[j]^p for j < count by binary powering (b is overwritten): at
// most 2 log2(p) passes over the block, which vectorise, and a product of p
// factors in rounding, within p 2^-53 of the power relatively while no step
// underflows or overflows.
[[gnu::always_inline]] inline void binary_powers(double* __restrict pw, double* __restrict b, int count,
                                                 int p) {
  for (int j = 0; j < count; ++j) pw[j] = 1.0;
  for (int k = p; k > 0; k >>= 1) {
    if (k & 1) {
      for (int j = 0; j < count; ++j) pw[j] *= b[j];
    }
    if (k > 1) {
      for (int j = 0; j < count; ++j) b[j] *= b[j];
    }
  }
}

}  // namespace divu
