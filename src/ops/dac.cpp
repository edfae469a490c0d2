#include "ops/dac.hpp"

#include <algorithm>
#include <cmath>

#include "core/clones.hpp"

namespace divu {

namespace {

// x86-64-v4 brings the AVX-512 conversions between doubles, int32 and int16
// that plain avx512f lacks.
#if defined(DIVU_WITHOUT_AVX512)
#define DIVU_V4_CLONES DIVU_TARGET_CLONES("avx2", "default")
#else
#define DIVU_V4_CLONES DIVU_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
#endif

constexpr std::size_t BLOCK = 1024;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 in magnitude
// to an integer, half to even, in the default rounding mode: a vector
// instruction where nearbyint is a library call.
constexpr double ROUNDER = 6755399441055744.0;
// The fast path multiplies by max_code / full_scale: within 2^-36 of the
// quotient the reference formula gives for codes up to 2^15. A code whose
// distance to the value exceeds 0.5 - 2^-30 (scaled by 2^31 to compare as
// an integer) may round the other way there: its block is redone exactly.
constexpr double NEAR_SCALE = 0x1p31;
constexpr int NEAR_HALF = (1 << 30) - 2;

// The worst magnitude of a code and the worst distance to a half in a block;
// both reduce as integers, which vectorises where a mix of double compares
// and integer counts does not.
struct BlockScan {
  int worst_code = 0;
  int nearest_half = 0;
};

// The loop of both input types, written out in each cloned function: the
// compiler vectorises it there, and not when it is inlined from a template.
// NaN fails the first comparison and becomes -limit, a fault like any code
// beyond full scale.
#define DIVU_DAC_LOOP                                              \
  const double limit = max_code + 1;                               \
  int worst = 0, near = 0;                                         \
  for (std::size_t j = 0; j < n; ++j) {                            \
    double y = static_cast<double>(x[j]) * k;                      \
    y = y > -limit ? y : -limit;                                   \
    y = y < limit ? y : limit;                                     \
    const double c = (y + ROUNDER) - ROUNDER;                      \
    const int code = static_cast<int>(c);                          \
    const int magnitude = code < 0 ? -code : code;                 \
    worst = worst > magnitude ? worst : magnitude;                 \
    const int d = static_cast<int>(std::fabs(y - c) * NEAR_SCALE); \
    near = near > d ? near : d;                                    \
    out[j] = static_cast<std::int16_t>(code);                      \
  }                                                                \
  return {worst, near};

DIVU_V4_CLONES
BlockScan fast_codes(const float* __restrict x, std::size_t n, double max_code, double k,
                     std::int16_t* __restrict out){DIVU_DAC_LOOP}

DIVU_V4_CLONES BlockScan fast_codes(const double* __restrict x, std::size_t n, double max_code, double k,
                                    std::int16_t* __restrict out) {
  DIVU_DAC_LOOP
}

#undef DIVU_DAC_LOOP

// The reference formula, (x / full_scale) * max_code in double, rounded
// half to even; beyond is set for a code outside the range or an infinite
// value, nan for NaN (code 0).
template <class S>
std::int16_t exact_part(S x, const DacScale& s, bool& beyond, bool& nan) {
  const double m = s.max_code();
  double y = static_cast<double>(x) / s.full_scale * m;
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
  const double k = m / s.full_scale;
  // A factor that is not a normal number (full scale near the ends of the
  // double range) loses the precision the fast path counts on.
  const bool fast = std::isnormal(k);
  DacScan scan;
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t count = std::min(BLOCK, n - i);
    if (fast) {
      const BlockScan b = fast_codes(x + i, count, m, k, out + i);
      if (b.worst_code <= m && b.nearest_half <= NEAR_HALF) continue;
    }
    for (std::size_t j = i; j < i + count; ++j) {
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
