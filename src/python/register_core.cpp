/*
 * Exposes the wave cache and the two envelope base classes to Python, and turns Python's +, +=, *
 * and >> into calls of the C++ envelope operators. A caster first decides whether an overload
 * takes the operand, then the bound lambda unwraps it and calls the operator. Sums choose between
 * an envelope overload and a real-number one, while products have one overload and tell real from
 * complex inside scale. AbstractEnvelope has to be registered before the classes that name it as
 * their base.
 */
#include "composite/operators.hpp"
#include "core/envelope.hpp"
#include "core/wave_cache.hpp"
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
      // The factor is narrowed to single precision here, so a Python 0.1 reaches the product as
      // the nearest float.
      return divu::scale(env, static_cast<float>(s.re));
    case Scalar::complex:
      return divu::scale(env, std::complex<float>(static_cast<float>(s.re), static_cast<float>(s.im)));
    default:
      // This call raises and does not come back, so no return follows the switch.
      unsupported_operands("*", left, right);
  }
}
}  // namespace

void register_cache(py::module_& m) {
  py::class_<WaveCache, std::shared_ptr<WaveCache>>(
      m, "WaveCache",
      "Cache for waveforms. The same envelope might yield both real and complex "
      "wave data which will be cached separately.")
      .def(py::init([](const Param<double>& resolution) {
             return std::make_shared<WaveCache>(resolution.take("WaveCache", "resolution"));
           }),
           py::arg("resolution"))
      .def(
          "resolution", [](const CacheArg& wc) { return wc->resolution(); },
          "Get the resolution of the cache.")
      .def("__repr__", [](const CacheArg& wc) {
        // The cache's lock, taken without the interpreter lock.
        return without_gil([&] { return wc->to_string(); });
      });
}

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
            // Python rebinds the left-hand name to whatever this returns, so the sum must be
            // returned even though the operator works in place.
            return add_in_place(self, envelope_arg(other, "__iadd__", "other"));
          },
          py::is_operator())
      .def(
          "__mul__",
          [](py::object self, const ScalarOperand& x) {
            // self arrives as a Python object so that an error can name the operand as Python sees
            // it; the envelope is cast out of it for the product.
            return scale(self.cast<EnvPtr>(), x.value, self, x.value);
          },
          py::is_operator())
      .def(
          "__rmul__",
          [](py::object self, const ScalarOperand& x) {
            // Only the last two arguments swap: the product is the same, but an error shows x on
            // the left, as it was written.
            return scale(self.cast<EnvPtr>(), x.value, x.value, self);
          },
          py::is_operator())
      .def(
          "__rshift__",
          [](Self self, const RealOperand& x) { return shift(self, x.take("__rshift__", "dt")); },
          py::is_operator())
      .def("__repr__", [](Self self) { return self->to_string(); });

  // numpy arrays and scalars leave the arithmetic to the envelope's own
  // operators instead of building arrays of envelopes.
  envelope.attr("__array_ufunc__") = py::none();

  // No constructor is bound, so calling this class from Python raises a TypeError.
  py::class_<Envelope, AbstractEnvelope, std::shared_ptr<Envelope>>(m, "Envelope");
}

}  // namespace divu
