/*
 * Binds the free functions that turn one envelope into something else: bytes and back, aligned or
 * split envelopes, and envelopes mixed with a carrier or a sweep. Each binding that takes an
 * envelope passes it through envelope_arg first, then unpacks its other arguments under the
 * function and parameter name, so that errors can say which one was wrong. Only then does it call
 * the C++ operation. Calls that may walk the envelope graph are wrapped in reading_graph, and
 * arrays are turned into vectors before that.
 */
#include "composite/env_chirp.hpp"
#include "composite/mix.hpp"
#include "core/decode.hpp"
#include "ops/align.hpp"
#include "ops/split.hpp"
#include "persist/serialization.hpp"
#include "python/arguments.hpp"
#include "python/numpy_bridge.hpp"
#include "python/params.hpp"
#include "python/pickling.hpp"
#include "python/register.hpp"
#include "python/released.hpp"

namespace divu {

namespace {

using DoubleArray = ArrayArg<double>;
using ComplexArray = ArrayArg<std::complex<float>>;

}  // namespace

void register_persist(py::module_& m) {
  m.def(
      "serialization",
      [](std::shared_ptr<AbstractEnvelope>& env) { return state_bytes(envelope_arg(env, "serialization")); },
      "Serializes the envelope to support pickle.dumps.", py::arg("env"));
  m.def(
      "deserialization", [](py::bytes& serialized) { return restore_graph(serialized); },
      "Serializes the envelope to support pickle.loads.", py::arg("serialized"));
}

// The three align overloads differ in their amplitudes: none, real or complex. pybind11 tries them
// in the order they are registered, so the real form has to stay ahead of the complex one to be
// considered first.
void register_ops(py::module_& m) {
  m.def(
      "align",
      [](std::shared_ptr<AbstractEnvelope>& env, DoubleArray& dt) {
        // Called for its check alone; the result is not needed because env itself is used below.
        // It comes before the arrays are unpacked, so a bad envelope is reported first.
        envelope_arg(env, "align");
        auto shifts = array_to_vector(dt.take("align", "dt"));
        // The shifts were turned into a vector outside the lambda, so the work under reading_graph
        // deals with C++ values only. The vector is not used again and can be moved into align.
        return reading_graph([&] { return align(env, std::move(shifts)); });
      },
      "FAST aligning the envelope to the given time shifts.", py::arg("env"), py::arg("dt"));
  m.def(
      "align",
      [](std::shared_ptr<AbstractEnvelope>& env, DoubleArray& dt, RealAmplitudes& amp) {
        envelope_arg(env, "align");
        auto shifts = array_to_vector(dt.take("align", "dt"));
        auto amps = array_to_vector(amp.take("align", "amp"));
        return reading_graph([&] { return align<float>(env, std::move(shifts), std::move(amps)); });
      },
      "FAST aligning the envelope to the given time shifts and real amplitudes.", py::arg("env"),
      py::arg("dt"), py::arg("amp"));
  m.def(
      "align",
      [](std::shared_ptr<AbstractEnvelope>& env, DoubleArray& dt, ComplexArray& amp) {
        envelope_arg(env, "align");
        auto shifts = array_to_vector(dt.take("align", "dt"));
        auto amps = array_to_vector(amp.take("align", "amp"));
        // The element type is spelled out to select the complex version of align, matching the
        // vector built from amp.
        return reading_graph(
            [&] { return align<std::complex<float>>(env, std::move(shifts), std::move(amps)); });
      },
      "FAST aligning the envelope to the given time shifts and complex amplitudes.", py::arg("env"),
      py::arg("dt"), py::arg("amp"));
  m.def(
      "split",
      [](std::shared_ptr<AbstractEnvelope>& env, DoubleArray& starts, DoubleArray& ends) {
        envelope_arg(env, "split");
        auto s = array_to_vector(starts.take("split", "starts"));
        auto e = array_to_vector(ends.take("split", "ends"));
        // split returns a handle to its list, so the envelopes are put into a plain vector while
        // still under reading_graph, and that vector is what gets converted for Python.
        return reading_graph([&] { return std::vector<EnvPtr>(*split(env, s, e)); });
      },
      "Split env according to starts and ends.\nThe provided starts and ends must be pre-sorted and "
      "have the same length.",
      py::arg("env"), py::arg("starts"), py::arg("ends"));
}

void register_mixing(py::module_& m) {
  m.def(
      "mix",
      [](std::shared_ptr<AbstractEnvelope>& env, const Param<double>& df, const Param<double>& phase,
         const Param<bool>& dynamical) {
        // The values are taken one by one into locals because C++ does not fix the order in which
        // call arguments are evaluated. This way a bad df is reported before a bad phase, and
        // dynamical comes last.
        const EnvPtr& e = envelope_arg(env, "mix");
        const double f = df.take("mix", "df");
        const double p = phase.take("mix", "phase");
        return mix(e, f, p, dynamical.take("mix", "dynamical"));
      },
      "FAST mixing the envelope by the given df and phase.\ndynamical=True means phase keeps 0 at "
      "t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False means phase keeps 0 at "
      "t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).",
      py::arg("env"), py::arg("df"), py::arg("phase"), py::arg("dynamical"));
  m.def(
      "chirp",
      [](std::shared_ptr<AbstractEnvelope>& env, const Param<double>& f0, const Param<double>& f1,
         const Param<double>& phase) {
        const EnvPtr& e = envelope_arg(env, "chirp");
        const double a = f0.take("chirp", "f0");
        const double b = f1.take("chirp", "f1");
        const double p = phase.take("chirp", "phase");
        // The span of a sum is a walk over its terms.
        return reading_graph([&] { return chirp(e, a, b, p); });
      },
      "Multiplies the envelope by a linear frequency sweep from f0 at its start to f1 at its end.\n"
      "env * exp(i * (-2 * pi * (f0 * tau + (f1 - f0) * tau**2 / (2 * T)) + phase)), tau = t - "
      "env.start(), T = env.duration(); the sweep moves with later shifts.",
      py::arg("env"), py::arg("f0"), py::arg("f1"), py::arg("phase"));
}

}  // namespace divu
