#pragma once
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/envelope.hpp"
#include "core/field.hpp"
#include "python/params.hpp"
#include "python/pickling.hpp"
#include "python/pybind11.hpp"

namespace divu {

template <class Shape>
using ShapeClass = py::class_<Shape, Envelope, std::shared_ptr<Shape>>;

// A field's value as Python shows it: the amplitude, held as a float32, as
// the double it converts to exactly.
template <class M>
auto field_value(const M& value) {
  if constexpr (std::is_same<M, float>::value) {
    return static_cast<double>(value);
  } else {
    return value;
  }
}

namespace detail_shape {

template <class S, std::size_t I>
using FieldType = typename std::tuple_element_t<I, decltype(S::fields())>::Value;

// The constructor: each argument typed by its field and taken under its name,
// from the left, so that a refusal names the shape and the parameter.
template <class S, std::size_t... I>
void def_init(ShapeClass<S>& cls, std::index_sequence<I...>) {
  constexpr auto fields = S::fields();
  cls.def(py::init([](const Param<FieldType<S, I>>&... args) {
            constexpr auto names = S::fields();
            // A braced list evaluates its elements in order.
            typename FieldValues<decltype(S::fields())>::type values{
                args.take(S::NAME, std::get<I>(names).name)...};
            return S::make(values);
          }),
          S::INIT_DOC, py::arg(std::get<I>(fields).name)...);
}

}  // namespace detail_shape

// A shape's whole Python class, from its field list: the constructor with its
// keyword names, a read-only property per field, params() (the constructor's
// arguments by name, so that type(g)(**g.params()) makes g again), pickling
// and the class docstring.
template <class S>
void register_shape(py::module_& m) {
  ShapeClass<S> cls(m, S::NAME);
  detail_shape::def_init(cls, std::make_index_sequence<S::field_count()>{});
  for_each_field(S::fields(), [&](const auto& f) {
    cls.def_property_readonly(
        f.name, [member = f.member](const std::shared_ptr<S>& self) { return field_value((*self).*member); });
  });
  cls.def(
      "params",
      [](const std::shared_ptr<S>& self) {
        py::dict out;
        for_each_field(S::fields(), [&](const auto& f) { out[f.name] = field_value((*self).*f.member); });
        return out;
      },
      "The constructor's arguments by name: type(env)(**env.params()) makes the same envelope.");
  add_pickling<S>(cls, S::NAME);
  cls.attr("__doc__") = S::DOC;
}

}  // namespace divu
