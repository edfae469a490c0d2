#pragma once
#include "core/abstract_envelope.hpp"
#include "python/pybind11.hpp"

namespace divu {

// The binding layer lets None through as an empty pointer; refuse it here.
inline const EnvPtr& envelope_arg(const EnvPtr& env, const char* function, const char* arg = "env") {
  if (!env) {
    throw py::type_error(std::string(function) + "(): argument '" + arg +
                         "' must be an envelope, not None");
  }
  return env;
}

}  // namespace divu
