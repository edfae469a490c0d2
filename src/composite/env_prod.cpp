#include "composite/env_prod.hpp"

#include <stdexcept>

#include "composite/env_shift.hpp"
#include "core/validate.hpp"
#include "persist/byte_io.hpp"
#include "persist/copy.hpp"
#include "persist/serialization.hpp"

namespace divu {

template <class T>
EnvProd<T>::EnvProd(EnvPtr env_, T factor_) : env(std::move(env_)), factor(factor_) {
  require_envelope(env, "EnvProd");
  // Also refuses a folded product that overflowed float32.
  require_factor(factor);
  depth = env->depth + 1;
  check_graph_depth(depth);
  kind = KIND_ENV_PROD;
}

template <class T>
EnvProd<T>::EnvProd(T factor_) : factor(factor_) {
  require_factor(factor);
  depth = 1;
  kind = KIND_ENV_PROD;
}

template <class T>
EnvPtr EnvProd<T>::copy() const {
  return deep_copy(*this);
}

template <>
EnvPtr EnvProd<float>::operator*(const float& c) {
  return std::make_shared<EnvProd<float>>(env, factor * c);
}
template <>
EnvPtr EnvProd<std::complex<float>>::operator*(const float& c) {
  return std::make_shared<EnvProd<std::complex<float>>>(
      env, std::complex<float>(factor.real() * c, factor.imag() * c));
}
template <>
EnvPtr EnvProd<float>::operator*(const std::complex<float>& c) {
  return std::make_shared<EnvProd<std::complex<float>>>(
      env, std::complex<float>(factor * c.real(), factor * c.imag()));
}
template <>
EnvPtr EnvProd<std::complex<float>>::operator*(const std::complex<float>& c) {
  return std::make_shared<EnvProd<std::complex<float>>>(env, factor * c);
}

template <class T>
EnvPtr EnvProd<T>::operator>>(const double& dt) {
  return std::make_shared<EnvProd<T>>((*env) >> dt, factor);
}

template <>
RealTimeResult EnvProd<float>::real_time_func(WaveCache& wc, double t) const {
  auto result = env->real_time_func(wc, t);
  (*result.first) *= factor;
  return result;
}
template <>
RealTimeResult EnvProd<std::complex<float>>::real_time_func(WaveCache&, double) const {
  throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
}

template <class T>
ComplexTimeResult EnvProd<T>::complex_time_func(WaveCache& wc, double t) const {
  auto result = env->complex_time_func(wc, t);
  (*result.first) *= factor;
  return result;
}

template <class T>
SerializedNode EnvProd<T>::serialization_state() const {
  RecordWriter record(kind);
  record.put_flag(complex_factor).put(factor);
  return {record.take(), {env.get()}};
}

template <class T>
void EnvProd<T>::set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                          std::vector<EnvPtr>& nodes) {
  env = node_reference(data, pos, nodes);
}

template class EnvProd<float>;
template class EnvProd<std::complex<float>>;

EnvShift::EnvShift(EnvPtr env_, double shift_) : env(std::move(env_)), shift(shift_) {
  require_envelope(env, "EnvShift");
  depth = env->depth + 1;
  check_graph_depth(depth);
  kind = KIND_ENV_SHIFT;
}

EnvShift::EnvShift(double shift_) : shift(shift_) {
  depth = 1;
  kind = KIND_ENV_SHIFT;
}

EnvPtr EnvShift::copy() const { return deep_copy(*this); }

EnvPtr EnvShift::operator>>(const double& dt) { return std::make_shared<EnvShift>(env, shift + dt); }

SerializedNode EnvShift::serialization_state() const {
  return {RecordWriter(kind).put(shift).take(), {env.get()}};
}

void EnvShift::set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                        std::vector<EnvPtr>& nodes) {
  env = node_reference(data, pos, nodes);
}

}  // namespace divu
