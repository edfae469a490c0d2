#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>

namespace divu {

// Samples as the signed codes of a digital-to-analogue converter of `bits`
// bits (2 to 16), right-aligned in an int16: code = x / full_scale *
// (2^(bits-1) - 1), evaluated in double in that order and rounded half to
// even, so that numpy's float64 arithmetic gives the same codes. A code
// beyond +-(2^(bits-1) - 1), or an infinite sample, is beyond full scale;
// its code is saturated to that range.
struct DacScale {
  double full_scale;
  int bits;
  double max_code() const { return static_cast<double>((1 << (bits - 1)) - 1); }
};

// What a conversion met, counted in parts (a complex sample has two).
struct DacScan {
  std::size_t beyond = 0;
  bool nan = false;
};

// Converts n values (parts: I and Q of complex samples interleaved) into
// out, saturating those beyond full scale (NaN gives 0); one pass, at memory
// speed.
DacScan dac_codes(const float* x, std::size_t n, DacScale scale, std::int16_t* out);
DacScan dac_codes(const double* x, std::size_t n, DacScale scale, std::int16_t* out);

// The samples a conversion refuses, counted in samples of `parts` values
// each (1 for real, 2 for complex): how many are beyond full scale, the
// first of them, and the first NaN (SIZE_MAX when there is none).
struct DacFaults {
  std::size_t beyond = 0;
  std::size_t first_beyond = SIZE_MAX;
  std::size_t first_nan = SIZE_MAX;
};
DacFaults dac_faults(const float* x, std::size_t n, std::size_t parts, DacScale scale);
DacFaults dac_faults(const double* x, std::size_t n, std::size_t parts, DacScale scale);

}  // namespace divu
