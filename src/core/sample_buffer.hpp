#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "core/limits.hpp"

namespace divu {

// The samples a decode hands out: where they lie, how many, and a share of
// whatever owns them (a vector, or storage of their own).
template <class T>
struct SampleBuffer {
  std::shared_ptr<void> owner;
  T* data = nullptr;
  std::size_t size = 0;

  // The vector's samples, without a copy.
  static SampleBuffer of(std::shared_ptr<std::vector<T>> v) {
    SampleBuffer b;
    b.data = v->data();
    b.size = v->size();
    b.owner = std::move(v);
    return b;
  }
};

// Fresh storage for count samples that is NOT zeroed: the caller writes every
// sample. A vector would zero it first, a full pass over memory that the
// render then overwrites.
//
// Buffers up to 32 MiB come from the allocator as they are: it hands a freed
// one back to the next decode of that size, with its pages still mapped. A
// larger buffer is mapped afresh by the allocator every time, so it is made
// of whole huge pages, aligned, advised before the first touch: it is
// faulted in 2 MiB at a time, with no run of 4 KiB faults at either end (the
// lead skipped for the alignment is address space only, never touched; the
// rounding adds less than one huge page to a buffer of more than 16). Between
// 4 and 32 MiB the advice covers the whole huge pages inside the buffer.
template <class T>
SampleBuffer<T> make_unfilled_samples(std::size_t count) {
  constexpr std::size_t huge = std::size_t{2} << 20;
  check_sample_budget(count, sizeof(T));
  const std::size_t bytes = count * sizeof(T);
  SampleBuffer<T> b;
  void* data;
  if (bytes > 16 * huge) {
    const std::size_t whole = (bytes + huge - 1) / huge * huge;
    data = ::operator new (whole, std::align_val_t{huge});
    b.owner = std::shared_ptr<void>(data, [](void* p) { ::operator delete (p, std::align_val_t{huge}); });
    advise_huge_pages(data, whole);
  } else {
    data = ::operator new(bytes == 0 ? 1 : bytes);
    b.owner = std::shared_ptr<void>(data, [](void* p) { ::operator delete(p); });
    if (bytes >= 2 * huge) advise_huge_pages(data, bytes);
  }
  b.data = static_cast<T*>(data);
  b.size = count;
  return b;
}

}  // namespace divu
