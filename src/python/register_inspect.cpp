// What a user can read back from the objects: shape parameters, the parts of
// composites, the cache's contents, and the operators derived from * and +.
#include <complex>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix.hpp"
#include "python/params.hpp"
#include "python/register.hpp"
#include "shapes/custom.hpp"
#include "shapes/drag.hpp"
#include "shapes/flattop.hpp"
#include "shapes/gaussian.hpp"
#include "shapes/gaussian_x_power.hpp"
#include "shapes/power_sine_cosine.hpp"
#include "shapes/rect.hpp"
#include "shapes/ripple_rect.hpp"
#include "shapes/triangle.hpp"

namespace divu {
// Sample data for Custom given as a list, tuple or other non-array sequence of
// numbers; numpy arrays go to the constructor taking an array.
struct SequenceData {
  // Holds whatever numpy.asarray returned. It is a null object until the caster's load has
  // succeeded.
  py::object array;
};
}  // namespace divu

namespace pybind11 {
namespace detail {
// This specialisation has to come before the Custom constructor below that takes a SequenceData,
// because the compiler must see it before it instantiates that binding.
template <>
struct type_caster<divu::SequenceData> {
  // The macro declares the member named value that load fills, and sets the type name shown in
  // Python signatures.
  PYBIND11_TYPE_CASTER(divu::SequenceData, const_name("numpy.typing.ArrayLike"));

  bool load(handle src, bool convert) {
    // pybind11 first tries the overloads with convert off, then again with it on. Refusing the
    // first pass lets an exact match elsewhere win, and refusing arrays leaves them to the array
    // constructor.
    if (!convert || py::isinstance<py::array>(src)) return false;
    // Text and byte strings also count as sequences in Python, so without this line they would
    // reach numpy as data.
    if (PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr())) return false;
    // Objects that are not sequences still pass if they offer numpy's array protocol. A plain
    // number such as 5 has neither and is refused, where asarray would have made a
    // zero-dimensional array of it.
    if (!PySequence_Check(src.ptr()) && !hasattr(src, "__array__") && !hasattr(src, "__array_interface__")) {
      return false;
    }
    try {
      value.array = py::module_::import("numpy").attr("asarray")(src);
    } catch (py::error_already_set&) {
      // Catching the exception also clears the Python error, so a failed conversion counts as an
      // overload that does not match and pybind11 can go on to the next one.
      return false;
    }
    return true;
  }

  // A caster has to hand back a new reference, since src keeps its own.
  static handle cast(const divu::SequenceData& src, return_value_policy, handle) {
    return src.array.inc_ref();
  }
};
}  // namespace detail
}  // namespace pybind11

