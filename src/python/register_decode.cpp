// decode_envelope, layout and decode_many: rendering from Python.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/decode.hpp"
#include "core/limits.hpp"
#include "ops/batch.hpp"
#include "python/arguments.hpp"
#include "python/numpy_bridge.hpp"
#include "python/out_array.hpp"
#include "python/params.hpp"
#include "python/pybind11.hpp"
#include "python/register.hpp"
#include "python/released.hpp"

namespace divu {

namespace {

using c64 = std::complex<float>;
using Window = std::optional<std::pair<double, double>>;

using Decoded = std::tuple<double, py::array>;
using OutArg = py::typing::Optional<py::array>;
using WindowsArg =
    py::typing::Optional<py::typing::Iterable<py::typing::Optional<py::typing::Tuple<double, double>>>>;
using OutsArg = py::typing::Optional<py::typing::Iterable<py::typing::Optional<py::array>>>;

// Takes over the samples in result, so the caller's DecodeResult is spent afterwards. It builds
// numpy objects, so the interpreter lock must be held; both callers run it after rendering has
// finished.
Decoded to_python(DecodeResult&& result) {
  auto& samples = result.second;
  // Both arms are wrapped in py::array so that the conditional has one type whichever buffer the
  // variant holds.
  py::array wave = samples.index() == 1 ? py::array(buffer_to_array(std::move(std::get<1>(samples))))
                                        : py::array(buffer_to_array(std::move(std::get<0>(samples))));
  return {result.first, std::move(wave)};
}

// Renders env (into `out` when given) without the interpreter lock.
DecodeResult decode_one(const EnvPtr& env, WaveCache& wc, const Window& window, const OutArray* out) {
  const double bounds[2] = {window ? window->first : 0.0, window ? window->second : 0.0};
  // The zeros above are only placeholders: a null w, not a 0 to 0 range, is what says that no
  // window was given.
  const double* w = window ? bounds : nullptr;
  if (!out) return w ? decode_envelope(env, wc, w[0], w[1]) : decode_envelope(env, wc);
  // The untyped data pointer is cast by the flag stored with the array, so target and sample type
  // are chosen together.
  const double t = out->complex ? decode_into(env, wc, w, static_cast<c64*>(out->data), out->size)
                                : decode_into(env, wc, w, static_cast<float*>(out->data), out->size);
  // The samples are already in the caller's array, so the variant stays empty and only the time
  // may be used from this result.
  return {t, SampleVariant()};
}

Decoded py_decode(const EnvPtr& env_arg, const CacheArg& wc, const Window& window, const py::object& out) {
  const EnvPtr& env = envelope_arg(env_arg, "decode_envelope");
  // The result becomes a numpy array only after rendering returns, because that step needs the
  // lock again.
  if (out.is_none()) return to_python(rendering([&] { return decode_one(env, *wc, window, nullptr); }));
  // The array is checked against the envelope's sample type before rendering starts, while Python
  // objects may still be touched.
  const OutArray target = out_array(out, env->is_complex(), "decode_envelope");
  const double t = rendering([&] { return decode_one(env, *wc, window, &target).first; });
  return {t, target.array};
}

// The Python exception for a C++ one, its message prefixed.
[[noreturn]] void raise_prefixed(const std::exception_ptr& error, const std::string& prefix) {
  // Sets the Python error first, then throws error_already_set, which picks up that pending error
  // and carries it to pybind11.
  auto raise = [&](PyObject* type, const char* what) {
    PyErr_SetString(type, (prefix + what).c_str());
    throw py::error_already_set();
  };
  // Handlers are tried in order, so derived types come before std::exception, which would
  // otherwise turn each of them into a RuntimeError.
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    // Already a Python exception: it goes on with its own type and message, without the prefix.
    throw;
  } catch (const std::bad_alloc& e) {
    raise(PyExc_MemoryError, e.what());
  } catch (const std::overflow_error& e) {
    raise(PyExc_OverflowError, e.what());
  } catch (const std::out_of_range& e) {
    raise(PyExc_IndexError, e.what());
  } catch (const std::invalid_argument& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::length_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::domain_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    raise(PyExc_RuntimeError, e.what());
  }
  raise(PyExc_RuntimeError, "unknown error");
}

// Works in three stages: read and check every argument under the lock, render without it, then
// report errors or build the Python results. No rendering starts if an argument is refused.
std::vector<Decoded> py_decode_many(const py::typing::Iterable<EnvPtr>& envelopes, const CacheArg& wc,
                                    const WindowsArg& windows, const py::typing::Optional<int>& threads,
                                    const OutsArg& outs) {
  const char* owner = "decode_many";
  std::vector<EnvPtr> envs;
  for (const py::handle item : envelopes) {
    EnvPtr env;
    // None does not throw here: pybind11 casts it to an empty pointer, which is left to
    // envelope_arg below.
    try {
      env = py::cast<EnvPtr>(item);
    } catch (const py::cast_error&) {
      throw py::type_error(std::string("decode_many parameter envelopes must hold envelopes, not ") +
                           Py_TYPE(item.ptr())->tp_name + ".");
    }
    envs.push_back(envelope_arg(env, owner, "envelopes"));
  }
  const std::size_t n = envs.size();
  // Turns any iterable, a generator included, into a list that can be indexed, and insists on one
  // entry per envelope: two windows for three envelopes raise ValueError.
  auto list_of = [&](const py::object& value, const char* param) {
    py::list items(value);
    if (items.size() != n) {
      throw py::value_error(std::string(owner) + " parameter " + param +
                            " must have one item per envelope (" + std::to_string(n) + "), not " +
                            std::to_string(items.size()) + ".");
    }
    return items;
  };

  std::vector<Window> bounds(n);
  if (!windows.is_none()) {
    const py::list items = list_of(windows, "windows");
    for (std::size_t i = 0; i < n; ++i) {
      // None leaves the optional empty, so this item is decoded without a window.
      if (items[i].is_none()) continue;
      const py::tuple pair = py::tuple(items[i]);
      if (pair.size() != 2)
        throw py::value_error("decode_many parameter windows must hold (start, end) pairs or None.");
      bounds[i] = std::make_pair(real_arg(pair[0], owner, "windows"), real_arg(pair[1], owner, "windows"));
    }
  }

  unsigned workers = usable_cores();
  if (!threads.is_none()) {
    // threads is bound as an optional object, so the Param<int> conversion is run by hand to read
    // it as a declared int parameter would be.
    py::detail::make_caster<Param<int>> caster;
    caster.load(threads, true);
    const int k = py::detail::cast_op<const Param<int>&>(caster).take(owner, "threads");
    // Must precede the cast to unsigned, which would turn -1 into a huge worker count.
    if (k < 1) throw py::value_error("decode_many parameter threads must be at least 1.");
    workers = static_cast<unsigned>(k);
  }

  std::vector<std::optional<OutArray>> targets(n);
  if (!outs.is_none()) {
    const py::list items = list_of(outs, "out");
    // Each entry is (begin, (end, item)), so sorting orders the arrays by start address and keeps
    // the item number for the message.
    std::vector<std::pair<const char*, std::pair<const char*, std::size_t>>> spans;
    for (std::size_t i = 0; i < n; ++i) {
      if (items[i].is_none()) continue;
      targets[i] =
          out_array(items[i], envs[i]->is_complex(), std::string(owner) + " item " + std::to_string(i) + ":");
      const auto* begin = static_cast<const char*>(targets[i]->data);
      const std::size_t bytes = targets[i]->size * (targets[i]->complex ? sizeof(c64) : sizeof(float));
      spans.push_back({begin, {begin + bytes, i}});
    }
    // Two arrays that share memory would be written by two threads at once.
    std::sort(spans.begin(), spans.end());
    // Once sorted, comparing neighbours is enough: if each span starts at or after the previous
    // end, no two overlap. Bytes 0-400 and 400-800 pass, while 0-400 and 396-796 are refused, as
    // is one non-empty array given twice.
    for (std::size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].first < spans[k - 1].second.first) {
        throw py::value_error(
            "decode_many parameter out must not hold arrays that share memory (items " +
            std::to_string(std::min(spans[k - 1].second.second, spans[k].second.second)) + " and " +
            std::to_string(std::max(spans[k - 1].second.second, spans[k].second.second)) + ").");
      }
    }
  }

  // One slot per item, sized beforehand, so workers write to separate elements and the order of
  // finishing does not matter.
  std::vector<DecodeResult> results(n);
  // Declared outside the block below so that the caught interrupt outlives it and is thrown with
  // the lock held again.
  std::optional<py::error_already_set> interrupted;
  std::vector<std::exception_ptr> errors;
  {
    // From here to the end of the block no Python object may be touched without taking the lock
    // back. The envelopes and arrays stay alive through envs and targets.
    py::gil_scoped_release release;
    errors = run_batch(
        n, workers,
        [&](std::size_t i) {
          results[i] = decode_one(envs[i], *wc, bounds[i], targets[i] ? &*targets[i] : nullptr);
        },
        [&, checked = std::chrono::steady_clock::now()]() mutable {
          // Ctrl-C stops the batch between items. The interpreter lock is
          // asked for once a millisecond at most: short items would
          // otherwise spend as long handing it over as rendering.
          const auto now = std::chrono::steady_clock::now();
          if (now - checked < std::chrono::milliseconds(1)) return true;
          // Set before waiting for the lock, so the wait itself counts towards the next
          // millisecond.
          checked = now;
          py::gil_scoped_acquire hold;
          if (PyErr_CheckSignals() == 0) return true;
          // Takes the pending Python error out of the interpreter while the lock is held;
          // returning false then asks the batch to stop.
          interrupted.emplace();
          return false;
        });
  }
  // An interrupt wins over item errors and discards all results, though arrays passed in out may
  // already have been written.
  if (interrupted) throw std::move(*interrupted);
  // Only the failure with the lowest index is raised: if items 2 and 5 failed, the caller hears of
  // item 2.
  for (std::size_t i = 0; i < n; ++i) {
    if (errors[i]) raise_prefixed(errors[i], "decode_many item " + std::to_string(i) + ": ");
  }
  std::vector<Decoded> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Such an item's result holds just the time, its variant being empty, so the caller's own
    // array is returned instead of going through to_python.
    if (targets[i]) {
      out.emplace_back(results[i].first, targets[i]->array);
    } else {
      out.push_back(to_python(std::move(results[i])));
    }
  }
  return out;
}

}  // namespace

