#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include "core/sample_vector.hpp"

namespace divu {

// What is known of a vector of samples without reading it again: whether
// every value is finite, the largest magnitude of any real or imaginary part,
// and a bound on the magnitude of every value.
struct OperandInfo {
  bool finite = false;
  float max_abs = 0.0f;
  double peak = 0.0;
};

// Nothing known: not finite, no bound.
inline const OperandInfo UNKNOWN_OPERAND{false, 0.0f, std::numeric_limits<double>::infinity()};

OperandInfo inspect_samples(const float* v, std::size_t n);
OperandInfo inspect_samples(const std::complex<float>* v, std::size_t n);

// What decides a shape's samples besides its sub-grid offset and the grid:
// the bit pattern of every parameter that enters them, as the constructor
// holds them. `shown` lists the same parameters resolved to their quanta, for
// the cache's listing only: two shapes whose parameters differ by less than
// a quantum show the same tuple but never share samples.
class ShapeKey {
 public:
  ShapeKey(const std::vector<double>& exact, std::vector<long long> shown);
  ShapeKey(std::initializer_list<double> exact, std::initializer_list<long long> shown)
      : ShapeKey(std::vector<double>(exact), std::vector<long long>(shown)) {}

  const std::vector<std::uint64_t>& exact() const { return exact_; }
  const std::vector<long long>& shown() const { return shown_; }
  std::size_t hash() const { return hash_; }
  // Equal keys share samples; the listing of a cached vector is then the
  // same whichever shape filled it.
  bool same_samples(const ShapeKey& other) const {
    return hash_ == other.hash_ && exact_ == other.exact_ && shown_ == other.shown_;
  }

 private:
  std::vector<std::uint64_t> exact_;
  std::vector<long long> shown_;
  std::size_t hash_;
};

// A cached vector's key below its kind name and offset: the shape's key and
// the number of samples, which comes from the shape's span and the grid.
struct EntryKey {
  std::shared_ptr<const ShapeKey> shape;
  std::size_t count;

  bool operator==(const EntryKey& other) const {
    return count == other.count && (shape == other.shape || shape->same_samples(*other.shape));
  }
  struct Hash {
    std::size_t operator()(const EntryKey& key) const noexcept {
      return key.shape->hash() ^ (key.count * 0x9e3779b97f4a7c15ULL);
    }
  };
};

template <class T>
struct CacheEntry {
  SamplesPtr<T> samples;
  OperandInfo info;
};

}  // namespace divu
