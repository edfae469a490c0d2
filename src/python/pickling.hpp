#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "core/abstract_envelope.hpp"
#include "persist/serialization.hpp"
#include "python/pybind11.hpp"
#include "python/released.hpp"

namespace divu {

// The root of a restored graph as the class being unpickled, or a clear error.
template <class T>
std::shared_ptr<T> safe_dynamic_cast(EnvPtr root, const char* expected) {
  auto cast = root ? std::dynamic_pointer_cast<T>(root) : nullptr;
  if (!cast) throw std::runtime_error(std::string("Pickle deserialization failed: expected ") + expected);
  return cast;
}

inline py::bytes state_bytes(const EnvPtr& env) {
  auto data = reading_graph([&] { return serialization(env); });
  return py::bytes(data->data(), data->size());
}

inline EnvPtr restore_graph(const py::bytes& state) {
  char* buffer = nullptr;
  py::ssize_t length = 0;
  if (PyBytes_AsStringAndSize(state.ptr(), &buffer, &length) != 0) throw py::error_already_set();
  const std::string data(buffer, static_cast<std::size_t>(length));
  // A new graph: nothing another thread could be changing is read.
  return without_gil([&] { return deserialization(data); });
}

// The pickle state of every envelope class is its graph's serialized form.
template <class T, class Class>
void add_pickling(Class& cls, const char* expected) {
  cls.def(py::pickle(
      [](const std::shared_ptr<T>& self) { return state_bytes(self); },
      [expected](const py::bytes& state) { return safe_dynamic_cast<T>(restore_graph(state), expected); }));
}

}  // namespace divu
