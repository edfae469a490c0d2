#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/env_kind.hpp"
#include "core/lazy_array.hpp"
#include "core/wave_cache.hpp"

namespace divu {

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;
using SerializedNode = std::pair<std::string, std::vector<const AbstractEnvelope*>>;

// Root of every envelope. Envelopes are owned by shared pointers from birth and
// form a directed acyclic graph; apart from EnvSum::operator+= they never change.
class AbstractEnvelope : public std::enable_shared_from_this<AbstractEnvelope> {
 public:
  uint8_t kind = KIND_UNSET;
  // Levels of composites below and including this node (0 for a primitive).
  unsigned depth = 0;

  virtual ~AbstractEnvelope() = default;

  virtual double start() const = 0;
  virtual double end() const = 0;
  virtual bool is_complex() const = 0;
  virtual double duration() const { return end() - start(); }
  virtual std::string to_string() const { return "AbstractEnvelope"; }
  virtual EnvPtr copy() const = 0;

  virtual EnvPtr operator+(const double& c);
  virtual EnvPtr operator+(const EnvPtr& other);
  virtual EnvPtr operator+=(const EnvPtr& other);
  virtual EnvPtr operator*(const float& c);
  virtual EnvPtr operator*(const std::complex<float>& c);
  virtual EnvPtr operator>>(const double& dt);

  virtual RealTimeResult real_time_func(WaveCache& wc, double t) const = 0;
  virtual ComplexTimeResult complex_time_func(WaveCache& wc, double t) const = 0;

  // The node's serialized record (kind byte first) and its direct children.
  virtual SerializedNode serialization_state() const = 0;
  // Reads the node's child references and points its children at nodes.
  virtual void set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                        std::vector<EnvPtr>& nodes) = 0;
};

// A constant on the left of '+': only zero is accepted, and env itself returned.
std::shared_ptr<const AbstractEnvelope> operator+(const double& c,
                                                  const std::shared_ptr<const AbstractEnvelope>& env);
EnvPtr operator*(const float& c, const std::shared_ptr<const AbstractEnvelope>& env);
EnvPtr operator*(const std::complex<float>& c, const std::shared_ptr<const AbstractEnvelope>& env);

// Throws std::invalid_argument when an envelope argument is missing.
void require_envelope(const AbstractEnvelope* env, const char* where);
inline void require_envelope(const EnvPtr& env, const char* where) {
  require_envelope(env.get(), where);
}

// Dispatch by sample type, for code written once for both.
template <class T>
std::pair<LazyPtr<T>, double> time_func(const AbstractEnvelope& env, WaveCache& wc, double t);
template <>
inline RealTimeResult time_func<float>(const AbstractEnvelope& env, WaveCache& wc, double t) {
  return env.real_time_func(wc, t);
}
template <>
inline ComplexTimeResult time_func<std::complex<float>>(const AbstractEnvelope& env, WaveCache& wc,
                                                         double t) {
  return env.complex_time_func(wc, t);
}

}  // namespace divu
