#pragma once
#include <complex>
#include <cstddef>

namespace divu {

// The sample loops of rendering. Every product is the standard one of the
// element type (for complex numbers including its recovery of infinite parts
// when both parts of the plain product are NaN), evaluated in single
// precision in the order base * scale * factors[0] * factors[1] * ...; the
// loops are written so that the compiler can vectorise them.

using c64 = std::complex<float>;

// out[i] = value(i)
void eval_samples(float* out, const float* base, std::size_t n, float scale, const float* const* factors,
                  std::size_t factor_count);
void eval_samples(c64* out, const c64* base, std::size_t n, c64 scale, const c64* const* factors,
                  std::size_t factor_count);

// out[i] = value(i) + out[i] for i < added, value(i) + 0 after (the bits of
// accumulating into zeros, without zeroing out first).
void write_samples(float* out, const float* base, std::size_t n, std::size_t added, float scale,
                   const float* const* factors, std::size_t factor_count);
void write_samples(c64* out, const c64* base, std::size_t n, std::size_t added, c64 scale,
                   const c64* const* factors, std::size_t factor_count);

// Whether every value (both parts of complex ones) is finite. With finite
// operands the plain complex product never has two NaN parts, so it equals
// the standard one and the fused loop below is exact.
bool all_finite(const float* v, std::size_t n);
bool all_finite(const c64* v, std::size_t n);

// One pass each, adding into the first `added` samples of out and writing
// value + 0 (the bits of adding to zero) to the rest:
// base[i] * scale, where base and scale are finite;
// base[i] * scale * factor[i], where base, scale and factor are finite and
// base * scale does not overflow.
void write_finite_scaled(c64* out, const c64* base, std::size_t n, std::size_t added, c64 scale);
void write_finite_scaled(c64* out, const c64* base, std::size_t n, std::size_t added, c64 scale,
                         const c64* factor);

// t[i] = x[i] * f[i], the standard product, for i < n (t apart from x and
// f).
void multiply_elementwise(c64* t, const c64* x, const c64* f, std::size_t n);

// Largest magnitude of any part of the values.
float max_abs_part(const c64* v, std::size_t n);
float max_abs(const float* v, std::size_t n);
// The same, and whether every value is finite, in one pass.
float finite_max_abs(const float* v, std::size_t n, bool& finite);

}  // namespace divu
