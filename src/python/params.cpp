/*
 * Decides whether a Python object may serve as a number, boolean, integer or array, before a
 * conversion could quietly parse a string or drop an imaginary part. The readers and the array
 * check report an unsuitable value as a Refusal, and refuse turns that into the Python exception
 * naming the owner and parameter. The text and complex tests underlie the rest: both look through
 * 0-d object arrays to the element inside, and inspect_array applies them to the elements of
 * object arrays.
 */
#include "python/params.hpp"

#include <climits>
#include <string>

namespace divu {

namespace {

// The Python types the readers test against, looked up once.
struct NumberTypes {
  py::object generic, complexfloating, bool_, complex_abc, real_abc;
};

// An import can release the GIL, so an ordinary function static could deadlock against another
// thread waiting on its initialisation. This storage avoids that and never destroys the held
// objects, which would be unsafe after the interpreter has shut down.
const NumberTypes& number_types() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<NumberTypes> storage;
  return storage
      .call_once_and_store_result([] {
        const auto numpy = py::module_::import("numpy");
        const auto numbers = py::module_::import("numbers");
        return NumberTypes{numpy.attr("generic"), numpy.attr("complexfloating"), numpy.attr("bool_"),
                           numbers.attr("Complex"), numbers.attr("Real")};
      })
      .get_stored();
}

// numpy.ma is imported on first need only: no masked array exists before.
bool is_masked(py::handle array) {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
  const auto& masked =
      storage.call_once_and_store_result([] { return py::module_::import("numpy.ma").attr("MaskedArray"); })
          .get_stored();
  return py::isinstance(array, masked);
}

// Also true for subclasses, so bool and numpy's float64 take this quick path.
bool is_plain_number(PyObject* o) { return PyFloat_Check(o) || PyLong_Check(o); }

bool is_array(py::handle src) { return py::isinstance<py::array>(src); }

// The borrow does not check the type: call this only after is_array.
char kind_of(py::handle array) { return py::reinterpret_borrow<py::array>(array).dtype().kind(); }

// The one element of a 0-d array (numpy reads an object array through it).
py::object item_of_scalar_array(py::handle array) {
  const auto arr = py::reinterpret_borrow<py::array>(array);
  // None is neither text nor complex, so for arrays with dimensions both callers answer false
  // without looking at the elements.
  if (arr.ndim() != 0) return py::none();
  return arr.attr("item")();
}

}  // namespace

bool is_text(py::handle src) {
  PyObject* o = src.ptr();
  if (is_plain_number(o)) return false;
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) return true;
  if (!is_array(src)) return false;
  const char kind = kind_of(src);
  if (kind == 'U' || kind == 'S') return true;
  // float() of a 0-d object array converts its element, parsing a string.
  return kind == 'O' && is_text(item_of_scalar_array(src));
}

bool is_complex_number(py::handle src) {
  PyObject* o = src.ptr();
  if (is_plain_number(o)) return false;
  if (PyComplex_Check(o)) return true;  // numpy's complex128 is a Python complex
  if (is_array(src)) {
    const char kind = kind_of(src);
    return kind == 'c' || (kind == 'O' && is_complex_number(item_of_scalar_array(src)));
  }
  const NumberTypes& types = number_types();
  // numpy scalars are settled by numpy's own hierarchy; complex64 is caught here, since unlike
  // complex128 it does not derive from Python's complex.
  if (py::isinstance(src, types.generic)) return py::isinstance(src, types.complexfloating);
  // numbers.Real derives from numbers.Complex, so a Fraction passes the first test and needs the
  // second to count as real.
  return py::isinstance(src, types.complex_abc) && !py::isinstance(src, types.real_abc);
}

Refusal read_bool(py::handle src, bool& out) {
  PyObject* o = src.ptr();
  if (o == Py_True || o == Py_False) {
    out = o == Py_True;
    return Refusal::none;
  }
  // numpy booleans, as scalars or 0-d arrays.
  const bool numpy_bool = is_array(src)
                              ? kind_of(src) == 'b' && py::reinterpret_borrow<py::array>(src).ndim() == 0
                              : py::isinstance(src, number_types().bool_);
  if (numpy_bool) {
    const int truth = PyObject_IsTrue(o);
    if (truth < 0) throw py::error_already_set();
    out = truth != 0;
    return Refusal::none;
  }
  // Integers go through read_int, so 1 is accepted while 1.0 and 2 are not. An integer out of
  // range is also reported as not_boolean.
  int value = 0;
  if (is_text(src) || read_int(src, value) != Refusal::none || (value != 0 && value != 1)) {
    return Refusal::not_boolean;
  }
  out = value == 1;
  return Refusal::none;
}

