#pragma once
// The registry of the shapes made from a field list: the reader of the
// serialized form and the Python module both take their shapes from this
// list, so a new shape is its own file pair, its kind byte and one line here.
#include "shapes/drag.hpp"
#include "shapes/flattop.hpp"
#include "shapes/gaussian.hpp"
#include "shapes/gaussian_x_power.hpp"
#include "shapes/power_sine_cosine.hpp"
#include "shapes/rect.hpp"
#include "shapes/ripple_rect.hpp"
#include "shapes/triangle.hpp"

namespace divu {

template <class... S>
struct ShapeList {
  // Calls f(tag) once per shape, in the order of the list, with a value of
  // type S* (null) that names the shape.
  template <class F>
  static void each(F&& f) {
    (f(static_cast<S*>(nullptr)), ...);
  }
};

using Shapes = ShapeList<Gaussian, GaussianDRAG, CosineDRAG, Triangle, Rect, Flattop, RippleRect,
                         PowerSineCosine, GaussianXPower>;

}  // namespace divu
