#include <cstring>

#include "python/numpy_bridge.hpp"
#include "python/register.hpp"
#include "python/shape_class.hpp"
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

namespace {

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

}  // namespace

void register_shapes(py::module_& m) {
  register_shape<Gaussian, double, double, float>(
      m, "Gaussian", "Gaussian envelope.",
      "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is the "
      "amplitude.",
      "t0", "w", "amp");
  register_shape<GaussianDRAG, double, double, float, double, double, double>(
      m, "GaussianDRAG", "Gaussian envelope shaped with DRAG.",
      "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is the "
      "amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * GaussinDeriv(t0, w, amp)] "
      "* exp(i * (-2* pi * df * t + phase))",
      "t0", "w", "amp", "coef", "df", "phase");
  register_shape<CosineDRAG, double, double, float, double, double, double>(
      m, "CosineDRAG", "Cosine envelope shaped with DRAG.",
      "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is the "
      "amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, amp)] * "
      "exp(i * (-2* pi * df * t + phase))",
      "t0", "w", "amp", "coef", "df", "phase");
  register_shape<Triangle, double, double, float, bool>(
      m, "Triangle", "Triangle envelope.",
      "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the amplitude and "
      "fall indicates whether the Triangle is falling or rising.",
      "t0", "tlen", "amp", "fall");
  register_shape<Rect, double, double, float>(
      m, "Rect", "Rectangle envelope.",
      "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the amplitude.", "t0",
      "tlen", "amp");
  register_shape<Flattop, double, double, double, double, float>(
      m, "Flattop", "Rectangular envelope convolved with Gaussian kernel.",
      "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
      "amplitude.\nw_left(w_right) is the width of Gaussian kernel to convolve the left(right) edge "
      "of Rect.",
      "t0", "tlen", "w_left", "w_right", "amp");
  register_shape<RippleRect, double, double, float, double, double, double, double, double>(
      m, "RippleRect", "Rectangular envelope with ripples convolved with Gaussian kernel.",
      "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
      "amplitude.\nripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.\nw is the "
      "width of Gaussian kernel to convolve the Rect.",
      "t0", "tlen", "amp", "w", "ripple0", "ripple1", "ripple2", "ripple3");
  register_shape<PowerSineCosine, double, double, float, int, int, double, double>(
      m, "PowerSineCosine", "Envelope with sin and cos power functions.",
      "Parameters:\nt0 is the start, tlen is the duration, amp is the amplitude.\nMathmatical "
      "formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)",
      "t0", "tlen", "amp", "m", "n", "k", "phase");
  register_shape<GaussianXPower, double, double, float, int>(
      m, "GaussianXPower", "Gaussian envelope multiplied by x^m.",
      "Parameters:\nt0 is the center, w is the width at half maximum, amp is the "
      "amplitude.\nMathmatical formula: Gaussian(t0, w) * x^m",
      "t0", "w", "amp", "m");

  ShapeClass<Custom> custom(m, "Custom");
  custom.def(py::init(&make_custom),
             "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt is "
             "the sample interval of the input data, and data is a 1-D numeric array "
             "(float32/float64/complex64/complex128 and other integer or boolean dtypes are "
             "accepted via promotion).",
             py::arg("start"), py::arg("dt"), py::arg("data"));
  add_pickling<Custom>(custom, "Custom");
  custom.attr("__doc__") = "Custom envelope from arbitrary waveform data.";
}

}  // namespace divu
