// to_dac: samples as the int16 codes of a digital-to-analogue converter.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ops/dac.hpp"
#include "python/dac_scale_arg.hpp"
#include "python/params.hpp"
#include "python/pybind11.hpp"
#include "python/register.hpp"
#include "python/released.hpp"

namespace divu {

// DAC codes handed to and from Python: typed for the signatures as int16
// arrays, read as any object so that nothing is converted on the way in.
struct Int16Array {
  py::object array;
};
// Holds whatever the caller passed as out, None included; dac_output does the checking.
struct Int16Out {
  py::object array;
};

}  // namespace divu

namespace pybind11 {
namespace detail {

// For results only: load refuses every argument, and cast adds the reference that Python receives,
// since the struct drops its own when it is destroyed.
template <>
struct type_caster<divu::Int16Array> {
  PYBIND11_TYPE_CASTER(divu::Int16Array, const_name("numpy.typing.NDArray[numpy.int16]"));
  bool load(handle, bool) { return false; }
  static handle cast(const divu::Int16Array& src, return_value_policy, handle) { return src.array.inc_ref(); }
};

// Accepts any object, so that an unsuitable out reaches dac_output and gets an error naming the
// parameter, instead of pybind11's general message about incompatible arguments.
template <>
struct type_caster<divu::Int16Out> {
  PYBIND11_TYPE_CASTER(divu::Int16Out, const_name("numpy.typing.NDArray[numpy.int16] | None"));
  bool load(handle src, bool) {
    if (!src) return false;
    value.array = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const divu::Int16Out& src, return_value_policy, handle) { return src.array.inc_ref(); }
};

}  // namespace detail
}  // namespace pybind11

namespace divu {

namespace {

// The wave's samples as parts of float32 or float64 (complex ones are
// interleaved I and Q), C-contiguous.
struct DacInput {
  // Keeps the samples alive while raw pointers into them are used without the interpreter lock.
  py::array array;
  bool complex = false;
  bool wide = false;
  std::size_t samples = 0;
};

// Accepts four dtypes by kind and item size, and refuses the rest instead of converting them.
DacInput dac_input(const py::array& wave) {
  const char kind = wave.dtype().kind();
  const auto item = wave.dtype().itemsize();
  DacInput in;
  if ((kind == 'f' && (item == 4 || item == 8)) || (kind == 'c' && (item == 8 || item == 16))) {
    in.complex = kind == 'c';
    // The item size of a complex dtype covers both parts, so 8 bytes mean float64 when real but
    // two float32 when complex; only 16 is wide there.
    in.wide = item == (in.complex ? 16 : 8);
  } else {
    throw py::type_error(
        "to_dac parameter wave must hold float32 or complex64 samples (or float64, complex128), not " +
        std::string(py::str(wave.dtype())) + ".");
  }
  if (wave.ndim() != 1)
    throw py::value_error("to_dac parameter wave must be a 1-D array, not " + std::to_string(wave.ndim()) +
                          "-D.");
  // A strided wave such as w[::2] is copied here into adjacent samples, because the conversion
  // walks a plain pointer; a wave that is already contiguous is used as it is.
  in.array = py::array::ensure(wave, py::array::c_style);
  if (!in.array) throw py::error_already_set();
  // Counts complex samples once: 5 complex samples give 5 here and 10 parts later.
  in.samples = static_cast<std::size_t>(in.array.size());
  return in;
}

// Written like a Python tuple: 5 samples give "(5,)" when real and "(5, 2)" when complex.
std::string shape_text(std::size_t n, bool complex) {
  return "(" + std::to_string(n) + (complex ? ", 2)" : ",)");
}

// The codes' array: a new one, or `out` checked to fit before anything is
// converted.
py::array dac_output(const py::object& out, const DacInput& in) {
  const std::size_t parts = in.complex ? 2 : 1;
  if (out.is_none()) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(in.samples)};
    if (in.complex) shape.push_back(2);
    // The new array's contents are uninitialised until the conversion fills them.
    return py::array(py::dtype::of<std::int16_t>(), shape);
  }
  const std::string what = "to_dac parameter out";
  if (!py::isinstance<py::array>(out))
    throw py::type_error(what + " must be a numpy array, not " + Py_TYPE(out.ptr())->tp_name + ".");
  py::array a = py::reinterpret_borrow<py::array>(out);
  // A dtype mismatch is an error and not a conversion, since the codes would then go into a copy
  // and the caller's array would stay unchanged.
  if (!a.dtype().equal(py::dtype::of<std::int16_t>()))
    throw py::value_error(what + " must be an int16 array, not " + std::string(py::str(a.dtype())) + ".");
  const bool fits =
      in.complex ? (a.ndim() == 2 && a.shape(0) == static_cast<py::ssize_t>(in.samples) && a.shape(1) == 2)
                 : (a.ndim() == 1 && a.shape(0) == static_cast<py::ssize_t>(in.samples));
  if (!fits) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(a.shape(d));
    shape += a.ndim() == 1 ? ",)" : ")";
    throw py::value_error(what + " must have shape " + shape_text(in.samples, in.complex) + " (the wave is " +
                          (in.complex ? "complex" : "real") + "), not " + shape + ".");
  }
  // Codes are written as one flat run, so gaps between rows or elements would put them in the
  // wrong places.
  if (!(a.flags() & py::array::c_style)) throw py::value_error(what + " must be C-contiguous.");
  if (!a.writeable()) throw py::value_error(what + " must be writeable.");
  // The codes are written as the samples are read.
  const auto* o = static_cast<const char*>(a.data());
  const auto* w = static_cast<const char*>(in.array.data());
  const std::size_t ob = in.samples * parts * sizeof(std::int16_t);
  const std::size_t wb = static_cast<std::size_t>(in.array.nbytes());
  // Two half-open byte ranges overlap when each starts before the other ends. Four float32 samples
  // take 16 bytes, so an out starting at w + 16 passes and one at w + 8 does not. Empty arrays are
  // exempt. The test uses in.array and not wave, so a wave that had to be copied no longer
  // conflicts with out.
  if (ob && wb && o < w + wb && w < o + ob) throw py::value_error(what + " must not share memory with wave.");
  return a;
}

