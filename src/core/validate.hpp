#pragma once
#include <complex>

namespace divu {

// Parameter checks shared by the constructors. Each throws
// std::invalid_argument naming the class (or function) and the parameter, so
// that no parameter renders wrong or non-finite samples without a word.

// Largest float32 magnitude the unit samples of a shape may reach: half of
// the float32 range, so that the rotation of a complex sample (|a| + |b|)
// and the rounding of a double to float32 stay finite.
constexpr double MAX_UNIT_SAMPLE = 1.7014117331926443e38;

// A cache key holds llround(value / quantum) in 64 bits; below this many
// quanta the rounding is defined and two different values never share a key.
constexpr double MAX_KEY_QUANTA = 9.2e18;

// The value is a finite number.
void require_finite(const char* owner, const char* param, double value);

// Finite, and its key llround(value / quantum) fits 64 bits.
void require_keyed(const char* owner, const char* param, double value, double quantum);

// A width or a length: finite, not negative, and its key fits 64 bits.
void require_extent(const char* owner, const char* param, double value, double quantum);

// An integer power: not negative (negative powers have poles).
void require_power(const char* owner, const char* param, int value);

// An amplitude: a finite float32, that is, finite and within the float32
// range before the conversion that turned a larger value into infinity.
void require_amplitude(const char* owner, float amp);

// The largest magnitude of a shape's unit samples must stay within float32.
void require_sample_bound(const char* owner, const char* param, double bound);

// The largest magnitude of a shape's samples with their amplitude, or of a
// product's, must stay within float32 (FLT_MAX).
void require_float_range(const char* owner, const char* param, double bound);

// The constant of a product: finite parts, within the float32 range.
void require_factor(float factor);
void require_factor(const std::complex<float>& factor);

}  // namespace divu