namespace divu {

namespace {

// The class object registered for T, to add members to it.
template <class T, class Base>
py::class_<T, Base, std::shared_ptr<T>> existing_class(py::module_& m, const char* name) {
  // Wraps the class found in the module instead of registering T again, which pybind11 refuses.
  // The name must be the one Python sees; if the class is not there yet, the lookup raises an
  // AttributeError.
  return py::class_<T, Base, std::shared_ptr<T>>(py::reinterpret_borrow<py::object>(m.attr(name)));
}

// Read-only properties named like the constructor's parameters, read from the
// fields of the C++ object.
template <class T, class Class, class... Members>
void add_fields(Class& cls, std::pair<const char*, Members>... fields) {
  (cls.def_property_readonly(
       fields.first, [member = fields.second](const std::shared_ptr<T>& self) { return (*self).*member; }),
   ...);
}

// Pairs a Python name with a pointer to member. Its type is deduced for each field, so one
// add_fields call can mix fields of different types. T cannot be deduced there and has to be
// written out by the caller.
template <class Member>
std::pair<const char*, Member> field(const char* name, Member member) {
  return {name, member};
}

template <class T, class Base>
void add_amp(py::class_<T, Base, std::shared_ptr<T>>& cls) {
  // Kept apart from add_fields because the value is converted to double on each read, where
  // add_fields returns a member in its stored type.
  cls.def_property_readonly("amp",
                            [](const std::shared_ptr<T>& self) { return static_cast<double>(self->amp); });
}

// The samples of a Custom as a read-only float64 or complex128 array.
py::array custom_data(const Custom& self) {
  py::array out;
  // The flag decides which of the two sample pointers is dereferenced. Either way the samples are
  // converted into a new array, so each read of data costs a full copy and shares no memory with
  // the envelope.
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
  // Without this an assignment to an element would succeed but change this copy alone, leaving the
  // envelope as it was.
  out.attr("flags").attr("writeable") = false;
  return out;
}

// The strings are the names in the module, so renaming a class where it is registered means
// changing it here too. The properties have no setters: from Python these fields can be read but
// not assigned.
void register_shape_fields(py::module_& m) {
  auto gaussian = existing_class<Gaussian, Envelope>(m, "Gaussian");
  add_fields<Gaussian>(gaussian, field("t0", &Gaussian::t0), field("w", &Gaussian::w));
  add_amp(gaussian);

  auto gdrag = existing_class<GaussianDRAG, Envelope>(m, "GaussianDRAG");
  auto cdrag = existing_class<CosineDRAG, Envelope>(m, "CosineDRAG");
  add_fields<GaussianDRAG>(gdrag, field("t0", &GaussianDRAG::t0), field("w", &GaussianDRAG::w),
                           field("coef", &GaussianDRAG::coef), field("df", &GaussianDRAG::df),
                           field("phase", &GaussianDRAG::phase));
  add_amp(gdrag);
  add_fields<CosineDRAG>(cdrag, field("t0", &CosineDRAG::t0), field("w", &CosineDRAG::w),
                         field("coef", &CosineDRAG::coef), field("df", &CosineDRAG::df),
                         field("phase", &CosineDRAG::phase));
  add_amp(cdrag);

  auto triangle = existing_class<Triangle, Envelope>(m, "Triangle");
  add_fields<Triangle>(triangle, field("t0", &Triangle::t0), field("tlen", &Triangle::tlen),
                       field("fall", &Triangle::fall));
  add_amp(triangle);

  auto rect = existing_class<Rect, Envelope>(m, "Rect");
  add_fields<Rect>(rect, field("t0", &Rect::t0), field("tlen", &Rect::tlen));
  add_amp(rect);

  auto flattop = existing_class<Flattop, Envelope>(m, "Flattop");
  add_fields<Flattop>(flattop, field("t0", &Flattop::t0), field("tlen", &Flattop::tlen),
                      field("w_left", &Flattop::w_left), field("w_right", &Flattop::w_right));
  add_amp(flattop);

  auto ripple = existing_class<RippleRect, Envelope>(m, "RippleRect");
  add_fields<RippleRect>(ripple, field("t0", &RippleRect::t0), field("tlen", &RippleRect::tlen),
                         field("w", &RippleRect::w), field("ripple0", &RippleRect::ripple0),
                         field("ripple1", &RippleRect::ripple1), field("ripple2", &RippleRect::ripple2),
                         field("ripple3", &RippleRect::ripple3));
  add_amp(ripple);

  auto psc = existing_class<PowerSineCosine, Envelope>(m, "PowerSineCosine");
  add_fields<PowerSineCosine>(psc, field("t0", &PowerSineCosine::t0), field("tlen", &PowerSineCosine::tlen),
                              field("m", &PowerSineCosine::m), field("n", &PowerSineCosine::n),
                              field("k", &PowerSineCosine::k), field("phase", &PowerSineCosine::phase));
  add_amp(psc);

  auto gxp = existing_class<GaussianXPower, Envelope>(m, "GaussianXPower");
  add_fields<GaussianXPower>(gxp, field("t0", &GaussianXPower::t0), field("w", &GaussianXPower::w),
                             field("m", &GaussianXPower::m));
  add_amp(gxp);

  auto custom = existing_class<Custom, Envelope>(m, "Custom");
  // The start parameter is what start() returns, as for every envelope; a
  // property of that name would hide the method.
  add_fields<Custom>(custom, field("dt", &Custom::dt));
  // The array form of the data goes through the array constructor, checks included.
  custom.def(py::init([](const Param<double>& start, const Param<double>& dt, const SequenceData& data) {
               const double t = start.take("Custom", "start");
               const double step = dt.take("Custom", "dt");
               // Calls the Python class again, this time with an array. The sequence caster
               // refuses arrays, so the call resolves to the array constructor and cannot come
               // back here. The new object then shares ownership of the Custom that call built.
               return py::type::of<Custom>()(t, step, data.array).cast<std::shared_ptr<Custom>>();
             }),
             "The same with data given as a sequence of numbers (a list or tuple), read by numpy.asarray.",
             py::arg("start"), py::arg("dt"), py::arg("data"));
  custom.def_property_readonly("data",
                               [](const std::shared_ptr<Custom>& self) { return custom_data(*self); });

  // MixExp and Custom get no amp property, unlike the other shapes here.
  auto mix_exp = existing_class<MixExp, Envelope>(m, "MixExp");
  add_fields<MixExp>(mix_exp, field("df", &MixExp::df), field("phase", &MixExp::phase),
                     field("dynamical", &MixExp::dynamical));
}

void register_composite_parts(py::module_& m) {
  auto sum = existing_class<EnvSum, AbstractEnvelope>(m, "EnvSum");
  sum.def("__len__", [](const std::shared_ptr<EnvSum>& self) { return self->child_count(); });
  // Follows Python's index rules. With 3 terms, -1 becomes 2, while -4 becomes -1 and raises an
  // IndexError. The count is cast to a signed type so that the comparisons work with negative
  // indices.
  sum.def("__getitem__", [](const std::shared_ptr<EnvSum>& self, py::ssize_t i) {
    const auto n = static_cast<py::ssize_t>(self->child_count());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw py::index_error("EnvSum index out of range");
    return self->child(static_cast<std::size_t>(i));
  });
  // A snapshot of the terms: `s += x` during the loop cannot disturb it.
  sum.def("__iter__", [](const std::shared_ptr<EnvSum>& self) {
    // By index, each term copied before Python runs: a `+=` that Python code
    // runs meanwhile may move the store, never the terms below this count.
    py::list terms;
    const std::size_t n = self->child_count();
    for (std::size_t i = 0; i < n; ++i) {
      EnvPtr term = self->child(i);
      terms.append(py::cast(term));
    }
    // The iterator holds its own reference to the list, so the snapshot lives on after terms goes
    // out of scope.
    return py::iterator(terms.attr("__iter__")());
  });
  // An envelope is true whatever its number of terms, as before sums had a length.
  sum.def("__bool__", [](const std::shared_ptr<EnvSum>&) { return true; });

  // The env property here and on the product and mix classes gives the wrapped envelope, so Python
  // code can descend through nested composites one level at a time.
  auto shift = existing_class<EnvShift, AbstractEnvelope>(m, "EnvShift");
  shift.def_property_readonly("env", [](const std::shared_ptr<EnvShift>& self) { return self->env; });
  shift.def_property_readonly("shift", [](const std::shared_ptr<EnvShift>& self) { return self->shift; });

  auto real_prod = existing_class<RealEnvProd, AbstractEnvelope>(m, "RealEnvProd");
  real_prod.def_property_readonly("env", [](const std::shared_ptr<RealEnvProd>& self) { return self->env; });
  real_prod.def_property_readonly(
      "factor", [](const std::shared_ptr<RealEnvProd>& self) { return static_cast<double>(self->factor); });
  // The name in the module is spelled differently from the C++ type and must stay as registered.
  // The factor is widened to double precision when read.
  auto complex_prod = existing_class<ComplexEnvProd, AbstractEnvelope>(m, "COMPLEXEnvProd");
  complex_prod.def_property_readonly("env",
                                     [](const std::shared_ptr<ComplexEnvProd>& self) { return self->env; });
  complex_prod.def_property_readonly("factor", [](const std::shared_ptr<ComplexEnvProd>& self) {
    return std::complex<double>(self->factor);
  });

  // The mixing parameters are not fields of EnvMix itself but of the MixExp it points to, so these
  // three properties read through mix_exp.
  auto env_mix = existing_class<EnvMix, AbstractEnvelope>(m, "EnvMix");
  env_mix.def_property_readonly("env", [](const std::shared_ptr<EnvMix>& self) { return self->env; });
  env_mix.def_property_readonly("df", [](const std::shared_ptr<EnvMix>& self) { return self->mix_exp->df; });
  env_mix.def_property_readonly("phase",
                                [](const std::shared_ptr<EnvMix>& self) { return self->mix_exp->phase; });
  env_mix.def_property_readonly("dynamical",
                                [](const std::shared_ptr<EnvMix>& self) { return self->mix_exp->dynamical; });
}

}  // namespace

// Has to run after the shape and composite classes are in the module, because both helpers look
// them up by name and only add members to them.
void register_inspect(py::module_& m) {
  register_shape_fields(m);
  register_composite_parts(m);
}

}  // namespace divu
