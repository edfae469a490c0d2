#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "core/limits.hpp"
#include "core/sample_pool.hpp"

namespace divu {

// The samples a decode hands out: where they lie, how many, and a share of
// whatever owns them (a vector, or storage of their own).
template <class T>
struct SampleBuffer {
  std::shared_ptr<void> owner;
  T* data = nullptr;
  std::size_t size = 0;

  // The vector's samples, without a copy.
  static SampleBuffer of(SamplesPtr<T> v) {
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
// Buffers of the sizes the sample pool serves come from it: a batch of
// renders holds many at once, which the allocator would fault in 4 KiB at a
// time. Other buffers up to 32 MiB come from the allocator as they are: it
// hands a freed one back to the next decode of that size, its pages still
// mapped. A larger
// buffer is mapped afresh by the allocator every time, so it starts on a
// huge-page boundary (the lead skipped for that is address space only, never
// touched, never resident): only its tail, past the last whole huge page, is
// faulted 4 KiB at a time. Rounding the buffer up to whole huge pages would
// spare those faults but make up to 2 MiB more resident. From 4 MiB on the
// whole huge pages inside the buffer are advised before the first touch.
template <class T>
SampleBuffer<T> make_unfilled_samples(std::size_t count) {
  constexpr std::size_t huge = std::size_t{2} << 20;
  check_sample_budget(count, sizeof(T));
  const std::size_t bytes = count * sizeof(T);
  SampleBuffer<T> b;
  void* data;
  if (SamplePool::serves(bytes)) {
    data = SamplePool::allocate(bytes);
    b.owner = std::shared_ptr<void>(data, [bytes](void* p) { SamplePool::release(p, bytes); });
  } else if (bytes > 16 * huge) {
    data = ::operator new (bytes, std::align_val_t{huge});
    b.owner = std::shared_ptr<void>(data, [](void* p) { ::operator delete (p, std::align_val_t{huge}); });
  } else {
    data = ::operator new(bytes == 0 ? 1 : bytes);
    b.owner = std::shared_ptr<void>(data, [](void* p) { ::operator delete(p); });
  }
  if (bytes >= 2 * huge) advise_huge_pages(data, bytes);
  b.data = static_cast<T*>(data);
  b.size = count;
  return b;
}

}  // namespace divu