// decode_envelope has two overloads, tried in this order. Since out is keyword-only, a call with
// start and end cannot match the first and falls to the second.
void register_decode(py::module_& m) {
  m.def(
      "decode_envelope",
      [](const EnvPtr& env, const CacheArg& wc, const OutArg& out) { return py_decode(env, wc, {}, out); },
      "Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy "
      "view of the internal buffer).\nStart and end are extracted from env.start() and env.end().",
      py::arg("env"), py::arg("wc"), py::kw_only(), py::arg("out") = py::none());
  m.def(
      "decode_envelope",
      [](const EnvPtr& env, const CacheArg& wc, const Param<double>& start, const Param<double>& end,
         const OutArg& out) {
        const Window window =
            std::make_pair(start.take("decode_envelope", "start"), end.take("decode_envelope", "end"));
        return py_decode(env, wc, window, out);
      },
      "Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy "
      "view of the internal buffer).",
      py::arg("env"), py::arg("wc"), py::arg("start"), py::arg("end"), py::kw_only(),
      py::arg("out") = py::none());
  m.def(
      "layout",
      [](const EnvPtr& env_arg, const CacheArg& wc, const py::typing::Optional<double>& start,
         const py::typing::Optional<double>& end) {
        const EnvPtr& env = envelope_arg(env_arg, "layout");
        if (start.is_none() != end.is_none()) {
          throw py::value_error("layout takes both start and end, or neither.");
        }
        double bounds[2] = {0.0, 0.0};
        if (!start.is_none()) {
          bounds[0] = real_arg(start, "layout", "start");
          bounds[1] = real_arg(end, "layout", "end");
        }
        // The bounds were converted to plain doubles above, so nothing needs converting once the
        // lock is released; a null pointer means no window.
        const Layout l = without_gil([&] { return layout(env, *wc, start.is_none() ? nullptr : bounds); });
        return std::make_tuple(l.t_first, l.n);
      },
      "The (t_first, n) a decode returns, without rendering: the time of the first sample and the "
      "number of samples, so that arrays for `out` can be made first.",
      py::arg("env"), py::arg("wc"), py::arg("start") = py::none(), py::arg("end") = py::none());
  m.def("decode_many", &py_decode_many,
        "Decodes a list of envelopes through one cache on a pool of native threads and returns the "
        "list of (start_time, wave) in order, each as decode_envelope gives it.",
        py::arg("envelopes"), py::arg("wc"), py::arg("windows") = py::none(), py::arg("threads") = py::none(),
        py::arg("out") = py::none());
}

}  // namespace divu
