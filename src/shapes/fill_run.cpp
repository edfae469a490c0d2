/*
 * Both overloads copy the value's bits into one integer and store it across the run in two loops,
 * split at an alignment boundary.
 */
#include "shapes/fill_run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/clones.hpp"

namespace divu {

namespace {
template <class T>
[[gnu::always_inline]] inline void fill_pattern(T* __restrict o, std::size_t n, T v) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  static_assert(sizeof(Bits) == sizeof(T), "a sample is one float or two");
  Bits pattern;
  std::memcpy(&pattern, &v, sizeof pattern);
  auto* __restrict p = reinterpret_cast<Bits*>(o);
  const auto misalign = reinterpret_cast<std::uintptr_t>(o) % 64;
  // Complex samples starting 48 bytes past a boundary take (64 - 48) / 8 = 2 head stores; a start
  // misaligned for T itself never reaches a boundary in whole samples, so head is 0.
  const std::size_t head = misalign % sizeof(T) ? 0 : std::min(n, (64 - misalign) % 64 / sizeof(T));
  for (std::size_t i = 0; i < head; ++i) p[i] = pattern;
  // Does nothing when the run ended within the head, as head is capped at n.
  for (std::size_t i = head; i < n; ++i) p[i] = pattern;
}
}  // namespace

DIVU_CLONES void fill_run(float* o, std::size_t n, float v) { fill_pattern(o, n, v); }

DIVU_CLONES void fill_run(std::complex<float>* o, std::size_t n, std::complex<float> v) {
  fill_pattern(o, n, v);
}

}  // namespace divu