Refusal read_int(py::handle src, int& out) {
  PyObject* o = src.ptr();
  // What operator.index takes: integers of any kind, never a float or a string.
  if (PyFloat_Check(o) || is_text(src) || !PyIndex_Check(o)) return Refusal::not_integer;
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  // Having an index slot is not enough: every numpy array has one, but the call fails for a float
  // array. The pending Python error must be cleared, because the failure is reported through the
  // return value.
  if (!index) {
    PyErr_Clear();
    return Refusal::not_integer;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // -1 is both a valid result and the error signal, so only a pending exception tells them apart.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  // 2**70 sets overflow, while 2**40 fits a long long and is caught by the INT_MAX comparison.
  if (overflow != 0 || value < INT_MIN || value > INT_MAX) return Refusal::integer_range;
  out = static_cast<int>(value);
  return Refusal::none;
}

// Only gathers facts about the object; refusal() later decides which of them matter. Masked arrays
// and bytearrays return early, before ndim is set.
ArrayContent inspect_array(py::handle src) {
  ArrayContent content;
  py::array arr;
  if (is_array(src)) {
    // Only a subclass of ndarray can be masked.
    if (Py_TYPE(src.ptr()) != py::detail::npy_api::get().PyArray_Type_ && is_masked(src)) {
      content.masked = true;
      return content;
    }
    arr = py::reinterpret_borrow<py::array>(src);
  } else {
    // numpy would read a bytearray through its buffer as uint8 numbers, so the dtype test below
    // would not see it as text.
    if (PyByteArray_Check(src.ptr())) {
      content.text = true;
      return content;
    }
    try {
      arr = py::module_::import("numpy").attr("asarray")(src);
    } catch (py::error_already_set&) {
      // A failed conversion, such as one of a ragged list, is recorded instead of thrown.
      // refusal() does not consult this flag, so callers have to test it themselves.
      content.readable = false;
      return content;
    }
  }
  content.ndim = static_cast<int>(arr.ndim());
  switch (arr.dtype().kind()) {
    case 'U':
    case 'S':
      content.text = true;
      break;
    case 'c':
      content.complex = true;
      break;
    case 'O':
      // numpy converts each element on its own: a string would be parsed, a
      // numpy complex cut to its real part.
      for (const py::handle element : arr.attr("ravel")()) {
        if (is_text(element)) {
          content.text = true;  // refused whatever else is there
          break;
        }
        if (is_complex_number(element)) {
          // The scan goes on after a complex element, because a string further along takes
          // precedence in refusal().
          content.complex = true;
        }
      }
      break;
    default:
      break;
  }
  return content;
}

// The order picks the message when several apply: a 2-D complex array gives complex_values if
// complex is not allowed, otherwise not_one_dimensional. A 0-d array passes the dimension test.
Refusal ArrayContent::refusal(bool complex_allowed) const {
  if (masked) return Refusal::masked;
  if (text) return Refusal::text;
  if (complex && !complex_allowed) return Refusal::complex_values;
  if (ndim > 1) return Refusal::not_one_dimensional;
  return Refusal::none;
}

// Never returns: even Refusal::none falls out of the switch to the final throw. The given text is
// used only for not_real and not_integer. A wrong dimension raises ValueError, the other reasons
// TypeError.
void refuse(Refusal why, const char* owner, const char* param, const char* given) {
  const std::string who = std::string(owner) + " parameter " + param + " ";
  switch (why) {
    case Refusal::not_real:
      throw py::type_error(who + "must be a real number, not " + given + ".");
    case Refusal::complex_number:
      throw py::type_error(who + "must be a real number, not complex.");
    case Refusal::complex_values:
      throw py::type_error(who + "must hold real numbers, not complex ones.");
    case Refusal::not_boolean:
      throw py::type_error(who + "must be a boolean: True, False, 0 or 1.");
    case Refusal::not_integer:
      throw py::type_error(who + "must be an integer, not " + given + ".");
    case Refusal::integer_range:
      throw py::type_error(who + "must be an integer from " + std::to_string(INT_MIN) + " to " +
                           std::to_string(INT_MAX) + ".");
    case Refusal::text:
      throw py::type_error(who + "must hold numbers, not strings or bytes.");
    case Refusal::masked:
      throw py::type_error(who +
                           "must not be a masked array: fill it (numpy.ma.filled) or compress it "
                           "(.compressed()) first.");
    case Refusal::not_one_dimensional:
      throw py::value_error(who + "must be a 1-D array.");
    case Refusal::none:
      break;
  }
  throw py::type_error(who + "is not usable.");
}

}  // namespace divu
