// The envelope base classes and their operators.
#include <complex>

#include "composite/operators.hpp"
#include "core/envelope.hpp"
#include "python/arguments.hpp"
#include "python/params.hpp"
#include "python/register.hpp"
#include "python/released.hpp"
#include "python/scalars.hpp"

namespace divu {

namespace {
// env * x and x * env: a complex scalar takes the complex product, a real one
// the real product, anything else is a TypeError naming both operands.
EnvPtr scale(const EnvPtr& env, py::handle x, py::handle left, py::handle right) {
  const Scalar s = read_scalar(x);
  switch (s.kind) {
    case Scalar::real:
      return divu::scale(env, static_cast<float>(s.re));
    case Scalar::complex:
      return divu::scale(env, std::complex<float>(static_cast<float>(s.re), static_cast<float>(s.im)));
    default:
      unsupported_operands("*", left, right);
  }
}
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
      return divu::scale(env, static_cast<float>(1.0 / s.re));
    case Scalar::complex: {
      const std::complex<double> z(s.re, s.im);
      if (z == std::complex<double>(0)) division_by_zero();
      return divu::scale(env, std::complex<float>(1.0 / z));
    }
    default:
      unsupported_operands("/", self, x);
  }
}

EnvPtr negated(const EnvPtr& env) { return divu::scale(env, -1.0f); }

}  // namespace

void register_envelope_bases(py::module_& m) {
  using Self = const EnvPtr&;
  py::class_<AbstractEnvelope, EnvPtr> envelope(m, "AbstractEnvelope");
  envelope.def("start", [](Self self) { return self->start(); })
      .def("end", [](Self self) { return self->end(); })
      .def("is_complex", [](Self self) { return self->is_complex(); })
      .def("copy", [](Self self) { return reading_graph([&] { return self->copy(); }); })
      .def("__copy__", [](Self self) { return reading_graph([&] { return self->copy(); }); })
      .def(
          "__add__",
          [](Self self, const EnvPtr& other) { return add(self, envelope_arg(other, "__add__", "other")); },
          py::is_operator())
      .def(
          "__add__",
          [](Self self, const RealOperand& x) { return add_constant(self, x.take("__add__", "other")); },
          py::is_operator())
      .def(
          "__radd__",
          [](Self self, const EnvPtr& other) { return add(self, envelope_arg(other, "__radd__", "other")); },
          py::is_operator())
      .def(
          "__radd__",
          [](Self self, const RealOperand& x) { return add_constant(self, x.take("__radd__", "other")); },
          py::is_operator())
      .def(
          "__iadd__",
          [](Self self, const EnvPtr& other) {
            return add_in_place(self, envelope_arg(other, "__iadd__", "other"));
          },
          py::is_operator())
      .def(
          "__mul__",
          [](py::object self, const ScalarOperand& x) {
            return scale(self.cast<EnvPtr>(), x.value, self, x.value);
          },
          py::is_operator())
      .def(
          "__rmul__",
          [](py::object self, const ScalarOperand& x) {
            return scale(self.cast<EnvPtr>(), x.value, x.value, self);
          },
          py::is_operator())
      .def(
          "__rshift__",
          [](Self self, const RealOperand& x) { return shift(self, x.take("__rshift__", "dt")); },
          py::is_operator())
      .def("__repr__", [](Self self) { return self->to_string(); });

  // Derived from * and +: negation, subtraction and division by a number.
  // env / x is env * (1/x), the reciprocal taken in double precision; the
  // divisor is read like the factor of *.
  envelope.def("duration", [](Self self) { return self->duration(); })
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

  // numpy arrays and scalars leave the arithmetic to the envelope's own
  // operators instead of building arrays of envelopes.
  envelope.attr("__array_ufunc__") = py::none();

  py::class_<Envelope, AbstractEnvelope, std::shared_ptr<Envelope>>(m, "Envelope");
}

}  // namespace divu
