#pragma once
#include <memory>
#include <tuple>
#include <variant>
#include <vector>

#include "core/abstract_envelope.hpp"

namespace divu {

using SampleVariant = std::variant<std::shared_ptr<std::vector<float>>,
                                   std::shared_ptr<std::vector<std::complex<float>>>>;
// (time of the first sample, samples, whether the samples are complex)
using DecodeResult = std::tuple<double, SampleVariant, bool>;

DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc);
DecodeResult decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end);

// Pads with zeros or crops `wave` to the window [start, end) on the cache's
// grid and returns the new start time.
template <typename T>
double tailor_env_wave(const double& wave_start, std::shared_ptr<std::vector<T>>& wave, double start,
                       double end, WaveCache& wc);

}  // namespace divu
