#pragma once
#include <complex>
#include <cstddef>

#include "ops/waveform_table.hpp"

namespace divu {

// What the waveforms of a library must all satisfy.
struct ProgramGrid {
  double resolution = 0;
  long long granularity = 1;
  long long min_length = 1;
};

// A library: the grid it was compiled for and its table, real or complex.
class WaveLibrary {
 public:
  WaveLibrary(bool complex, ProgramGrid grid);
  bool complex() const { return complex_; }
  const ProgramGrid& grid() const { return grid_; }
  template <class T>
  WaveformTable<T>& table();
  template <class T>
  const WaveformTable<T>& table() const {
    return const_cast<WaveLibrary*>(this)->table<T>();
  }
  std::size_t size() const { return complex_ ? complex_table_.size() : real_table_.size(); }

 private:
  bool complex_;
  ProgramGrid grid_;
  WaveformTable<float> real_table_;
  WaveformTable<std::complex<float>> complex_table_;
};

template <>
WaveformTable<float>& WaveLibrary::table<float>();
template <>
WaveformTable<std::complex<float>>& WaveLibrary::table<std::complex<float>>();

}  // namespace divu
