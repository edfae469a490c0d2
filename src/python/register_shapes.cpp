// Every shape class: those made from a field list, one line of the shape
// list each, and Custom, whose data is an array.
#include <complex>
#include <cstring>
#include <type_traits>

#include "persist/registry.hpp"
#include "python/numpy_bridge.hpp"
#include "python/params.hpp"
#include "python/register.hpp"
#include "python/shape_class.hpp"
#include "shapes/custom.hpp"
#include "shapes/shape_list.hpp"

namespace divu {
// Sample data for Custom given as a list, tuple or other non-array sequence of
// numbers; numpy arrays go to the constructor taking an array.
struct SequenceData {
  py::object array;
};
}  // namespace divu

namespace pybind11 {
namespace detail {
template <>
struct type_caster<divu::SequenceData> {
  PYBIND11_TYPE_CASTER(divu::SequenceData, const_name("numpy.typing.ArrayLike"));

  bool load(handle src, bool convert) {
    if (!convert || py::isinstance<py::array>(src)) return false;
    if (PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr())) return false;
    if (!PySequence_Check(src.ptr()) && !hasattr(src, "__array__") && !hasattr(src, "__array_interface__")) {
      return false;
    }
    try {
      value.array = py::module_::import("numpy").attr("asarray")(src);
    } catch (py::error_already_set&) {
      return false;
    }
    return true;
  }

  static handle cast(const divu::SequenceData& src, return_value_policy, handle) {
    return src.array.inc_ref();
  }
};
}  // namespace detail
}  // namespace pybind11

namespace divu {

namespace {

// The samples of a Custom as a read-only float64 or complex128 array.
py::array custom_data(const Custom& self) {
  py::array out;
  if (self.complex_valued) {
    const auto& src = *self.complex_data;
    py::array_t<std::complex<double>> arr(static_cast<py::ssize_t>(src.size()));
    auto* dst = arr.mutable_data();
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = std::complex<double>(src[i]);
    out = arr;
  } else {
    const auto& src = *self.real_data;
    py::array_t<double> arr(static_cast<py::ssize_t>(src.size()));
    auto* dst = arr.mutable_data();
    for (std::size_t i = 0; i < src.size(); ++i) dst[i] = static_cast<double>(src[i]);
    out = arr;
  }
  out.attr("flags").attr("writeable") = false;
  return out;
}

template <class Target, class Source>
std::shared_ptr<std::vector<Target>> convert_samples(const py::array& data) {
  // The converting constructor keeps numpy's error (for example a cast
  // overflow turned into an exception by a warnings filter) for Python.
  py::array_t<Source, py::array::forcecast> arr(data);
  check_c_contiguous(arr);
  const auto n = static_cast<std::size_t>(arr.size());
  auto out = std::make_shared<std::vector<Target>>(n);
  // An array of the target element type is used as given, and numpy allows
  // it to sit at an unaligned address (a view into a byte buffer), so its
  // elements are read as bytes rather than through a typed pointer.
  const auto* src = static_cast<const unsigned char*>(static_cast<const py::array&>(arr).data());
  if constexpr (std::is_same<Target, Source>::value) {
    std::memcpy(out->data(), src, n * sizeof(Target));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      Source value;
      std::memcpy(&value, src + i * sizeof(Source), sizeof(Source));
      (*out)[i] = Target(value);
    }
  }
  return out;
}

constexpr const char* NOT_NUMERIC = "Custom envelope data must be a numeric 1-D array.";

std::shared_ptr<Custom> make_custom(const Param<double>& start_arg, const Param<double>& dt_arg,
                                    const py::array& data) {
  const double start = start_arg.take("Custom", "start");
  const double dt = dt_arg.take("Custom", "dt");
  if (data.ndim() != 1) throw std::runtime_error("Custom envelope data must be a 1-D array.");
  if (data.size() == 0) throw std::runtime_error("Custom envelope data must not be empty.");
  if (!(dt > 0)) throw std::runtime_error("Custom envelope dt must be positive.");
  const py::dtype type = data.dtype();
  const char kind = type.kind();
  using c64 = std::complex<float>;
  using c128 = std::complex<double>;
  if (type.equal(py::dtype::of<float>())) {
    return std::make_shared<Custom>(start, dt, convert_samples<float, float>(data));
  }
  if (kind == 'f' || kind == 'b' || kind == 'i' || kind == 'u') {
    return std::make_shared<Custom>(start, dt, convert_samples<float, double>(data));
  }
  if (type.equal(py::dtype::of<c64>())) {
    return std::make_shared<Custom>(start, dt, convert_samples<c64, c64>(data));
  }
  if (kind == 'c') return std::make_shared<Custom>(start, dt, convert_samples<c64, c128>(data));
  // Text is never read as numbers: a wrong type, as strings are for every numeric parameter.
  if (inspect_array(data).text) throw py::type_error(NOT_NUMERIC);
  throw std::runtime_error(NOT_NUMERIC);
}

// The field list of a shape as Python data, for the private listing.
template <class S>
py::list field_listing() {
  static const char* const CHECKS[] = {"none", "finite", "keyed", "extent", "power", "amplitude"};
  py::list out;
  for_each_field(S::fields(), [&](const auto& f) {
    using M = typename std::decay_t<decltype(f)>::Value;
    py::dict d;
    d["name"] = f.name;
    d["type"] = std::is_same<M, bool>::value ? "bool" : std::is_same<M, int>::value ? "int" : "float";
    d["check"] = CHECKS[static_cast<int>(f.check)];
    d["quantum"] = f.quantum;
    d["key"] = f.key_slot < 0 ? py::object(py::none()) : py::object(py::int_(f.key_slot));
    d["meaning"] = f.meaning;
    d["example"] = py::cast(static_cast<M>(f.example));
    out.append(d);
  });
  return out;
}

void register_custom(py::module_& m);

}  // namespace

