// Operators derived from * and +: negation, subtraction and division by a
// number. env / x is env * (1/x), the reciprocal taken in double precision.
#include <complex>
#include <string>

#include "python/arguments.hpp"
#include "python/register.hpp"
#include "python/scalar_arg.hpp"

namespace divu {

ScalarArg classify_scalar(py::handle obj) {
  ScalarArg out;
  if (PyComplex_Check(obj.ptr())) {
    out.kind = ScalarArg::COMPLEX;
    out.value = py::cast<std::complex<double>>(obj);
    return out;
  }
  if (PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr())) {
    out.kind = ScalarArg::REAL;
    out.real = py::cast<double>(obj);
    return out;
  }
  // numpy scalars and 0-d arrays, whatever their precision.
  auto numpy = py::module_::import("numpy");
  if (py::isinstance(obj, numpy.attr("generic")) ||
      (py::isinstance<py::array>(obj) && py::reinterpret_borrow<py::array>(obj).ndim() == 0)) {
    const char kind = numpy.attr("asarray")(obj).attr("dtype").attr("kind").cast<char>();
    if (kind == 'c') {
      out.kind = ScalarArg::COMPLEX;
      out.value = py::cast<std::complex<double>>(py::module_::import("builtins").attr("complex")(obj));
    } else if (kind == 'f' || kind == 'i' || kind == 'u' || kind == 'b') {
      out.kind = ScalarArg::REAL;
      out.real = py::cast<double>(py::module_::import("builtins").attr("float")(obj));
    }
  }
  return out;
}

namespace {

[[noreturn]] void division_by_zero() {
  PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
  throw py::error_already_set();
}

EnvPtr divide(const py::object& self_obj, const EnvPtr& self, py::handle x) {
  const ScalarArg scalar = classify_scalar(x);
  switch (scalar.kind) {
    case ScalarArg::REAL:
      if (scalar.real == 0) division_by_zero();
      return (*self) * static_cast<float>(1.0 / scalar.real);
    case ScalarArg::COMPLEX:
      if (scalar.value == std::complex<double>(0)) division_by_zero();
      return (*self) * std::complex<float>(1.0 / scalar.value);
    case ScalarArg::NONE:
      break;
  }
  const auto type_name = [](py::handle obj) { return obj.get_type().attr("__name__").cast<std::string>(); };
  throw py::type_error("unsupported operand type(s) for /: '" + type_name(self_obj) + "' and '" +
                       type_name(x) + "'");
}

EnvPtr negated(const EnvPtr& env) { return (*env) * -1.0f; }

}  // namespace

void register_operators(py::module_& m) {
  using Self = const EnvPtr&;
  auto base = py::class_<AbstractEnvelope, EnvPtr>(py::reinterpret_borrow<py::object>(m.attr("AbstractEnvelope")));
  base.def("duration", [](Self self) { return self->duration(); })
      .def("__neg__", [](Self self) { return negated(self); }, py::is_operator())
      .def("__sub__", [](Self self, const EnvPtr& other) { return (*self) + negated(envelope_arg(other, "__sub__", "other")); },
           py::is_operator())
      .def("__isub__", [](Self self, const EnvPtr& other) { return (*self) += negated(envelope_arg(other, "__isub__", "other")); },
           py::is_operator())
      .def("__truediv__", [](const py::object& self_obj, py::object x) {
             return divide(self_obj, self_obj.cast<EnvPtr>(), x);
           }, py::is_operator());
}

}  // namespace divu
