/*
 * Turns a caller's sampled waveform into an envelope and resamples it on request. Every
 * constructor ends in the one taking Params, which refuses a null vector before reading its size
 * and then has finish hash, check and measure the samples. The digest made there gives both the
 * cache key and the label. The vector is shared, not copied, so its samples must stay unchanged
 * once the digest and peak are taken. Rendering interpolates the vector that complex_valued
 * selects; complex output of real data is left to the base class.
 */
#include "shapes/custom.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "shapes/sha256.hpp"

namespace divu {

template <class T>
void Custom::finish(const std::shared_ptr<std::vector<T>>& data, unsigned char type_code) {
  const std::uint64_t count = data->size();
  SHA256 hash;
  hash.update(&dt, sizeof dt);
  // Keeps real and complex data apart in the digest. The start time is not hashed, so the same
  // waveform at another start has the same key and label.
  hash.update(&type_code, 1);
  hash.update(&count, sizeof count);
  if (count) hash.update(data->data(), count * sizeof(T));
  hash.final(digest);
  if (count == 0) throw std::runtime_error("Custom envelope data must not be empty.");
  // Written as a negation so that NaN is refused too; infinity passes here and is caught by the
  // next check.
  if (!(dt > 0)) throw std::runtime_error("Custom envelope dt must be positive.");
  if (!std::isfinite(dt)) throw std::runtime_error("Custom envelope dt must be finite.");
  if (!std::isfinite(start_time)) throw std::runtime_error("Custom envelope start must be finite.");
  // A value too large for float32 arrives here as an infinity.
  for (const T& v : *data) {
    if (!std::isfinite(std::real(v)) || !std::isfinite(std::imag(v))) {
      throw std::invalid_argument("Custom parameter data must be finite and within the float32 range.");
    }
  }
  // The digest covers dt and every sample: it is the exact key, and listed.
  long long words[4];
  std::memcpy(words, digest, sizeof words);
  key = std::make_shared<const ShapeKey>(
      std::initializer_list<double>{},
      std::initializer_list<long long>{words[0], words[1], words[2], words[3]});
  // Each sample counts for a full dt: 5 samples at dt 2 give a support of 10, although interpolate
  // returns zero beyond the last sample, at 8.
  set_support(static_cast<double>(count) * dt);
  double peak = 0;
  // Widened to double first, since the magnitude of two finite floats such as 3e38 and 3e38
  // exceeds the float range.
  for (const T& v : *data) peak = std::max(peak, std::abs(std::complex<double>(std::real(v), std::imag(v))));
  set_unit_peak(peak);
  kind = KIND_CUSTOM;
}

namespace {
template <class T>
const std::shared_ptr<std::vector<T>>& require_data(const std::shared_ptr<std::vector<T>>& data) {
  if (!data) throw std::runtime_error("Custom envelope data must not be null.");
  return data;
}
}  // namespace

Custom::Custom(const Params& p)
    : RecordShape("Custom", p.start,
                  p.start + static_cast<double>(p.complex ? require_data(p.complex_data)->size()
                                                          : require_data(p.real_data)->size()) *
                                p.dt,
                  p.complex, 1.0f),
      dt(p.dt),
      real_data(p.real_data),
      complex_data(p.complex_data),
      digest{} {
  if (complex_valued) {
    finish(complex_data, 1);
  } else {
    finish(real_data, 0);
  }
}

Custom::Custom(double start, double dt_, const std::shared_ptr<std::vector<float>>& data)
    : Custom(Params{start, dt_, false, data, nullptr}) {}

Custom::Custom(double start, double dt_, const std::shared_ptr<std::vector<std::complex<float>>>& data)
    : Custom(Params{start, dt_, true, nullptr, data}) {}

std::string Custom::label() const { return "Custom_" + SHA256::toHex(digest); }

namespace {
// Linear interpolation of d at the grid's sample i; zero outside the samples.
template <class T>
SamplesPtr<T> interpolate(const std::vector<T>& d, double offset, std::size_t n, double h, double D) {
  auto out = make_samples<T>(n);
  T* o = out->data();
  const std::size_t count = d.size();
  const double last = static_cast<double>(count - 1);
  for (std::size_t i = 0; i < n; ++i) {
    // Position in units of samples: with h 0.5, offset 1 and D 1, i = 5 gives x = 1.5, halfway
    // between d[1] and d[2].
    const double x = (static_cast<double>(i) * h - offset) / D;
    // NaN fails this test as well, so the cast to an index below sees only values from 0 to last.
    if (!(x >= 0 && x <= last)) {
      o[i] = T(0);
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(std::floor(x));
    // At x == last there is no d[k + 1] to read, so the final sample is returned as it is; a
    // single-sample waveform only ever takes that branch.
    if (k < count - 1) {
      const double f = x - static_cast<double>(k);
      o[i] = static_cast<float>(1 - f) * d[k] + static_cast<float>(f) * d[k + 1];
    } else {
      o[i] = d[count - 1];
    }
  }
  return out;
}
}  // namespace

SamplesPtr<float> Custom::real_model(double offset, std::size_t n, double h) const {
  if (complex_valued) {
    throw std::runtime_error("Custom envelope with complex data does not support real_model.");
  }
  return interpolate(*real_data, offset, n, h, dt);
}

SamplesPtr<std::complex<float>> Custom::complex_model(double offset, std::size_t n, double h) const {
  if (complex_valued) return interpolate(*complex_data, offset, n, h, dt);
  return Envelope::complex_model(offset, n, h);
}

}  // namespace divu
