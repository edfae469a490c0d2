/*
 * Summarises samples as finiteness and magnitude bounds, and builds shape keys whose hash is
 * computed once, so that differing hashes settle a comparison without reading the vectors.
 */
#include "core/cache_entry.hpp"

#include <utility>

#include "core/kernels.hpp"

namespace divu {

OperandInfo inspect_samples(const float* v, std::size_t n) {
  bool finite;
  const float m = finite_max_abs(v, n, finite);
  return {finite, m, static_cast<double>(m)};
}

OperandInfo inspect_samples(const std::complex<float>* v, std::size_t n) {
  bool finite;
  // For 3 + 4i the largest part is 4 and the bound about 5.66, above the true magnitude of 5.
  const float m = finite_max_abs(reinterpret_cast<const float*>(v), 2 * n, finite);
  // |re + i im| <= sqrt(2) max(|re|, |im|), rounded up.
  return {finite, m, static_cast<double>(m) * 1.4142135623730952};
}

ShapeKey::ShapeKey(const std::vector<double>& exact, std::vector<long long> shown)
    : shown_(std::move(shown)), hash_(0) {
  exact_.reserve(exact.size());
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  for (const double v : exact) {
    std::uint64_t bits;
    // Bits rather than values make the key, so 0.0 and -0.0 give different keys.
    std::memcpy(&bits, &v, sizeof bits);
    exact_.push_back(bits);
    h ^= bits + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  for (const long long v : shown_)
    h ^= static_cast<std::uint64_t>(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  hash_ = static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace divu
