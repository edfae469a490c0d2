#include "core/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/clones.hpp"

namespace divu {

namespace {

constexpr std::size_t BLOCK = 512;

// The vector helpers are always inlined, so the vector-argument ABI that
// GCC warns about (in builds without AVX) never applies; the warning is off
// for the rest of the file (GCC reports instantiations at its end).
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight floats: four complex numbers as (re, im) pairs. Written with the
// compiler's vector types, so that a product of pairs takes in-lane shuffles
// only (the plain loops below deinterleave and reinterleave across lanes,
// which costs more than the arithmetic).
using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline v8f load8(const float* p) {
  v8f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store8(float* p, v8f v) { std::memcpy(p, &v, sizeof v); }

// (a + bi)(c + di) pair by pair, as the plain formula a*c - b*d, a*d + b*c:
// the products are the same, and the sums only swap their operands, which
// leaves the bits unchanged. `re` holds c and `im` d in both lanes of a pair.
[[gnu::always_inline]] inline v8f mul_pairs(v8f x, v8f re, v8f im) {
  const v8f swapped = __builtin_shuffle(x, v8i{1, 0, 3, 2, 5, 4, 7, 6});
  const v8f p = x * re, q = swapped * im;
  return __builtin_shuffle(p - q, p + q, v8i{0, 9, 2, 11, 4, 13, 6, 15});
}

[[gnu::always_inline]] inline v8f real_parts(v8f f) {
  return __builtin_shuffle(f, v8i{0, 0, 2, 2, 4, 4, 6, 6});
}
[[gnu::always_inline]] inline v8f imag_parts(v8f f) {
  return __builtin_shuffle(f, v8i{1, 1, 3, 3, 5, 5, 7, 7});
}

// Lanes that are NaN, as a mask to accumulate.
[[gnu::always_inline]] inline v8i nan_lanes(v8f v) { return v != v; }

[[gnu::always_inline]] inline bool any_lane(v8i m) {
  std::int32_t any = 0;
  for (int i = 0; i < 8; ++i) any |= m[i];
  return any != 0;
}

// t[i] = x[i] * (c + di) as the plain formula; returns whether some element
// came out NaN in both parts, where the standard product differs.
bool mul_scalar_exact(float* __restrict t, const float* __restrict x, std::size_t n, float c, float d) {
  int both_nan = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const float a = x[2 * j], b = x[2 * j + 1];
    const float re = a * c - b * d;
    const float im = a * d + b * c;
    t[2 * j] = re;
    t[2 * j + 1] = im;
    both_nan |= (re != re) & (im != im);
  }
  return both_nan != 0;
}

// The same, four numbers at a time; a NaN anywhere has the block redone
// element by element, which tells whether both parts of one number are NaN.
DIVU_CLONES
bool mul_scalar(float* __restrict t, const float* __restrict x, std::size_t n, float c, float d) {
  const v8f cv = {c, c, c, c, c, c, c, c}, dv = {d, d, d, d, d, d, d, d};
  v8i nan = {};
  const std::size_t whole = n / 4 * 4;
  for (std::size_t j = 0; j < whole; j += 4) {
    const v8f y = mul_pairs(load8(x + 2 * j), cv, dv);
    store8(t + 2 * j, y);
    nan |= nan_lanes(y);
  }
  if (any_lane(nan)) return mul_scalar_exact(t, x, n, c, d);
  return mul_scalar_exact(t + 2 * whole, x + 2 * whole, n - whole, c, d);
}

DIVU_CLONES
void add_into(float* __restrict out, const float* __restrict t, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) out[j] = t[j] + out[j];
}

DIVU_CLONES
void store_into(float* __restrict out, const float* __restrict t, std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) out[j] = t[j] + 0.0f;
}

// t added to out[0, added), and stored as an addition to zero past it.
void put_block(float* out, const float* t, std::size_t count, std::size_t added) {
  const std::size_t a = std::min(added, count);
  add_into(out, t, a);
  store_into(out + a, t + a, count - a);
}