Int16Array py_to_dac(const py::array& wave, const Param<double>& full_scale, const Param<int>& bits,
                     const std::string& clip, const Int16Out& out_arg) {
  const char* owner = "to_dac";
  // Scale, clip, wave and out are checked in this order, all before a code is written.
  const DacScale scale = dac_scale_arg(full_scale, bits, owner);
  const bool saturate = clip == "saturate";
  if (!saturate && clip != "raise") {
    throw py::value_error("to_dac parameter clip must be 'raise' or 'saturate', not " +
                          std::string(py::repr(py::str(clip))) + ".");
  }
  const DacInput in = dac_input(wave);
  py::array out = dac_output(out_arg.array, in);
  const std::size_t parts = in.complex ? 2 : 1;
  const std::size_t n = in.samples * parts;
  // Both pointers are fetched while the interpreter lock is held; in and out own the arrays until
  // the function returns.
  auto* codes = static_cast<std::int16_t*>(out.mutable_data());
  const void* data = in.array.data();
  // One pass converts and reports faults together, so an out array passed by the caller is not
  // restored if an error is raised below.
  const auto scan = without_gil([&] {
    return in.wide ? dac_codes(static_cast<const double*>(data), n, scale, codes)
                   : dac_codes(static_cast<const float*>(data), n, scale, codes);
  });
  if (!scan.nan && !scan.beyond) return {std::move(out)};
  // Rare: the samples are read again to find and count the faults.
  const DacFaults f = without_gil([&] {
    // n counts parts, but the indices that come back are used on the 1-D wave, so parts is passed
    // too: part 7 of a complex wave belongs to sample 3.
    return in.wide ? dac_faults(static_cast<const double*>(data), n, parts, scale)
                   : dac_faults(static_cast<const float*>(data), n, parts, scale);
  });
  // NaN is refused in both clip modes, and before samples beyond full scale are considered;
  // SIZE_MAX means none was found.
  if (f.first_nan != SIZE_MAX) {
    throw py::value_error("to_dac parameter wave holds NaN (the first at index " +
                          std::to_string(f.first_nan) + "), which has no code.");
  }
  const py::object fs = py::float_(scale.full_scale);
  if (!saturate) {
    // Read through numpy so that the message shows the whole sample, both parts of a complex one
    // included.
    const py::object value = in.array.attr("__getitem__")(py::int_(f.first_beyond));
    throw py::value_error(
        std::string(py::str("to_dac: {} samples lie beyond full scale {} (the first at index "
                            "{}: {}); pass clip='saturate' to saturate them.")
                        .format(f.beyond, fs, f.first_beyond, value)));
  }
  const std::string message =
      py::str("to_dac saturated {} samples beyond full scale {}.").format(f.beyond, fs);
  // A non-zero result means the caller's warning filter turned the warning into an exception,
  // which must be passed on instead of returning the codes.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
  return {std::move(out)};
}

}  // namespace

void register_dac(py::module_& m) {
  // With bits 16 and full scale 1.0, a sample of 0.5 scales to 16383.5 and rounds to the even code
  // 16384. out can only be given by keyword.
  m.def("to_dac", &py_to_dac,
        "The samples as the codes of a DAC of `bits` bits, right-aligned in int16: round-half-to-even of "
        "x / full_scale * (2**(bits-1) - 1), computed in float64; shape (n,) for a real wave, (n, 2) with I "
        "and "
        "Q for a complex one.",
        py::arg("wave"), py::arg("full_scale"), py::arg("bits") = 16, py::arg("clip") = "raise",
        py::kw_only(), py::arg("out") = py::none());
}

}  // namespace divu
