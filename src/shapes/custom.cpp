#include "shapes/custom.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "persist/byte_io.hpp"
#include "shapes/sha256.hpp"

namespace divu {

template <class T>
void Custom::finish(const std::shared_ptr<std::vector<T>>& data, unsigned char type_code) {
  const std::uint64_t count = data->size();
  SHA256 hash;
  hash.update(&dt, sizeof dt);
  hash.update(&type_code, 1);
  hash.update(&count, sizeof count);
  if (count) hash.update(data->data(), count * sizeof(T));
  hash.final(digest);
  if (count == 0) throw std::runtime_error("Custom envelope data must not be empty.");
  if (!(dt > 0)) throw std::runtime_error("Custom envelope dt must be positive.");
  if (!std::isfinite(dt)) throw std::runtime_error("Custom envelope dt must be finite.");
  if (!std::isfinite(start_time)) throw std::runtime_error("Custom envelope start must be finite.");
  // A value too large for float32 arrives here as an infinity.
  for (const T& v : *data) {
    if (!std::isfinite(std::real(v)) || !std::isfinite(std::imag(v))) {
      throw std::invalid_argument("Custom parameter data must be finite and within the float32 range.");
    }
  }
  features = std::make_shared<std::vector<long long>>(4);
  for (std::size_t k = 0; k < 4; ++k) {
    long long v;
    std::memcpy(&v, digest + 8 * k, sizeof v);
    features->at(k) = v;
  }
  kind = KIND_CUSTOM;
}

namespace {
template <class T>
const std::shared_ptr<std::vector<T>>& require_data(const std::shared_ptr<std::vector<T>>& data) {
  if (!data) throw std::runtime_error("Custom envelope data must not be null.");
  return data;
}
}  // namespace

Custom::Custom(double start, double dt_, const std::shared_ptr<std::vector<float>>& data)
    : Envelope("Custom", start, start + static_cast<double>(require_data(data)->size()) * dt_, false, 1.0f),
      dt(dt_),
      real_data(data),
      digest{} {
  finish(real_data, 0);
}

Custom::Custom(double start, double dt_, const std::shared_ptr<std::vector<std::complex<float>>>& data)
    : Envelope("Custom", start, start + static_cast<double>(require_data(data)->size()) * dt_, true, 1.0f),
      dt(dt_),
      complex_data(data),
      digest{} {
  finish(complex_data, 1);
}

std::size_t Custom::sample_total() const {
  return complex_valued ? complex_data->size() : real_data->size();
}

std::string Custom::to_string() const { return "Custom_" + SHA256::toHex(digest); }

namespace {
// Linear interpolation of d at the grid's sample i; zero outside the samples.
template <class T>
std::shared_ptr<std::vector<T>> interpolate(const std::vector<T>& d, double offset, std::size_t n,
                                            double h, double D) {
  auto out = make_samples<T>(n);
  T* o = out->data();
  const std::size_t count = d.size();
  const double last = static_cast<double>(count - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = (static_cast<double>(i) * h - offset) / D;
    if (!(x >= 0 && x <= last)) {
      o[i] = T(0);
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(std::floor(x));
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

std::shared_ptr<std::vector<float>> Custom::real_model(double offset, std::size_t n, double h) const {
  if (complex_valued) {
    throw std::runtime_error("Custom envelope with complex data does not support real_model.");
  }
  return interpolate(*real_data, offset, n, h, dt);
}

std::shared_ptr<std::vector<std::complex<float>>> Custom::complex_model(double offset, std::size_t n,
                                                                        double h) const {
  if (complex_valued) return interpolate(*complex_data, offset, n, h, dt);
  return Envelope::complex_model(offset, n, h);
}

EnvPtr Custom::copy() const {
  if (complex_valued) return std::make_shared<Custom>(start_time, dt, complex_data);
  return std::make_shared<Custom>(start_time, dt, real_data);
}

SerializedNode Custom::serialization_state() const {
  RecordWriter record(kind);
  record.put(start_time).put(dt).put_flag(complex_valued);
  record.put(static_cast<std::uint64_t>(sample_total()));
  std::string bytes = record.take();
  if (complex_valued) {
    bytes.append(reinterpret_cast<const char*>(complex_data->data()), complex_data->size() * 8);
  } else {
    bytes.append(reinterpret_cast<const char*>(real_data->data()), real_data->size() * 4);
  }
  return {std::move(bytes), {}};
}

EnvPtr Custom::deserialize(const std::string& data, std::size_t& pos) {
  const auto start = deserialize_value<double>(data, pos);
  const auto dt = deserialize_value<double>(data, pos);
  const bool complex = deserialize_value<std::uint8_t>(data, pos) != 0;
  const auto count = deserialize_value<std::uint64_t>(data, pos);
  const std::size_t width = complex ? 8 : 4;
  // The count is checked against the bytes that follow before anything is sized.
  if (count > (data.size() - pos) / width) throw std::runtime_error("Serialized envelope is truncated.");
  const std::size_t bytes = static_cast<std::size_t>(count) * width;
  if (complex) {
    auto samples = std::make_shared<std::vector<std::complex<float>>>(static_cast<std::size_t>(count));
    if (bytes) std::memcpy(samples->data(), data.data() + pos, bytes);
    pos += bytes;
    return std::make_shared<Custom>(start, dt, samples);
  }
  auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(count));
  if (bytes) std::memcpy(samples->data(), data.data() + pos, bytes);
  pos += bytes;
  return std::make_shared<Custom>(start, dt, samples);
}

}  // namespace divu
