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

// The complex loops below are written once for any vector width and defined
// in versions picked at load time, in the builds that have clones: 16 floats
// at a time with AVX-512, 8 with AVX2 and on the baseline. They cannot be
// clones of one body: GCC never widens a 32-byte vector type, and without
// AVX-512 a 64-byte one falls apart into single elements.
#if DIVU_HAS_CLONES
#define DIVU_VERSIONS(ret, name, params, args)                                                       \
  DIVU_AVX512_VERSION([[gnu::target("avx512f")]] ret name params { return name##_loop<v16f> args; }) \
  [[gnu::target("avx2")]] ret name params { return name##_loop<v8f> args; }                          \
  [[gnu::target("default")]] ret name params { return name##_loop<v8f> args; }
#else
#define DIVU_VERSIONS(ret, name, params, args) \
  ret name params { return name##_loop<v8f> args; }
#endif

// Four or eight complex numbers as (re, im) pairs. Written with the
// compiler's vector types, so that a product of pairs takes in-lane shuffles
// only (the plain loops below deinterleave and reinterleave across lanes,
// which costs more than the arithmetic).
using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));
using v16f = float __attribute__((vector_size(64)));
using v16i = std::int32_t __attribute__((vector_size(64)));
// One complex number, for the numbers around the whole vectors of a write:
// the vector formulas one number at a time (GCC vectorises a loop of the
// plain formula, and with AVX-512 into fused multiply-adds; see below).
using v2f = float __attribute__((vector_size(8)));
using v2i = std::int32_t __attribute__((vector_size(8)));

// Complex numbers in a vector.
template <class V>
constexpr std::size_t PAIRS = sizeof(V) / (2 * sizeof(float));

template <class V>
using Mask = decltype(V{} != V{});

// One load per 64-byte vector: GCC would fold the load into every
// instruction that uses the value, and such a load nearly always spans two
// cache lines. (Folded loads of 32-byte vectors measured faster, and on the
// baseline those are two registers.)
template <class V>
[[gnu::always_inline]] inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(V) == 64) asm("" : "+v"(v));
  return v;
}

template <class V>
[[gnu::always_inline]] inline void store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// c in every lane (lane 0 copied: a loop of lane stores compiles to one
// masked broadcast per lane).
template <class V>
[[gnu::always_inline]] inline V splat(float c) {
  return __builtin_shuffle(V{c}, Mask<V>{});
}

[[gnu::always_inline]] inline v2f swap_pairs(v2f x) { return __builtin_shuffle(x, v2i{1, 0}); }
[[gnu::always_inline]] inline v8f swap_pairs(v8f x) {
  return __builtin_shuffle(x, v8i{1, 0, 3, 2, 5, 4, 7, 6});
}
[[gnu::always_inline]] inline v16f swap_pairs(v16f x) {
  return __builtin_shuffle(x, v16i{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14});
}

[[gnu::always_inline]] inline v2f real_parts(v2f f) { return __builtin_shuffle(f, v2i{0, 0}); }
[[gnu::always_inline]] inline v8f real_parts(v8f f) {
  return __builtin_shuffle(f, v8i{0, 0, 2, 2, 4, 4, 6, 6});
}
[[gnu::always_inline]] inline v16f real_parts(v16f f) {
  return __builtin_shuffle(f, v16i{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14});
}

[[gnu::always_inline]] inline v2f imag_parts(v2f f) { return __builtin_shuffle(f, v2i{1, 1}); }
[[gnu::always_inline]] inline v8f imag_parts(v8f f) {
  return __builtin_shuffle(f, v8i{1, 1, 3, 3, 5, 5, 7, 7});
}
[[gnu::always_inline]] inline v16f imag_parts(v16f f) {
  return __builtin_shuffle(f, v16i{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15});
}

// The real lanes of a, the imaginary ones of b.
[[gnu::always_inline]] inline v2f alternate(v2f a, v2f b) { return __builtin_shuffle(a, b, v2i{0, 3}); }
[[gnu::always_inline]] inline v8f alternate(v8f a, v8f b) {
  return __builtin_shuffle(a, b, v8i{0, 9, 2, 11, 4, 13, 6, 15});
}
[[gnu::always_inline]] inline v16f alternate(v16f a, v16f b) {
  return __builtin_shuffle(a, b, v16i{0, 17, 2, 19, 4, 21, 6, 23, 8, 25, 10, 27, 12, 29, 14, 31});
}

// (a + bi)(c + di) pair by pair, as the plain formula a*c - b*d, a*d + b*c:
// the products are the same, and the sums only swap their operands, which
// leaves the bits unchanged. `re` holds c and `im` d in both lanes of a pair.
template <class V>
[[gnu::always_inline]] inline V mul_pairs(V x, V re, V im) {
  const V p = x * re, q = swap_pairs(x) * im;
  return alternate(p - q, p + q);
}

template <class V>
[[gnu::always_inline]] inline V mul_factor(V x, V f) {
  return mul_pairs(x, real_parts(f), imag_parts(f));
}

// The scale of mul_scale: c in both lanes of a pair, -d in the real lane and
// d in the imaginary one.
template <class V>
struct Scale {
  V re, im;
  Scale(float c, float d) : re(splat<V>(c)), im(alternate(splat<V>(-d), splat<V>(d))) {}
};

// x * (c + di) as above, in one addition where AVX-512 has no addsub:
// b*(-d) is -(b*d), and a*c + -(b*d) is a*c - b*d to the bit, the NaN of
// inf - inf included. Only a NaN d comes out with the other sign; a NaN
// sends the block to the exact loop, and the write loops take finite
// operands.
template <class V>
[[gnu::always_inline]] inline V mul_scale(V x, const Scale<V>& s) {
  return x * s.re + swap_pairs(x) * s.im;
}

// Whether a lane of the sum of a block's products is NaN: it is where a
// product is, and otherwise only where infinities of both signs meet, which
// costs a needless redo. One addition a vector checks the block.
template <class V>
[[gnu::always_inline]] inline bool any_nan(V sum) {
  const Mask<V> nan = sum != sum;
  std::uint64_t w[sizeof nan / sizeof(std::uint64_t)];
  std::memcpy(w, &nan, sizeof nan);
  std::uint64_t any = 0;
  for (const std::uint64_t v : w) any |= v;
  return any != 0;
}

// Complex numbers before p is aligned to a vector (none when p is not on a
// complex boundary: then it never is).
template <class V>
std::size_t lead(const float* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  if (a % (2 * sizeof(float)) != 0) return 0;
  return (sizeof(V) - a % sizeof(V)) % sizeof(V) / (2 * sizeof(float));
}

// step(j) over [0, n) for n >= PAIRS, where step writes numbers j to
// j + PAIRS - 1 of t: a vector at a time from the first number where t is
// aligned, so that no store spans two cache lines, with one vector at 0 and
// one ending at n for the numbers around that part (the numbers they write
// again come out the same: t never overlaps what step reads).
template <class V, class Step>
[[gnu::always_inline]] inline void vector_pass(const float* t, std::size_t n, Step step) {
  step(0);
  std::size_t j = lead<V>(t);
  if (j == 0) j = PAIRS<V>;
  for (; j + PAIRS<V> <= n; j += PAIRS<V>) step(j);
  if (j < n) step(n - PAIRS<V>);
}

// The loops of the plain formula one number at a time are never inlined
// into the versions of the vector loops: GCC vectorises them, and with
// AVX-512 it fuses the two parts' products and sums into vfmaddsub, though
// the build asks for no contraction. Compiled for the baseline, they keep
// every rounding.
#define DIVU_PLAIN [[gnu::noinline]]

// t[i] = x[i] * (c + di) as the plain formula; returns whether some element
// came out NaN in both parts, where the standard product differs.
DIVU_PLAIN bool mul_scalar_exact(float* __restrict t, const float* __restrict x, std::size_t n, float c,
                                 float d) {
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

// The same, a vector at a time; a NaN anywhere has the block redone element
// by element, which tells whether both parts of one number are NaN.
template <class V>
[[gnu::always_inline]] inline bool mul_scalar_loop(float* __restrict t, const float* __restrict x,
                                                   std::size_t n, float c, float d) {
  if (n < PAIRS<V>) return mul_scalar_exact(t, x, n, c, d);
  const Scale<V> s(c, d);
  V sum = {};
  vector_pass<V>(t, n, [&](std::size_t j) {
    const V y = mul_scale(load<V>(x + 2 * j), s);
    store(t + 2 * j, y);
    sum = sum + y;
  });
  return any_nan(sum) && mul_scalar_exact(t, x, n, c, d);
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
DIVU_PLAIN bool mul_elementwise_exact(float* __restrict t, const float* __restrict x,
                                      const float* __restrict f, std::size_t n) {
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

template <class V>
[[gnu::always_inline]] inline bool mul_elementwise_loop(float* __restrict t, const float* __restrict x,
                                                        const float* __restrict f, std::size_t n) {
  if (n < PAIRS<V>) return mul_elementwise_exact(t, x, f, n);
  V sum = {};
  vector_pass<V>(t, n, [&](std::size_t j) {
    const V y = mul_factor(load<V>(x + 2 * j), load<V>(f + 2 * j));
    store(t + 2 * j, y);
    sum = sum + y;
  });
  return any_nan(sum) && mul_elementwise_exact(t, x, f, n);
}

DIVU_VERSIONS(bool, mul_elementwise,
              (float* __restrict t, const float* __restrict x, const float* __restrict f, std::size_t n),
              (t, x, f, n))

// t[i] = (x[i] * (c + di)) * f[i], both products as the plain formula, in one
// pass; returns whether some product came out NaN in both parts (then
// standard_block redoes the block).
DIVU_PLAIN bool mul_scalar_elementwise_exact(float* __restrict t, const float* __restrict x,
                                             const float* __restrict f, std::size_t n, float c, float d) {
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

template <class V>
[[gnu::always_inline]] inline bool mul_scalar_elementwise_loop(float* __restrict t, const float* __restrict x,
                                                               const float* __restrict f, std::size_t n,
                                                               float c, float d) {
  if (n < PAIRS<V>) return mul_scalar_elementwise_exact(t, x, f, n, c, d);
  const Scale<V> s(c, d);
  V sum = {};
  vector_pass<V>(t, n, [&](std::size_t j) {
    // A NaN part of x * (c + di) makes both parts of z NaN, whatever f holds.
    const V z = mul_factor(mul_scale(load<V>(x + 2 * j), s), load<V>(f + 2 * j));
    store(t + 2 * j, z);
    sum = sum + z;
  });
  return any_nan(sum) && mul_scalar_elementwise_exact(t, x, f, n, c, d);
}

// The standard products x[i] * (c + di) (* f[i] when f is given), one by
// one, for a block where the plain formula gave a number NaN in both parts.
[[gnu::noinline]] void standard_block(float* t, const float* x, const float* f, std::size_t n, float c,
                                      float d) {
  const c64 scale(c, d);
  c64* out = reinterpret_cast<c64*>(t);
  const c64* base = reinterpret_cast<const c64*>(x);
  const c64* factor = reinterpret_cast<const c64*>(f);
  for (std::size_t j = 0; j < n; ++j) out[j] = f ? (base[j] * scale) * factor[j] : base[j] * scale;
}

// One block of scaled_products below.
template <class V>
[[gnu::always_inline]] inline void scaled_block(float* t, const float* x, const float* f, std::size_t n,
                                                float c, float d) {
  if (f ? mul_scalar_elementwise_loop<V>(t, x, f, n, c, d) : mul_scalar_loop<V>(t, x, n, c, d)) {
    standard_block(t, x, f, n, c, d);
  }
}

// t[i] = x[i] * (c + di) * f[i], or without the factor when f is null, for
// every i < n, exact: in one call, each block checked on its own. The first
// block takes in the numbers before t is aligned, so that the others start
// aligned.
template <class V>
[[gnu::always_inline]] inline void scaled_products_loop(float* t, const float* x, const float* f,
                                                        std::size_t n, float c, float d) {
  std::size_t i = 0, m = std::min(n, lead<V>(t) + BLOCK);
  while (i < n) {
    scaled_block<V>(t + 2 * i, x + 2 * i, f ? f + 2 * i : nullptr, m, c, d);
    i += m;
    m = std::min(BLOCK, n - i);
  }
}

// The scale is passed as two floats: a complex argument arrives packed in one
// register, and taking its parts apart through memory took longer than the
// products of a short render.
DIVU_VERSIONS(void, scaled_products,
              (float* t, const float* x, const float* f, std::size_t n, float c, float d), (t, x, f, n, c, d))

// One block of complex values, base * scale * factors..., exact. The last
// product is written to `dest` when it is given (then the returned pointer is
// dest), else to one of the two scratch blocks; the scratch blocks hold the
// products before it.
const c64* complex_block(c64* scratch_a, c64* scratch_b, const c64* base, std::size_t offset, std::size_t n,
                         c64 scale, const c64* const* factors, std::size_t factor_count,
                         c64* dest = nullptr) {
  // base * scale and the first factor in one pass, each further factor in
  // one more.
  c64* cur = (dest && factor_count <= 1) ? dest : scratch_a;
  scaled_products(reinterpret_cast<float*>(cur), reinterpret_cast<const float*>(base + offset),
                  factor_count ? reinterpret_cast<const float*>(factors[0] + offset) : nullptr, n,
                  scale.real(), scale.imag());
  c64* next = scratch_b;
  for (std::size_t k = 1; k < factor_count; ++k) {
    if (dest && k + 1 == factor_count) next = dest;
    const c64* fv = factors[k] + offset;
    multiply_elementwise(next, cur, fv, n);
    std::swap(cur, next);
  }
  return cur;
}

// A block of products before the last, left unconstructed: every element
// is written before it is read, and zeroing two of them (8 KiB) took longer
// than the products of a short render.
union alignas(64) Scratch {
  Scratch() {}
  c64 v[BLOCK];
};

void real_block(float* t, const float* base, std::size_t offset, std::size_t n, float scale,
                const float* const* factors, std::size_t factor_count) {
  eval_real_scaled(t, base + offset, n, scale);
  for (std::size_t k = 0; k < factor_count; ++k) mul_real_elementwise(t, factors[k] + offset, n);
}

// Sample j (to j + PAIRS - 1) of write_complex(_factor) below: the product
// plus out[j] when ADD, plus zero else.
template <class V, bool ADD, bool FACTOR>
[[gnu::always_inline]] inline void write_at(float* __restrict out, const float* __restrict x,
                                            const float* __restrict f, std::size_t j, const Scale<V>& s) {
  V y = mul_scale(load<V>(x + 2 * j), s);
  if constexpr (FACTOR) y = mul_factor(y, load<V>(f + 2 * j));
  if constexpr (ADD) {
    store(out + 2 * j, y + load<V>(out + 2 * j));
  } else {
    store(out + 2 * j, y + 0.0f);
  }
}

// Samples j of [lo, hi): where they are added to out, one by one up to
// where out is aligned, then a vector at a time, then the rest one by one;
// where they are stored, as in vector_pass.
template <class V, bool ADD, bool FACTOR>
[[gnu::always_inline]] inline void write_range(float* __restrict out, const float* __restrict x,
                                               const float* __restrict f, std::size_t lo, std::size_t hi,
                                               float c, float d) {
  const Scale<V> s(c, d);
  if (!ADD && hi - lo >= PAIRS<V>) {
    vector_pass<V>(out + 2 * lo, hi - lo,
                   [&](std::size_t k) { write_at<V, ADD, FACTOR>(out, x, f, lo + k, s); });
    return;
  }
  const Scale<v2f> one(c, d);
  std::size_t j = lo;
  for (const std::size_t head = lo + std::min(hi - lo, lead<V>(out + 2 * lo)); j < head; ++j) {
    write_at<v2f, ADD, FACTOR>(out, x, f, j, one);
  }
  for (; j + PAIRS<V> <= hi; j += PAIRS<V>) write_at<V, ADD, FACTOR>(out, x, f, j, s);
  for (; j < hi; ++j) write_at<v2f, ADD, FACTOR>(out, x, f, j, one);
}

template <class V>
[[gnu::always_inline]] inline void write_complex_loop(float* __restrict out, const float* __restrict x,
                                                      std::size_t n, std::size_t added, float c, float d) {
  write_range<V, true, false>(out, x, nullptr, 0, added, c, d);
  write_range<V, false, false>(out, x, nullptr, added, n, c, d);
}

DIVU_VERSIONS(void, write_complex,
              (float* __restrict out, const float* __restrict x, std::size_t n, std::size_t added, float c,
               float d),
              (out, x, n, added, c, d))

template <class V>
[[gnu::always_inline]] inline void write_complex_factor_loop(float* __restrict out, const float* __restrict x,
                                                             const float* __restrict f, std::size_t n,
                                                             std::size_t added, float c, float d) {
  write_range<V, true, true>(out, x, f, 0, added, c, d);
  write_range<V, false, true>(out, x, f, added, n, c, d);
}

DIVU_VERSIONS(void, write_complex_factor,
              (float* __restrict out, const float* __restrict x, const float* __restrict f, std::size_t n,
               std::size_t added, float c, float d),
              (out, x, f, n, added, c, d))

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

void multiply_elementwise(c64* t, const c64* x, const c64* f, std::size_t n) {
  if (mul_elementwise(reinterpret_cast<float*>(t), reinterpret_cast<const float*>(x),
                      reinterpret_cast<const float*>(f), n)) {
    for (std::size_t j = 0; j < n; ++j) t[j] = x[j] * f[j];
  }
}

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
  if (factor_count <= 1) {
    scaled_products(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(base),
                    factor_count ? reinterpret_cast<const float*>(factors[0]) : nullptr, n, scale.real(),
                    scale.imag());
    return;
  }
  Scratch a, b;
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i);
    complex_block(a.v, b.v, base, i, m, scale, factors, factor_count, out + i);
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
  Scratch a, b;
  for (std::size_t i = 0; i < n; i += BLOCK) {
    const std::size_t m = std::min(BLOCK, n - i);
    const c64* t = complex_block(a.v, b.v, base, i, m, scale, factors, factor_count);
    put_block(reinterpret_cast<float*>(out + i), reinterpret_cast<const float*>(t), 2 * m,
              added > i ? 2 * (added - i) : 0);
  }
}

}  // namespace divu
