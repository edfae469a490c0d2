#pragma once
#include <array>
#include <memory>
#include <tuple>
#include <utility>

#include "core/envelope.hpp"
#include "python/params.hpp"
#include "python/pickling.hpp"
#include "python/pybind11.hpp"

namespace divu {

template <class Shape>
using ShapeClass = py::class_<Shape, Envelope, std::shared_ptr<Shape>>;

// The constructor of Shape from typed parameters: each is taken under its
// name, from the left, so that a refusal names the shape and the parameter.
template <class Shape, class... Args, std::size_t... I>
auto shape_factory(const char* owner, std::array<const char*, sizeof...(Args)> names,
                   std::index_sequence<I...>) {
  return [owner, names](const Param<Args>&... args) {
    // A braced list evaluates its elements in order.
    std::tuple<Args...> values{args.take(owner, names[I])...};
    return std::apply([](const Args&... v) { return std::make_shared<Shape>(v...); }, values);
  };
}

// The protocol every shape class shares: one constructor with named required
// arguments, pickling, then the class docstring.
template <class Shape, class... Args, class... Names>
ShapeClass<Shape> register_shape(py::module_& m, const char* name, const char* class_doc,
                                 const char* init_doc, Names... arg_names) {
  static_assert(sizeof...(Args) == sizeof...(Names), "one name per constructor argument");
  ShapeClass<Shape> cls(m, name);
  cls.def(py::init(shape_factory<Shape, Args...>(name, {arg_names...}, std::index_sequence_for<Args...>{})),
          init_doc, py::arg(arg_names)...);
  add_pickling<Shape>(cls, name);
  cls.attr("__doc__") = class_doc;
  return cls;
}

}  // namespace divu
