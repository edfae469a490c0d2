#pragma once
#include "python/pybind11.hpp"

namespace divu {

// A scalar operand of an envelope operator, read the way numpy reads it:
// complex when numpy sees a complex number (Python complex, numpy complex of
// any precision, 0-d complex arrays), real for real numbers of any type.
struct Scalar {
  enum Kind { other, real, complex } kind = other;
  double re = 0;
  double im = 0;
};

Scalar read_scalar(py::handle x);

// An operand of an arithmetic operator, read with read_scalar by the operator
// itself so that a wrong type is reported naming both operands.
struct ScalarOperand {
  py::object value;
};

// The TypeError Python raises for operands it cannot combine.
[[noreturn]] void unsupported_operands(const char* op, py::handle left, py::handle right);

}  // namespace divu

namespace pybind11 {
namespace detail {

template <>
struct type_caster<divu::ScalarOperand> {
  PYBIND11_TYPE_CASTER(divu::ScalarOperand, const_name("complex | numpy.number"));

  bool load(handle src, bool) {
    value.value = reinterpret_borrow<object>(src);
    return true;
  }

  static handle cast(const divu::ScalarOperand& src, return_value_policy, handle) {
    return src.value.inc_ref();
  }
};

}  // namespace detail
}  // namespace pybind11
