#pragma once
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sample_pool.hpp"

namespace divu {

// The allocator of sample vectors: sizing a vector leaves its new elements as
// they are. A std::vector of complex<float> would construct each one as zero,
// a full pass over memory that the shapes and renders then overwrite; the
// makers in limits.hpp say whether a vector is zeroed or left for its
// writer. The sizes a cache keeps many of come from the sample pool.
template <class T>
struct UnfilledAllocator {
  using value_type = T;

  UnfilledAllocator() noexcept = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (pooled(n)) return static_cast<T*>(SamplePool::allocate(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (pooled(n)) {
      SamplePool::release(p, n * sizeof(T));
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }

  // Default construction only: samples are floats or pairs of them, which
  // need no constructor to be written later.
  template <class U>
  void construct(U*) noexcept {
    static_assert(std::is_trivially_copyable<U>::value && std::is_trivially_destructible<U>::value,
                  "only plain samples may be left unconstructed");
  }
  template <class U, class A, class... Args>
  void construct(U* p, A&& a, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<Args>(args)...);
  }

  static bool pooled(std::size_t n) {
    static_assert(alignof(T) <= 64, "pool blocks are aligned to 64 bytes");
    return n <= SamplePool::MAX_BYTES / sizeof(T) && SamplePool::serves(n * sizeof(T));
  }

  template <class U>
  bool operator==(const UnfilledAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const UnfilledAllocator<U>&) const noexcept {
    return false;
  }
};

// The samples of a shape, a table or a rendered array.
template <class T>
using Samples = std::vector<T, UnfilledAllocator<T>>;
template <class T>
using SamplesPtr = std::shared_ptr<Samples<T>>;

}  // namespace divu