DIVU_CLONES
void write_real_scaled(float* __restrict out, const float* __restrict b, std::size_t n, std::size_t added,
                       float s) {
  for (std::size_t j = 0; j < added; ++j) out[j] = b[j] * s + out[j];
  for (std::size_t j = added; j < n; ++j) out[j] = b[j] * s + 0.0f;
}

DIVU_CLONES
void eval_real_scaled(float* __restrict out, const float* __restrict b, std::size_t n, float s) {
  for (std::size_t j = 0; j < n; ++j) out[j] = b[j] * s;
}

DIVU_CLONES
void mul_real_elementwise(float* __restrict t, const float* __restrict f, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) t[j] = t[j] * f[j];
}

// t[i] = x[i] * f[i], as above.
bool mul_elementwise_exact(float* __restrict t, const float* __restrict x, const float* __restrict f,
                           std::size_t n) {
  int both_nan = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const float a = x[2 * j], b = x[2 * j + 1];
    const float c = f[2 * j], d = f[2 * j + 1];
    const float re = a * c - b * d;
    const float im = a * d + b * c;
    t[2 * j] = re;
    t[2 * j + 1] = im;
    both_nan |= (re != re) & (im != im);
  }
  return both_nan != 0;
}

DIVU_CLONES
bool mul_elementwise(float* __restrict t, const float* __restrict x, const float* __restrict f,
                     std::size_t n) {
  v8i nan = {};
  const std::size_t whole = n / 4 * 4;
  for (std::size_t j = 0; j < whole; j += 4) {
    const v8f fv = load8(f + 2 * j);
    const v8f y = mul_pairs(load8(x + 2 * j), real_parts(fv), imag_parts(fv));
    store8(t + 2 * j, y);
    nan |= nan_lanes(y);
  }
  if (any_lane(nan)) return mul_elementwise_exact(t, x, f, n);
  return mul_elementwise_exact(t + 2 * whole, x + 2 * whole, f + 2 * whole, n - whole);
}

// t[i] = (x[i] * (c + di)) * f[i], both products as the plain formula, in one
// pass; returns whether some product came out NaN in both parts (then the
// block is redone stage by stage).
bool mul_scalar_elementwise_exact(float* __restrict t, const float* __restrict x, const float* __restrict f,
                                  std::size_t n, float c, float d) {
  int both_nan = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const float a = x[2 * j], b = x[2 * j + 1];
    const float re = a * c - b * d;
    const float im = a * d + b * c;
    const float fr = f[2 * j], fi = f[2 * j + 1];
    const float re2 = re * fr - im * fi;
    const float im2 = re * fi + im * fr;
    t[2 * j] = re2;
    t[2 * j + 1] = im2;
    both_nan |= ((re != re) & (im != im)) | ((re2 != re2) & (im2 != im2));
  }
  return both_nan != 0;
}

DIVU_CLONES
bool mul_scalar_elementwise(float* __restrict t, const float* __restrict x, const float* __restrict f,
                            std::size_t n, float c, float d) {
  const v8f cv = {c, c, c, c, c, c, c, c}, dv = {d, d, d, d, d, d, d, d};
  v8i nan = {};
  const std::size_t whole = n / 4 * 4;
  for (std::size_t j = 0; j < whole; j += 4) {
    const v8f y = mul_pairs(load8(x + 2 * j), cv, dv);
    const v8f fv = load8(f + 2 * j);
    const v8f z = mul_pairs(y, real_parts(fv), imag_parts(fv));
    store8(t + 2 * j, z);
    nan |= nan_lanes(y) | nan_lanes(z);
  }
  if (any_lane(nan)) return mul_scalar_elementwise_exact(t, x, f, n, c, d);
  return mul_scalar_elementwise_exact(t + 2 * whole, x + 2 * whole, f + 2 * whole, n - whole, c, d);
}

