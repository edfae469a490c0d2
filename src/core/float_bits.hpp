#pragma once
#include <cstdint>
#include <cstring>

namespace divu {

// The bit patterns of floating-point numbers and back: sample loops compare
// and select through them, which the compiler vectorises where it would not
// for comparisons of doubles that pick a value.
inline std::int64_t bits_of(double v) {
  std::int64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline double from_bits(std::int64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

inline std::int32_t bits_of(float v) {
  std::int32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline float from_bits(std::int32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// The magnitude bits of a double: magnitudes are ordered like these.
constexpr std::int64_t MAGNITUDE = 0x7fffffffffffffff;

}  // namespace divu
