#pragma once
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "core/abstract_envelope.hpp"
#include "core/sample_buffer.hpp"

namespace divu {

using SampleVariant = std::variant<SampleBuffer<float>, SampleBuffer<std::complex<float>>>;
// (time of the first sample, samples); the samples are complex when the
// variant holds its second alternative.
using DecodeResult = std::pair<double, SampleVariant>;

DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc);
DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end);

// The same written into the caller's memory: `out` holds n samples of the
// envelope's type (float for a real envelope, complex for a complex one) and
// n must be what the decode gives (see layout), else std::invalid_argument
// before anything is written. `window` is (start, end), or null for the
// whole envelope. Returns the time of the first sample.
template <class T>
double decode_into(const EnvPtr& env, WaveCache& wc, const double* window, T* out, std::size_t n);

// What a decode returns, without rendering: the time of the first sample,
// the number of samples and whether they are complex.
struct Layout {
  double t_first;
  std::size_t n;
  bool complex;
};
Layout layout(const EnvPtr& env, const WaveCache& wc, const double* window);

// How a decoded wave of n samples from wave_start is cut or padded to the
// window [start, end): pad_front zeros, then samples cut_front ..
// cut_front + kept - 1 of the wave, then pad_back zeros; `start` is the grid
// time of the first of them. Throws the window errors.
struct WindowLayout {
  std::size_t pad_front;
  std::size_t cut_front;
  std::size_t kept;
  std::size_t pad_back;
  double start;
  std::size_t total() const { return pad_front + kept + pad_back; }
};
WindowLayout window_layout(double wave_start, std::size_t n, double start, double end, const WaveCache& wc);

// Pads with zeros or crops `wave` to the window [start, end) on the cache's
// grid and returns the new start time.
template <typename T>
double tailor_env_wave(const double& wave_start, SamplesPtr<T>& wave, double start, double end,
                       WaveCache& wc);

}  // namespace divu
