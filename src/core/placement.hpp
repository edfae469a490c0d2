#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kernels.hpp"

namespace divu {

// What a direct placement learned about its operands, for choosing the
// one-pass loop (exact only with finite operands that cannot overflow).
struct OperandInfo {
  bool finite = false;
  float max_abs = 0.0f;
};

// Cached vectors already looked up in this render, by (shape, sub-grid offset):
// the shape fixes name and features, so the pair fixes the cache entry.
template <class T>
class LookupMemo {
 public:
  struct Slot {
    const void* key = nullptr;
    long long m = 0;
    const std::shared_ptr<std::vector<T>>* samples = nullptr;
    OperandInfo info;
  };
  const Slot* find(const void* key, long long m) const {
    const Slot& s = slots_[index(key, m)];
    return (s.key == key && s.m == m) ? &s : nullptr;
  }
  const Slot* store(const void* key, long long m, const std::shared_ptr<std::vector<T>>& samples) {
    Slot& s = slots_[index(key, m)];
    s = {key, m, &samples, inspect(*samples)};
    return &s;
  }

 private:
  static OperandInfo inspect(const std::vector<float>& v) { return {all_finite(v.data(), v.size()), 0.0f}; }
  static OperandInfo inspect(const std::vector<std::complex<float>>& v) {
    return {all_finite(v.data(), v.size()), max_abs_part(v.data(), v.size())};
  }
  static std::size_t index(const void* key, long long m) {
    const auto h = (reinterpret_cast<std::uintptr_t>(key) >> 4) ^
                   (static_cast<std::uint64_t>(m) * 0x9e3779b97f4a7c15ULL);
    return static_cast<std::size_t>(h ^ (h >> 29)) & (SLOTS - 1);
  }
  static constexpr std::size_t SLOTS = 64;
  Slot slots_[SLOTS];
};

template <class T>
struct RenderMemo {
  LookupMemo<T> shapes;
  // Oscillation tables by (df, duration) key, the cache's own key for them.
  LookupMemo<T> tables;
};

// Where one term's samples go: a cached (or computed) vector, its scale and
// the time of its first sample.
template <class T>
struct Placement {
  const T* base;
  std::size_t n;
  T scale;
  double start;
};

// A term's factor: the oscillation table of a directly placed mix.
template <class T>
struct Factor {
  const std::vector<T>* table = nullptr;
  std::shared_ptr<std::vector<T>> fresh;  // a table made for this render only
  bool finite = false;
};

// One term's direct placement in the making.
template <class T>
struct PlaceState {
  RenderMemo<T>& memo;
  Placement<T> p{};
  OperandInfo info;
  Factor<T> factor;
};

inline void scale_by(float& scale, float f) { scale = scale * f; }
inline void scale_by(std::complex<float>& scale, float f) {
  scale = std::complex<float>(scale.real() * f, scale.imag() * f);
}

}  // namespace divu