void register_shapes(py::module_& m) {
  py::dict fields_by_name;
  Shapes::each([&](auto* shape) {
    using S = std::remove_pointer_t<decltype(shape)>;
    register_shape<S>(m);
    fields_by_name[S::NAME] = field_listing<S>();
  });
  register_custom(m);
  // Every kind byte in use, with the field list of the shapes that have one:
  // tests build their tables of kinds from it.
  m.def("_kinds", [fields_by_name]() {
    py::list out;
    for (const auto& [byte, name] : registered_kinds()) {
      py::dict d;
      d["name"] = name;
      d["byte"] = byte;
      d["fields"] = fields_by_name.contains(name) ? fields_by_name[name.c_str()] : py::object(py::none());
      out.append(d);
    }
    return out;
  });
}

namespace {

void register_custom(py::module_& m) {
  ShapeClass<Custom> custom(m, "Custom");
  custom.def(py::init(&make_custom),
             "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt is "
             "the sample interval of the input data, and data is a 1-D numeric array "
             "(float32/float64/complex64/complex128 and other integer or boolean dtypes are "
             "accepted via promotion).",
             py::arg("start"), py::arg("dt"), py::arg("data"));
  // The array form of the data goes through the array constructor, checks included.
  custom.def(py::init([](const Param<double>& start, const Param<double>& dt, const SequenceData& data) {
               const double t = start.take("Custom", "start");
               const double step = dt.take("Custom", "dt");
               return py::type::of<Custom>()(t, step, data.array).cast<std::shared_ptr<Custom>>();
             }),
             "The same with data given as a sequence of numbers (a list or tuple), read by numpy.asarray.",
             py::arg("start"), py::arg("dt"), py::arg("data"));
  // The start parameter is what start() returns, as for every envelope; a
  // property of that name would hide the method.
  custom.def_property_readonly("dt", [](const std::shared_ptr<Custom>& self) { return self->dt; });
  custom.def_property_readonly("data",
                               [](const std::shared_ptr<Custom>& self) { return custom_data(*self); });
  custom.def(
      "params",
      [](const std::shared_ptr<Custom>& self) {
        py::dict out;
        out["start"] = self->start_time;
        out["dt"] = self->dt;
        out["data"] = custom_data(*self);
        return out;
      },
      "The constructor's arguments by name: type(env)(**env.params()) makes the same envelope.");
  add_pickling<Custom>(custom, "Custom");
  custom.attr("__doc__") = "Custom envelope from arbitrary waveform data.";
}

}  // namespace

}  // namespace divu
