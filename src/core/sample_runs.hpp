#pragma once
#include <complex>
#include <cstddef>

#include "core/cache_entry.hpp"

namespace divu {

// Ranges of a sample vector that hold one value each, noted by the shape that
// wrote them (a flat top): inspecting the vector then reads only the rest.
// Runs past the room here are simply not noted, and read like any sample.
template <class T>
class SampleRuns {
 public:
  struct Run {
    std::size_t lo, hi;
    T value;
  };
  static constexpr std::size_t ROOM = 8;

  void note(std::size_t lo, std::size_t hi, T value) {
    if (lo < hi && count_ < ROOM) runs_[count_++] = {lo, hi, value};
  }
  std::size_t count() const { return count_; }
  const Run& operator[](std::size_t i) const { return runs_[i]; }

 private:
  Run runs_[ROOM];
  std::size_t count_ = 0;
};

// What inspect_samples finds in v[0, n), where the runs hold their values
// except outside [head, tail), which holds zeros: the samples outside the
// runs are read, each run stands for its value.
OperandInfo inspect_samples(const float* v, std::size_t n, const SampleRuns<float>& runs, std::size_t head,
                            std::size_t tail);
OperandInfo inspect_samples(const std::complex<float>* v, std::size_t n,
                            const SampleRuns<std::complex<float>>& runs, std::size_t head, std::size_t tail);

}  // namespace divu
