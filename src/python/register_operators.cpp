// Operators derived from * and +: negation, subtraction and division by a
// number. env / x is env * (1/x), the reciprocal taken in double precision;
// the divisor is read like the factor of *.
#include <complex>

#include "composite/operators.hpp"
#include "python/arguments.hpp"
#include "python/params.hpp"
#include "python/register.hpp"
#include "python/scalars.hpp"

namespace divu {

namespace {

[[noreturn]] void division_by_zero() {
  PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
  throw py::error_already_set();
}

EnvPtr divide(const py::object& self, py::handle x) {
  const EnvPtr env = self.cast<EnvPtr>();
  const Scalar s = read_scalar(x);
  switch (s.kind) {
    case Scalar::real:
      if (s.re == 0) division_by_zero();
      return scale(env, static_cast<float>(1.0 / s.re));
    case Scalar::complex: {
      const std::complex<double> z(s.re, s.im);
      if (z == std::complex<double>(0)) division_by_zero();
      return scale(env, std::complex<float>(1.0 / z));
    }
    default:
      unsupported_operands("/", self, x);
  }
}

EnvPtr negated(const EnvPtr& env) { return scale(env, -1.0f); }

}  // namespace

void register_operators(py::module_& m) {
  using Self = const EnvPtr&;
  auto base =
      py::class_<AbstractEnvelope, EnvPtr>(py::reinterpret_borrow<py::object>(m.attr("AbstractEnvelope")));
  base.def("duration", [](Self self) { return self->duration(); })
      .def(
          "__neg__", [](Self self) { return negated(self); }, py::is_operator())
      .def(
          "__sub__",
          [](Self self, const EnvPtr& other) {
            return add(self, negated(envelope_arg(other, "__sub__", "other")));
          },
          py::is_operator())
      // env - 0 is env, as env + 0 is: any other number is refused the same way.
      .def(
          "__sub__",
          [](Self self, const RealOperand& x) { return add_constant(self, -x.take("__sub__", "other")); },
          py::is_operator())
      .def(
          "__isub__",
          [](Self self, const EnvPtr& other) {
            return add_in_place(self, negated(envelope_arg(other, "__isub__", "other")));
          },
          py::is_operator())
      .def(
          "__truediv__", [](const py::object& self, const ScalarOperand& x) { return divide(self, x.value); },
          py::is_operator());
}

}  // namespace divu
