#pragma once
#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// A zeroed sample vector. Large ones are reserved and advised before they are
// filled, so that the zero fill does not pay a page fault per 4 KiB.
template <class T>
std::shared_ptr<std::vector<T>> make_samples(std::size_t count) {
  check_sample_budget(count, sizeof(T));
  auto out = std::make_shared<std::vector<T>>();
  if (count * sizeof(T) >= (std::size_t{4} << 20)) {
    out->reserve(count);
    advise_huge_pages(out->data(), count * sizeof(T));
  }
  out->resize(count);
  return out;
}

}  // namespace divu
