#pragma once
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/kernels.hpp"
#include "core/limits.hpp"

namespace divu {

// Samples kept as base · scale · factors[0] · factors[1] · …, multiplied only
// when they are materialised. The vectors are shared with the cache and never
// written; the scale belongs to this array alone.
template <class T>
class LazyArray {
 public:
  using Vec = Samples<T>;
  using VecPtr = SamplesPtr<T>;

  // A factor vector, read from element `offset` on.
  struct Factor {
    VecPtr values;
    std::size_t offset = 0;
    const T* data() const { return values->data() + offset; }
  };

  T scale;
  VecPtr base;
  std::vector<Factor> factors;
  // A bound on the magnitude of base · factors (without the scale).
  double peak;
  // Set while the steps of the nodes above a nested sum are applied to one
  // of its terms: the grid index of the term's first sample.
  std::optional<long long> spread_first;
  // The grid index of the first sample, set before the steps of the nodes
  // above are applied (a chirp places its sweep by it).
  long long first = 0;

  LazyArray(T scale_, VecPtr base_, double peak_) : scale(scale_), base(std::move(base_)), peak(peak_) {}

  // A bound on the magnitude of every sample.
  double bound() const { return peak * static_cast<double>(std::abs(scale)); }

  // A layout's stand-in has a size but no samples.
  std::size_t dry_size = 0;

  std::size_t size() const { return base ? base->size() : dry_size; }

  VecPtr eval() const {
    auto out = make_unzeroed_samples<T>(size());
    eval_into(out->data());
    return out;
  }

  // Writes the size() samples to out, whatever it held.
  void eval_into(T* out) const {
    const std::size_t n = size();
    const auto ptrs = factor_pointers();
    if (n) eval_samples(out, base->data(), n, scale, ptrs.data(), ptrs.size());
  }

  LazyArray& operator*=(const T& factor) {
    scale = scale * factor;
    return *this;
  }

  // A real factor scales both parts of a complex scale.
  template <class U = T, class = std::enable_if_t<!std::is_same<U, float>::value>>
  LazyArray& operator*=(const float& factor) {
    scale = T(scale.real() * factor, scale.imag() * factor);
    return *this;
  }

 private:
  std::vector<const T*> factor_pointers() const {
    std::vector<const T*> ptrs;
    ptrs.reserve(factors.size());
    for (const auto& f : factors) ptrs.push_back(f.data());
    return ptrs;
  }
};

template <class T>
using LazyPtr = std::shared_ptr<LazyArray<T>>;

using RealTimeResult = std::pair<LazyPtr<float>, double>;
using ComplexTimeResult = std::pair<LazyPtr<std::complex<float>>, double>;

}  // namespace divu
