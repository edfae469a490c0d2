#include "core/sample_runs.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/kernels.hpp"

namespace divu {

namespace {

// The largest bit pattern of |part| over count floats: the order of
// finite_max_abs, in which infinity lies above every finite value and NaN
// above infinity.
std::uint32_t pattern_max(const float* v, std::size_t count) {
  bool finite;
  const float m = finite_max_abs(v, count, finite);
  std::uint32_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  return bits;
}

template <class T>
std::uint32_t runs_pattern_max(const T* v, std::size_t n, const SampleRuns<T>& runs, std::size_t head,
                               std::size_t tail) {
  constexpr std::size_t parts = sizeof(T) / sizeof(float);
  const auto* floats = reinterpret_cast<const float*>(v);
  std::size_t order[SampleRuns<T>::ROOM];
  const std::size_t count = runs.count();
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order, order + count, [&](std::size_t a, std::size_t b) { return runs[a].lo < runs[b].lo; });
  std::uint32_t m = 0;
  std::size_t done = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto& run = runs[order[k]];
    // Overlapping runs (none are noted) would only be read twice.
    const std::size_t lo = std::max(run.lo, done);
    if (lo > done) m = std::max(m, pattern_max(floats + parts * done, parts * (lo - done)));
    done = std::max(done, std::min(run.hi, n));
    // What survives the zeros outside [head, tail) holds the run's value.
    if (std::max(run.lo, head) < std::min(run.hi, tail)) {
      m = std::max(m, pattern_max(reinterpret_cast<const float*>(&run.value), parts));
    }
  }
  if (done < n) m = std::max(m, pattern_max(floats + parts * done, parts * (n - done)));
  return m;
}

OperandInfo describe(std::uint32_t bits, double spread) {
  float m;
  std::memcpy(&m, &bits, sizeof m);
  return {bits < 0x7f800000u, m, static_cast<double>(m) * spread};
}

}  // namespace

OperandInfo inspect_samples(const float* v, std::size_t n, const SampleRuns<float>& runs, std::size_t head,
                            std::size_t tail) {
  return describe(runs_pattern_max(v, n, runs, head, tail), 1.0);
}

OperandInfo inspect_samples(const std::complex<float>* v, std::size_t n,
                            const SampleRuns<std::complex<float>>& runs, std::size_t head, std::size_t tail) {
  // |re + i im| <= sqrt(2) max(|re|, |im|), rounded up, as for the whole
  // inspection.
  return describe(runs_pattern_max(v, n, runs, head, tail), 1.4142135623730952);
}

}  // namespace divu
