#pragma once
#include <complex>

#include "python/pybind11.hpp"

namespace divu {

// A number operand of an envelope operator, as numpy classifies it: complex
// for Python complex, numpy complex scalars of any precision and 0-d complex
// arrays; real for Python int, float and bool and numpy real scalars.
struct ScalarArg {
  enum Kind { NONE, REAL, COMPLEX } kind = NONE;
  double real = 0;
  std::complex<double> value{};
};

// NONE for anything else, which the operator refuses with a TypeError that
// names both operand types.
ScalarArg classify_scalar(py::handle obj);

}  // namespace divu
