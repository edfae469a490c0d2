#pragma once
// An array the caller gives a render to fill (`out`).
#include <complex>
#include <string>

#include "python/pybind11.hpp"

namespace divu {

// An array the caller gives to be filled: its data, checked for everything
// but its size (the render checks that before writing anything).
struct OutArray {
  py::array array;
  void* data = nullptr;
  std::size_t size = 0;
  bool complex = false;
};

inline OutArray out_array(py::handle value, bool complex, const std::string& owner) {
  const std::string what = owner + " parameter out";
  if (!py::isinstance<py::array>(value)) {
    throw py::type_error(what + " must be a numpy array, not " + Py_TYPE(value.ptr())->tp_name + ".");
  }
  py::array a = py::reinterpret_borrow<py::array>(value);
  const py::dtype want = complex ? py::dtype::of<std::complex<float>>() : py::dtype::of<float>();
  if (!a.dtype().equal(want)) {
    throw py::value_error(what + " must be a " + (complex ? "complex64" : "float32") +
                          " array (the envelope is " + (complex ? "complex" : "real") + "), not " +
                          std::string(py::str(a.dtype())) + ".");
  }
  if (a.ndim() != 1)
    throw py::value_error(what + " must be a 1-D array, not " + std::to_string(a.ndim()) + "-D.");
  if (!(a.flags() & py::array::c_style)) throw py::value_error(what + " must be C-contiguous.");
  if (!a.writeable()) throw py::value_error(what + " must be writeable.");
  OutArray out;
  out.data = a.mutable_data();
  out.size = static_cast<std::size_t>(a.size());
  out.complex = complex;
  out.array = std::move(a);
  return out;
}

}  // namespace divu
