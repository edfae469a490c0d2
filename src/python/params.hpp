#pragma once
// Typed parameters. A binding declares each number or array parameter as one
// of the wrappers below; its caster reads what Python passed without losing
// any part of it, and take() hands the value over, or raises an error naming
// the owner and the parameter ("Gaussian parameter amp must be a real number,
// not complex."). Casters cannot know the parameter they read, hence the two
// steps.
//
// A caster that returns false makes pybind11 try the next overload, and an
// operator return NotImplemented. So Param claims every argument only where
// no overload is chosen by it; RealOperand (the number beside an envelope
// overload) and the arrays leave what is no number at all, None included, to
// the other overloads, and keep the rest, complex numbers too, for take() to
// refuse.
#include <complex>
#include <type_traits>

#include "python/pybind11.hpp"

namespace divu {

// Why an argument cannot be used as its parameter.
enum class Refusal {
  none,
  not_real,        // no number at all for a real parameter
  complex_number,  // a complex scalar for a real parameter
  complex_values,  // complex elements for an array of reals
  not_boolean,     // a boolean parameter given anything but a boolean, 0 or 1
  not_integer,     // an integer parameter given a non-integral or non-numeric value
  integer_range,   // an integer beyond the parameter's C++ type
  text,            // strings or bytes where an array of numbers is expected
  masked,          // a numpy masked array, whose mask would be ignored
  not_one_dimensional,
};

// Raises the TypeError (ValueError for a shape) of the refusal; `given` is
// the name of the argument's type, for the messages that show it.
[[noreturn]] void refuse(Refusal why, const char* owner, const char* param, const char* given = "");

// A scalar parameter of C++ type T: double or float (real numbers), bool or int.
template <class T>
struct Param {
  T value{};
  Refusal refusal = Refusal::none;
  const char* given = "";  // the argument's type name, kept alive by the call

  T take(const char* owner, const char* param) const {
    if (refusal != Refusal::none) refuse(refusal, owner, param, given);
    return value;
  }
};

// The number operand of an operator that also takes envelopes.
struct RealOperand : Param<double> {};

// Readers shared by the casters; a refusal of none means the value is read.
// Real numbers go through pybind11's own reading once they are known to be
// neither complex nor text.
bool is_complex_number(py::handle src);
bool is_text(py::handle src);
Refusal read_bool(py::handle src, bool& out);
Refusal read_int(py::handle src, int& out);

// What an array argument holds, before numpy converts it.
struct ArrayContent {
  bool readable = true;  // numpy can make an array of it
  bool masked = false;
  bool text = false;
  bool complex = false;
  int ndim = 0;

  Refusal refusal(bool complex_allowed) const;
};

ArrayContent inspect_array(py::handle src);

// A numeric array parameter, converted by numpy to element type T. None is
// refused (numpy would turn it into NaN) so that it is a TypeError.
template <class T>
struct ArrayArg {
  py::array_t<T, py::array::forcecast> array;
  Refusal refusal = Refusal::none;

  const py::array_t<T, py::array::forcecast>& take(const char* owner, const char* param) const {
    if (refusal != Refusal::none) refuse(refusal, owner, param);
    return array;
  }
};

// Amplitudes for the real overload of align: any array-like that numpy does
// not see as complex. Complex input, whatever its dtype or container, is left
// to the complex overload instead of losing its imaginary parts.
struct RealAmplitudes : ArrayArg<float> {};

}  // namespace divu

namespace pybind11 {
namespace detail {

// A real number: complex numbers are kept to be refused, and so is anything
// else when ClaimAll (in the pass of pybind11 that allows conversions).
template <class T, class Wrapper, bool ClaimAll>
struct real_param_caster {
  PYBIND11_TYPE_CASTER(Wrapper, make_caster<double>::name);

  bool load(handle src, bool convert) {
    if (!src) return false;
    if (divu::is_complex_number(src)) {
      value.refusal = divu::Refusal::complex_number;
      return true;
    }
    make_caster<double> real;
    if (!divu::is_text(src) && real.load(src, convert)) {
      value.value = static_cast<T>(cast_op<double>(real));
      return true;
    }
    if (!ClaimAll || !convert) return false;
    value.refusal = divu::Refusal::not_real;
    value.given = Py_TYPE(src.ptr())->tp_name;
    return true;
  }

  static handle cast(const Wrapper& src, return_value_policy, handle) {
    return PyFloat_FromDouble(static_cast<double>(src.value));
  }
};

template <>
struct type_caster<divu::Param<double>> : real_param_caster<double, divu::Param<double>, true> {};
template <>
struct type_caster<divu::Param<float>> : real_param_caster<float, divu::Param<float>, true> {};
template <>
struct type_caster<divu::RealOperand> : real_param_caster<double, divu::RealOperand, false> {};

template <>
struct type_caster<divu::Param<bool>> {
  PYBIND11_TYPE_CASTER(divu::Param<bool>, const_name("bool"));

  bool load(handle src, bool) {
    if (!src) return false;
    value.refusal = divu::read_bool(src, value.value);
    return true;
  }

  static handle cast(const divu::Param<bool>& src, return_value_policy, handle) {
    return handle(src.value ? Py_True : Py_False).inc_ref();
  }
};

template <>
struct type_caster<divu::Param<int>> {
  PYBIND11_TYPE_CASTER(divu::Param<int>, const_name("typing.SupportsIndex"));

  bool load(handle src, bool) {
    if (!src) return false;
    value.refusal = divu::read_int(src, value.value);
    value.given = Py_TYPE(src.ptr())->tp_name;
    return true;
  }

  static handle cast(const divu::Param<int>& src, return_value_policy, handle) {
    return PyLong_FromLong(src.value);
  }
};

// Arrays: numpy reads the argument as it always did; what it would read
// wrongly (text, masks, complex parts of reals, extra dimensions) is kept as
// a refusal instead.
template <class T, class Wrapper = divu::ArrayArg<T>>
struct array_param_caster {
  using Array = py::array_t<T, py::array::forcecast>;
  static constexpr bool complex_elements = !std::is_arithmetic<T>::value;
  PYBIND11_TYPE_CASTER(Wrapper, handle_type_name<Array>::name);

  bool load(handle src, bool convert) { return load_array(src, convert, true); }

  // complex_to_refusal false: complex input is not this parameter's at all.
  bool load_array(handle src, bool convert, bool complex_to_refusal) {
    if (!src || src.is_none()) return false;
    if (!convert && !Array::check_(src)) return false;
    const divu::ArrayContent content = divu::inspect_array(src);
    if (!content.readable) return false;
    if (content.complex && !complex_elements && !complex_to_refusal) return false;
    value.refusal = content.refusal(complex_elements);
    if (value.refusal != divu::Refusal::none) return true;
    auto arr = Array::ensure(src);
    if (!arr) {
      PyErr_Clear();
      return false;
    }
    value.array = std::move(arr);
    return true;
  }

  static handle cast(const Wrapper& src, return_value_policy, handle) { return src.array.inc_ref(); }
};

template <class T>
struct type_caster<divu::ArrayArg<T>> : array_param_caster<T> {};

template <>
struct type_caster<divu::RealAmplitudes> : array_param_caster<float, divu::RealAmplitudes> {
  // The displayed type the stubs know this overload by.
  static constexpr auto name = const_name("numpy.ndarray[numpy.float32]");

  bool load(handle src, bool convert) { return load_array(src, convert, false); }
};

}  // namespace detail
}  // namespace pybind11
