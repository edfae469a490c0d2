#pragma once
#include <memory>

#include "core/envelope.hpp"
#include "python/pickling.hpp"
#include "python/pybind11.hpp"

namespace divu {

template <class Shape>
using ShapeClass = py::class_<Shape, Envelope, std::shared_ptr<Shape>>;

// The protocol every shape class shares: one constructor with named required
// arguments, pickling, then the class docstring.
template <class Shape, class... Args, class... Names>
ShapeClass<Shape> register_shape(py::module_& m, const char* name, const char* class_doc,
                                 const char* init_doc, Names... arg_names) {
  static_assert(sizeof...(Args) == sizeof...(Names), "one name per constructor argument");
  ShapeClass<Shape> cls(m, name);
  cls.def(py::init<Args...>(), init_doc, py::arg(arg_names)...);
  add_pickling<Shape>(cls, name);
  cls.attr("__doc__") = class_doc;
  return cls;
}

}  // namespace divu
