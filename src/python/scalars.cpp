/*
 * Sorts an operator's operand into real, complex or other and reads its value as doubles. Built-in
 * numbers are tried first, then numpy scalars and 0-d arrays, then the numbers tower; the first
 * match decides. An unmatched operand comes back as other without an exception, while a failed
 * conversion throws Python's pending error.
 */
#include "python/scalars.hpp"

#include <string>

namespace divu {

namespace {

Scalar real_scalar(double v) { return {Scalar::real, v, 0.0}; }

Scalar as_real(py::handle x) {
  const double v = PyFloat_AsDouble(x.ptr());
  // -1.0 is also a valid value, so a pending error is what marks failure, as for an int too large
  // for a double.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return real_scalar(v);
}

Scalar as_complex(py::handle x) {
  const Py_complex z = PyComplex_AsCComplex(x.ptr());
  if (z.real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return {Scalar::complex, z.real, z.imag};
}

}  // namespace

Scalar read_scalar(py::handle x) {
  PyObject* o = x.ptr();
  if (PyFloat_Check(o) || PyLong_Check(o)) return as_real(x);
  if (PyComplex_Check(o)) return as_complex(x);
  // numpy scalars of every type, and 0-d arrays, by their element kind.
  const auto numpy = py::module_::import("numpy");
  const bool scalar = py::isinstance(x, numpy.attr("generic"));
  if (scalar || (py::isinstance<py::array>(x) && py::reinterpret_borrow<py::array>(x).ndim() == 0)) {
    const py::dtype type = scalar ? py::dtype(numpy.attr("asarray")(x).attr("dtype"))
                                  : py::reinterpret_borrow<py::array>(x).dtype();
    switch (type.kind()) {
      case 'c':
        return as_complex(py::module_::import("builtins").attr("complex")(x));
      case 'b':
      case 'i':
      case 'u':
      case 'f':
        return as_real(py::module_::import("builtins").attr("float")(x));
      default:
        return {};
    }
  }
  // Other number types (fractions, for example) by the numbers tower.
  const auto numbers = py::module_::import("numbers");
  // Real is tested first because every Real is also a Complex in the tower; otherwise a Fraction
  // would be read as complex.
  if (py::isinstance(x, numbers.attr("Real")))
    return as_real(py::module_::import("builtins").attr("float")(x));
  if (py::isinstance(x, numbers.attr("Complex"))) {
    return as_complex(py::module_::import("builtins").attr("complex")(x));
  }
  return {};
}

void unsupported_operands(const char* op, py::handle left, py::handle right) {
  throw py::type_error(std::string("unsupported operand type(s) for ") + op + ": '" +
                       Py_TYPE(left.ptr())->tp_name + "' and '" + Py_TYPE(right.ptr())->tp_name + "'");
}

}  // namespace divu
