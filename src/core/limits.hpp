#pragma once
#include <complex>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/sample_vector.hpp"

namespace divu {

// Positions and parameters are resolved to this many time units.
constexpr double TIME_QUANTUM = 1e-5;

// Thrown instead of attempting an allocation the machine cannot satisfy; the
// binding layer reports it as MemoryError.
class SampleAllocationError : public std::bad_alloc {
 public:
  explicit SampleAllocationError(std::string msg) : msg_(std::move(msg)) {}
  const char* what() const noexcept override { return msg_.c_str(); }

 private:
  std::string msg_;
};

// Refuses sample vectors larger than the physical memory of the machine
// before any page is touched.
void check_sample_budget(std::size_t count, std::size_t element_size);

// Asks the kernel to back a large fresh allocation with huge pages, before
// its first touch: one fault per 2 MiB instead of one per 4 KiB.
void advise_huge_pages(void* data, std::size_t bytes);

// A sample vector of count elements, NOT zeroed: the caller writes every
// one. Large ones are reserved and advised before the first touch, so that
// writing them does not pay a page fault per 4 KiB.
template <class T>
SamplesPtr<T> make_unzeroed_samples(std::size_t count) {
  check_sample_budget(count, sizeof(T));
  auto out = std::make_shared<Samples<T>>();
  if (count * sizeof(T) >= (std::size_t{4} << 20)) {
    out->reserve(count);
    advise_huge_pages(out->data(), count * sizeof(T));
  }
  out->resize(count);
#if defined(__SANITIZE_ADDRESS__) || defined(DIVU_POISON_UNZEROED)
  // In checked builds the elements start as NaN: a sample its writer skips
  // then shows in every comparison of rendered bits.
  if (count) std::memset(static_cast<void*>(out->data()), 0xff, count * sizeof(T));
#endif
  return out;
}

// A zeroed sample vector (zero is all bits clear for floats and complex
// floats).
template <class T>
SamplesPtr<T> make_samples(std::size_t count) {
  auto out = make_unzeroed_samples<T>(count);
  if (count) std::memset(static_cast<void*>(out->data()), 0, count * sizeof(T));
  return out;
}

}  // namespace divu
