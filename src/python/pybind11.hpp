#pragma once
// The one way the bindings include pybind11: aliases and the project's casters.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace divu {

// A numeric array argument, converted by numpy to element type T. None is
// refused (numpy would turn it into NaN) so that it is a TypeError.
template <class T>
struct ArrayArg {
  py::array_t<T, py::array::forcecast> array;
};

// Amplitudes for the real overload of align: any array-like that numpy does
// not see as complex. Complex input, whatever its dtype or container, is left
// to the complex overload instead of losing its imaginary parts.
struct RealAmplitudes {
  py::array_t<float, py::array::forcecast> array;
};

// Whether numpy would read obj as complex numbers.
bool is_complex_like(py::handle obj);

}  // namespace divu

namespace pybind11 {
namespace detail {

template <class T>
struct type_caster<divu::ArrayArg<T>> {
  using Array = py::array_t<T, py::array::forcecast>;
  PYBIND11_TYPE_CASTER(divu::ArrayArg<T>, handle_type_name<Array>::name);

  bool load(handle src, bool convert) {
    if (src.is_none()) return false;
    if (!convert && !Array::check_(src)) return false;
    auto arr = Array::ensure(src);
    if (!arr) {
      PyErr_Clear();
      return false;
    }
    value.array = std::move(arr);
    return true;
  }

  static handle cast(const divu::ArrayArg<T>& src, return_value_policy, handle) {
    return src.array.inc_ref();
  }
};

template <>
struct type_caster<divu::RealAmplitudes> {
  PYBIND11_TYPE_CASTER(divu::RealAmplitudes, const_name("numpy.ndarray[numpy.float32]"));

  bool load(handle src, bool convert) {
    using Array = py::array_t<float, py::array::forcecast>;
    if (!convert && !Array::check_(src)) return false;
    if (divu::is_complex_like(src)) return false;
    type_caster<divu::ArrayArg<float>> real;
    if (!real.load(src, convert)) return false;
    value.array = std::move(static_cast<divu::ArrayArg<float>&>(real).array);
    return true;
  }

  static handle cast(const divu::RealAmplitudes& src, return_value_policy, handle) {
    return src.array.inc_ref();
  }
};

}  // namespace detail
}  // namespace pybind11