// One block of complex values, base * scale * factors..., exact. The last
// product is written to `dest` when it is given (then the returned pointer is
// dest), else to one of the two scratch blocks; the scratch blocks hold the
// products before it.
const c64* complex_block(c64* scratch_a, c64* scratch_b, const c64* base, std::size_t offset, std::size_t n,
                         c64 scale, const c64* const* factors, std::size_t factor_count,
                         c64* dest = nullptr) {
  // The common case of one factor written to its destination: both products
  // in one pass, kept unless some product needs the standard recovery.
  if (dest && factor_count == 1 &&
      !mul_scalar_elementwise(reinterpret_cast<float*>(dest), reinterpret_cast<const float*>(base + offset),
                              reinterpret_cast<const float*>(factors[0] + offset), n, scale.real(),
                              scale.imag())) {
    return dest;
  }
  c64* cur = (dest && factor_count == 0) ? dest : scratch_a;
  c64* next = scratch_b;
  if (mul_scalar(reinterpret_cast<float*>(cur), reinterpret_cast<const float*>(base + offset), n,
                 scale.real(), scale.imag())) {
    for (std::size_t j = 0; j < n; ++j) cur[j] = base[offset + j] * scale;
  }
  for (std::size_t k = 0; k < factor_count; ++k) {
    if (dest && k + 1 == factor_count) next = dest;
    const c64* fv = factors[k] + offset;
    if (mul_elementwise(reinterpret_cast<float*>(next), reinterpret_cast<const float*>(cur),
                        reinterpret_cast<const float*>(fv), n)) {
      for (std::size_t j = 0; j < n; ++j) next[j] = cur[j] * fv[j];
    }
    std::swap(cur, next);
  }
  return cur;
}

void real_block(float* t, const float* base, std::size_t offset, std::size_t n, float scale,
                const float* const* factors, std::size_t factor_count) {
  eval_real_scaled(t, base + offset, n, scale);
  for (std::size_t k = 0; k < factor_count; ++k) mul_real_elementwise(t, factors[k] + offset, n);
}

// Samples j of [lo, hi) of write_complex(_factor) below: the product plus
// out[j] when `add`, plus zero else; four at a time, then one by one.
template <bool ADD, bool FACTOR>
[[gnu::always_inline]] inline void write_range(float* __restrict out, const float* __restrict x,
                                               const float* __restrict f, std::size_t lo, std::size_t hi,
                                               float c, float d) {
  const v8f cv = {c, c, c, c, c, c, c, c}, dv = {d, d, d, d, d, d, d, d};
  std::size_t j = lo;
  for (; j + 4 <= hi; j += 4) {
    v8f y = mul_pairs(load8(x + 2 * j), cv, dv);
    if constexpr (FACTOR) {
      const v8f fv = load8(f + 2 * j);
      y = mul_pairs(y, real_parts(fv), imag_parts(fv));
    }
    if constexpr (ADD) {
      store8(out + 2 * j, y + load8(out + 2 * j));
    } else {
      store8(out + 2 * j, y + 0.0f);
    }
  }
  for (; j < hi; ++j) {
    const float a = x[2 * j], b = x[2 * j + 1];
    float re = a * c - b * d;
    float im = a * d + b * c;
    if constexpr (FACTOR) {
      const float fr = f[2 * j], fi = f[2 * j + 1];
      const float re2 = re * fr - im * fi;
      const float im2 = re * fi + im * fr;
      re = re2;
      im = im2;
    }
    out[2 * j] = re + (ADD ? out[2 * j] : 0.0f);
    out[2 * j + 1] = im + (ADD ? out[2 * j + 1] : 0.0f);
  }
}

DIVU_CLONES
void write_complex(float* __restrict out, const float* __restrict x, std::size_t n, std::size_t added,
                   float c, float d) {
  write_range<true, false>(out, x, nullptr, 0, added, c, d);
  write_range<false, false>(out, x, nullptr, added, n, c, d);
}

DIVU_CLONES
void write_complex_factor(float* __restrict out, const float* __restrict x, const float* __restrict f,
                          std::size_t n, std::size_t added, float c, float d) {
  write_range<true, true>(out, x, f, 0, added, c, d);
  write_range<false, true>(out, x, f, added, n, c, d);
}

