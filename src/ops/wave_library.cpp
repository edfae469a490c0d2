/*
 * Maps each sample type to its own table at compile time; complex_ is not consulted here.
 */
#include "ops/wave_library.hpp"

namespace divu {

WaveLibrary::WaveLibrary(bool complex, ProgramGrid grid) : complex_(complex), grid_(grid) {}

template <>
WaveformTable<float>& WaveLibrary::table<float>() {
  return real_table_;
}
template <>
WaveformTable<std::complex<float>>& WaveLibrary::table<std::complex<float>>() {
  return complex_table_;
}

}  // namespace divu
