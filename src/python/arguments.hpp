#pragma once
#include "core/abstract_envelope.hpp"
#include "python/pybind11.hpp"

namespace divu {

// The binding layer lets None through as an empty pointer; refuse it here.
inline const EnvPtr& envelope_arg(const EnvPtr& env, const char* function, const char* arg = "env") {
  if (!env) {
    throw py::type_error(std::string(function) + "(): argument '" + arg + "' must be an envelope, not None");
  }
  return env;
}

// A WaveCache whose __init__ never ran is refused before it is read.
template <class Cache>
Cache& cache_arg(Cache& wc) {
  if (!wc.constructed()) throw py::type_error("WaveCache is not initialised: call WaveCache(resolution).");
  return wc;
}

}  // namespace divu