// The largest bit pattern of |v[j]|: for non-negative floats the order of
// the patterns is that of the values, with infinity above every finite value
// and NaN above infinity. An integer maximum vectorises where a float one
// (which must respect NaN) does not.
DIVU_CLONES
std::uint32_t max_abs_bits(const float* __restrict v, std::size_t n) {
  std::uint32_t m = 0;
  for (std::size_t j = 0; j < n; ++j) {
    std::uint32_t b;
    std::memcpy(&b, v + j, sizeof b);
    b &= 0x7fffffffu;
    m = b > m ? b : m;
  }
  return m;
}

float max_abs_floats(const float* v, std::size_t n) {
  const std::uint32_t m = max_abs_bits(v, n);
  float f;
  std::memcpy(&f, &m, sizeof f);
  return f;
}

DIVU_CLONES
bool finite_floats(const float* __restrict v, std::size_t n) {
  int ok = 1;
  for (std::size_t j = 0; j < n; ++j) ok &= (v[j] - v[j] == 0.0f);
  return ok != 0;
}

}  // namespace

bool all_finite(const float* v, std::size_t n) { return finite_floats(v, n); }
bool all_finite(const c64* v, std::size_t n) {
  return finite_floats(reinterpret_cast<const float*>(v), 2 * n);
}

void write_finite_scaled(c64* out, const c64* base, std::size_t n, std::size_t added, c64 scale) {
  write_complex(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(base), n, added, scale.real(),
                scale.imag());
}

void write_finite_scaled(c64* out, const c64* base, std::size_t n, std::size_t added, c64 scale,
                         const c64* factor) {
  write_complex_factor(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(base),
                       reinterpret_cast<const float*>(factor), n, added, scale.real(), scale.imag());
}

float max_abs_part(const c64* v, std::size_t n) {
  return max_abs_floats(reinterpret_cast<const float*>(v), 2 * n);
}

float max_abs(const float* v, std::size_t n) { return max_abs_floats(v, n); }

float finite_max_abs(const float* v, std::size_t n, bool& finite) {
  const std::uint32_t m = max_abs_bits(v, n);
  finite = m < 0x7f800000u;
  float f;
  std::memcpy(&f, &m, sizeof f);
  return f;
}

void eval_samples(float* out, const float* base, std::size_t n, float scale, const float* const* factors,
                  std::size_t factor_count) {
  if (factor_count == 0) {
    eval_real_scaled(out, base, n, scale);
    return;
  }
  for (std::size_t i = 0; i < n; i += BLOCK) {
    real_block(out + i, base, i, std::min(BLOCK, n - i), scale, factors, factor_count);
  }
}

void eval_samples(c64* out, const c64* base, std::size_t n, c64 scale, const c64* const* factors,
                  std::size_t factor_count) {
  c64 a[BLOCK], b[BLOCK];
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i);
    complex_block(a, b, base, i, m, scale, factors, factor_count, out + i);
  }
}

void write_samples(float* out, const float* base, std::size_t n, std::size_t added, float scale,
                   const float* const* factors, std::size_t factor_count) {
  if (factor_count == 0) {
    write_real_scaled(out, base, n, added, scale);
    return;
  }
  float t[BLOCK];
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i);
    real_block(t, base, i, m, scale, factors, factor_count);
    put_block(out + i, t, m, added > i ? added - i : 0);
  }
}

void write_samples(c64* out, const c64* base, std::size_t n, std::size_t added, c64 scale,
                   const c64* const* factors, std::size_t factor_count) {
  c64 a[BLOCK], b[BLOCK];
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i);
    const c64* t = complex_block(a, b, base, i, m, scale, factors, factor_count);
    put_block(reinterpret_cast<float*>(out + i), reinterpret_cast<const float*>(t), 2 * m,
              added > i ? 2 * (added - i) : 0);
  }
}

}  // namespace divu
