#include "core/decode.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/numbers.hpp"
#include "core/render.hpp"

namespace divu {

namespace {

// The index of the first grid point at or after a window bound, the bound
// resolved to the time quantum and placed like a pulse's start: a window
// (a, b) holds the grid points t with a <= t < b, so that adjacent windows
// tile. Beyond the range of the quanta (about 9.2e13 time units, where a
// double no longer resolves a quantum) the index is bound / r rounded up.
double first_index_at_or_after(double bound, const WaveCache& wc, const char* what) {
  if (!std::isfinite(bound)) throw std::runtime_error(std::string("Window ") + what + " is not finite.");
  const double q = bound / TIME_QUANTUM;
  if (!(std::fabs(q) < 9.2e18)) return std::ceil(bound / wc.resolution_value);
  const WaveCache::GridPoint p = wc.place(round_to_nearest(q));
  return static_cast<double>(p.offset_quanta > 0 ? p.index + 1 : p.index);
}

long long whole_index(double index, const char* what) {
  if (!(std::fabs(index) < 9.2e18))
    throw std::runtime_error(std::string("Window ") + what + " is out of range.");
  return static_cast<long long>(index);
}

}  // namespace

WindowLayout window_layout(double wave_start, std::size_t n, double start, double end, const WaveCache& wc) {
  using wide = __int128;
  const double a_index = first_index_at_or_after(start, wc, "start");
  const double b_index = first_index_at_or_after(end, wc, "end");
  // The wave's first sample lies on the grid.
  const long long first = round_to_nearest(wave_start / wc.resolution_value);
  const wide w0 = first;
  const wide w1 = w0 + static_cast<wide>(n);  // one past the last sample
  if (a_index >= static_cast<double>(w1)) throw std::runtime_error("Input start > env.end()!");
  if (b_index <= static_cast<double>(w0)) throw std::runtime_error("Input end < env.start()!");
  const wide a = whole_index(a_index, "start");
  const wide b = whole_index(b_index, "end");

  // A window whose end lies at or before its start holds no sample.
  const wide count = b > a ? b - a : 0;
  if (count > (wide{1} << 62)) {
    throw SampleAllocationError("Window needs more samples than this machine can hold.");
  }
  const wide lo = std::max(a, w0), hi = std::min(b, w1);
  const wide kept = hi > lo ? hi - lo : 0;
  const wide pad_front = std::min(count, std::max<wide>(0, w0 - a));
  const wide cut_front = std::min(static_cast<wide>(n), std::max<wide>(0, a - w0));
  const wide pad_back = count - pad_front - kept;
  return {static_cast<std::size_t>(pad_front), static_cast<std::size_t>(cut_front),
          static_cast<std::size_t>(kept), static_cast<std::size_t>(pad_back),
          wc.grid_time(static_cast<long long>(a))};
}

template <typename T>
double tailor_env_wave(const double& wave_start, SamplesPtr<T>& wave, double start, double end,
                       WaveCache& wc) {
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

template double tailor_env_wave<float>(const double&, SamplesPtr<float>&, double, double, WaveCache&);
template double tailor_env_wave<std::complex<float>>(const double&, SamplesPtr<std::complex<float>>&, double,
                                                     double, WaveCache&);

namespace {

template <class T>
DecodeResult decode_owned(const EnvPtr& env, WaveCache& wc, const double* window) {
  Destination<T> dest;
  const double t =
      window ? render_window<T>(*env, wc, window[0], window[1], dest) : render_samples<T>(*env, wc, dest);
  return {t, SampleVariant(std::move(dest.owned))};
}

}  // namespace

DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc) {
  require_envelope(env, "decode_envelope");
  if (env->is_complex()) return decode_owned<std::complex<float>>(env, wc, nullptr);
  return decode_owned<float>(env, wc, nullptr);
}

DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end) {
  require_envelope(env, "decode_envelope");
  const double window[2] = {start, end};
  if (env->is_complex()) return decode_owned<std::complex<float>>(env, wc, window);
  return decode_owned<float>(env, wc, window);
}

template <class T>
double decode_into(const EnvPtr& env, WaveCache& wc, const double* window, T* out, std::size_t n) {
  require_envelope(env, "decode_envelope");
  Destination<T> dest;
  dest.given = out;
  dest.given_size = n;
  return window ? render_window<T>(*env, wc, window[0], window[1], dest) : render_samples<T>(*env, wc, dest);
}

template double decode_into<float>(const EnvPtr&, WaveCache&, const double*, float*, std::size_t);
template double decode_into<std::complex<float>>(const EnvPtr&, WaveCache&, const double*,
                                                 std::complex<float>*, std::size_t);

Layout layout(const EnvPtr& env, const WaveCache& wc, const double* window) {
  require_envelope(env, "layout");
  // A layout reads no sample and fills no cache entry.
  WaveCache& grid = const_cast<WaveCache&>(wc);
  const bool complex = env->is_complex();
  const auto [t0, n] =
      complex ? render_extent<std::complex<float>>(*env, grid) : render_extent<float>(*env, grid);
  if (!window) return {t0, n, complex};
  const WindowLayout w = window_layout(t0, n, window[0], window[1], wc);
  return {w.start, w.total(), complex};
}

}  // namespace divu
