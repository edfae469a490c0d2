#include "core/decode.hpp"

#include <cmath>
#include <stdexcept>

#include "core/render.hpp"

namespace divu {

namespace {

// Count of whole intervals in a time difference, refused when it is not a
// sensible number of samples.
std::size_t interval_count(double span, double r, const char* what) {
  const double x = span / r;
  if (!std::isfinite(x) || std::fabs(x) > 9.0e18) {
    throw std::runtime_error(std::string("Window ") + what + " is out of range.");
  }
  const long long k = std::llround(x);
  return k < 0 ? 0 : static_cast<std::size_t>(k);
}

}  // namespace

WindowLayout window_layout(double wave_start, std::size_t n, double start, double end, const WaveCache& wc) {
  const double r = wc.resolution_value;
  const double Q = static_cast<double>(wc.resolution_quanta);
  if (!std::isfinite(start)) throw std::runtime_error("Window start is not finite.");
  if (!std::isfinite(end)) throw std::runtime_error("Window end is not finite.");
  const double wave_end = (static_cast<double>(n) - 1) * r + wave_start;

  const double start_quanta = std::round(start / TIME_QUANTUM);
  const double end_quanta = std::round(end / TIME_QUANTUM);
  // On a grid of whole quanta the bounds are counted in grid intervals;
  // otherwise they are the times given, resolved to the quantum.
  const double s = wc.whole_quanta ? start_quanta / Q * r : start_quanta * TIME_QUANTUM;
  const double e = wc.whole_quanta ? (end_quanta / Q - 1) * r : end_quanta * TIME_QUANTUM - r;

  std::size_t pad_front = 0, cut_front = 0, pad_back = 0, cut_back = 0;
  if (wave_start > s) {
    pad_front = interval_count(wave_start - s, r, "start");
  } else if (s > wave_end) {
    throw std::runtime_error("Input start > env.end()!");
  } else {
    cut_front = interval_count(s - wave_start, r, "start");
  }
  if (e > wave_end) {
    pad_back = interval_count(e - wave_end, r, "end");
  } else if (wave_start > e) {
    throw std::runtime_error("Input end < env.start()!");
  } else {
    cut_back = interval_count(wave_end - e, r, "end");
  }

  // A window whose end lies before its start keeps none of the wave.
  const std::size_t kept = (cut_front + cut_back >= n) ? 0 : n - cut_front - cut_back;
  if (cut_front > n) cut_front = n;
  const std::size_t total = pad_front + kept + pad_back;
  if (total < kept || total - kept < pad_front) {
    throw SampleAllocationError("Window needs more samples than this machine can hold.");
  }
  // The time of the first sample is a grid time. A start on the grid keeps
  // its own value; any other start reports the grid point where the samples
  // begin.
  const bool on_grid = wc.whole_quanta && std::fmod(start_quanta, Q) == 0;
  double first = s;
  if (!on_grid) {
    const double k =
        std::round(wave_start / r) + static_cast<double>(cut_front) - static_cast<double>(pad_front);
    first = k * r;
  }
  return {pad_front, cut_front, kept, pad_back, first};
}

template <typename T>
double tailor_env_wave(const double& wave_start, std::shared_ptr<std::vector<T>>& wave, double start,
                       double end, WaveCache& wc) {
  // The layout is worked out before the vector is touched, so that an error
  // leaves it as it was and nothing outside it is ever addressed.
  const WindowLayout w = window_layout(wave_start, wave->size(), start, end, wc);
  if (w.pad_front == 0 && w.pad_back == 0) {
    wave->erase(wave->begin(), wave->begin() + static_cast<std::ptrdiff_t>(w.cut_front));
    wave->resize(w.kept);
    return w.start;
  }
  auto out = make_samples<T>(w.total());
  std::copy(wave->begin() + static_cast<std::ptrdiff_t>(w.cut_front),
            wave->begin() + static_cast<std::ptrdiff_t>(w.cut_front + w.kept),
            out->begin() + static_cast<std::ptrdiff_t>(w.pad_front));
  wave = std::move(out);
  return w.start;
}

template double tailor_env_wave<float>(const double&, std::shared_ptr<std::vector<float>>&, double, double,
                                       WaveCache&);
template double tailor_env_wave<std::complex<float>>(const double&,
                                                     std::shared_ptr<std::vector<std::complex<float>>>&,
                                                     double, double, WaveCache&);

DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc) {
  require_envelope(env, "decode_envelope");
  if (env->is_complex()) {
    auto [samples, t0] = render_samples<std::complex<float>>(*env, wc);
    return {t0, SampleVariant(std::move(samples))};
  }
  auto [samples, t0] = render_samples<float>(*env, wc);
  return {t0, SampleVariant(std::move(samples))};
}

DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end) {
  require_envelope(env, "decode_envelope");
  if (env->is_complex()) {
    auto [samples, t1] = render_window<std::complex<float>>(*env, wc, start, end);
    return {t1, SampleVariant(std::move(samples))};
  }
  auto [samples, t1] = render_window<float>(*env, wc, start, end);
  return {t1, SampleVariant(std::move(samples))};
}

}  // namespace divu
