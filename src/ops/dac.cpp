#include "ops/dac.hpp"

#include <algorithm>
#include <cmath>

namespace divu {

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define DIVU_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define DIVU_CLONES
#endif

constexpr std::size_t BLOCK = 1024;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 in magnitude
// to an integer, half to even, in the default rounding mode: a vector
// instruction where nearbyint is a library call.
constexpr double ROUNDER = 6755399441055744.0;
// The fast path multiplies by the reciprocal of full scale: within 2^-36 of
// the quotient for codes below 2^16. A code that close to a half is
// recomputed with the division.
constexpr double NEAR_HALF = 0.5 - 0x1p-30;

struct BlockScan {
  int beyond = 0;
  int nan = 0;
  int near_half = 0;
};

// The loop of both input types, written out in each cloned function: the
// compiler vectorises it there, and not when it is inlined from a template.
#define DIVU_DAC_LOOP                                                  \
  const double limit = max_code + 1;                                   \
  int beyond = 0, nan = 0, near_half = 0;                              \
  for (std::size_t j = 0; j < n; ++j) {                                \
    double y = static_cast<double>(x[j]) * max_code * inverse;         \
    const int is_nan = y != y;                                         \
    nan |= is_nan;                                                     \
    y = is_nan ? 0.0 : y;                                              \
    y = y < -limit ? -limit : y;                                       \
    y = y > limit ? limit : y;                                         \
    double c = (y + ROUNDER) - ROUNDER;                                \
    near_half |= std::fabs(y - c) > NEAR_HALF;                         \
    beyond += (c > max_code) | (c < -max_code);                        \
    c = c > max_code ? max_code : c;                                   \
    c = c < -max_code ? -max_code : c;                                 \
    out[j] = static_cast<std::int16_t>(static_cast<int>(c));           \
  }                                                                    \
  return {beyond, nan, near_half};

DIVU_CLONES
BlockScan fast_codes(const float* __restrict x, std::size_t n, double max_code, double inverse,
                     std::int16_t* __restrict out) {
  DIVU_DAC_LOOP
}

DIVU_CLONES
BlockScan fast_codes(const double* __restrict x, std::size_t n, double max_code, double inverse,
                     std::int16_t* __restrict out) {
  DIVU_DAC_LOOP
}

#undef DIVU_DAC_LOOP

// The quotient with as few roundings as the input allows: a float times a
// code of 15 bits is exact in double, so only the division rounds.
inline double exact_code(float x, const DacScale& s) { return static_cast<double>(x) * s.max_code() / s.full_scale; }
inline double exact_code(double x, const DacScale& s) { return x / s.full_scale * s.max_code(); }

// The code of one part and whether it is beyond full scale; NaN gives 0.
template <class S>
std::int16_t exact_part(S x, const DacScale& s, bool& beyond, bool& nan) {
  const double m = s.max_code();
  double y = exact_code(x, s);
  nan = y != y;
  if (nan) y = 0.0;
  y = std::clamp(y, -(m + 1), m + 1);
  const double c = std::nearbyint(y);
  beyond = c > m || c < -m;
  return static_cast<std::int16_t>(std::clamp(c, -m, m));
}

template <class S>
DacScan codes(const S* x, std::size_t n, DacScale s, std::int16_t* out) {
  const double m = s.max_code();
  const double inverse = 1.0 / s.full_scale;
  DacScan scan;
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t k = std::min(BLOCK, n - i);
    const BlockScan b = fast_codes(x + i, k, m, inverse, out + i);
    if (!b.near_half) {
      scan.beyond += static_cast<std::size_t>(b.beyond);
      scan.nan |= b.nan != 0;
      continue;
    }
    for (std::size_t j = i; j < i + k; ++j) {
      bool beyond, nan;
      out[j] = exact_part(x[j], s, beyond, nan);
      scan.beyond += beyond;
      scan.nan |= nan;
    }
  }
  return scan;
}

template <class S>
DacFaults faults(const S* x, std::size_t n, std::size_t parts, DacScale s) {
  DacFaults f;
  for (std::size_t i = 0; i < n; i += parts) {
    bool sample_beyond = false;
    for (std::size_t p = 0; p < parts; ++p) {
      bool beyond, nan;
      exact_part(x[i + p], s, beyond, nan);
      if (nan && f.first_nan == SIZE_MAX) f.first_nan = i / parts;
      sample_beyond |= beyond;
    }
    if (sample_beyond) {
      if (f.first_beyond == SIZE_MAX) f.first_beyond = i / parts;
      ++f.beyond;
    }
  }
  return f;
}

}  // namespace

DacScan dac_codes(const float* x, std::size_t n, DacScale scale, std::int16_t* out) {
  return codes(x, n, scale, out);
}
DacScan dac_codes(const double* x, std::size_t n, DacScale scale, std::int16_t* out) {
  return codes(x, n, scale, out);
}
DacFaults dac_faults(const float* x, std::size_t n, std::size_t parts, DacScale scale) {
  return faults(x, n, parts, scale);
}
DacFaults dac_faults(const double* x, std::size_t n, std::size_t parts, DacScale scale) {
  return faults(x, n, parts, scale);
}

}  // namespace divu
