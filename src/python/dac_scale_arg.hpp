#pragma once
// The full scale and bit count of a DAC conversion, as to_dac and
// Program.to_dac take them.
#include <cmath>
#include <string>

#include "ops/dac.hpp"
#include "python/params.hpp"
#include "python/pybind11.hpp"

namespace divu {

inline DacScale dac_scale_arg(const Param<double>& full_scale, const Param<int>& bits, const char* owner) {
  const double fs = full_scale.take(owner, "full_scale");
  if (!(fs > 0) || !std::isfinite(fs)) {
    throw py::value_error(std::string(owner) + " parameter full_scale must be positive and finite, not " +
                          std::string(py::repr(py::float_(fs))) + ".");
  }
  const int b = bits.take(owner, "bits");
  if (b < 2 || b > 16) {
    throw py::value_error(std::string(owner) + " parameter bits must be from 2 to 16, not " +
                          std::to_string(b) + ".");
  }
  return {fs, b};
}

}  // namespace divu
