#pragma once
#include <typeinfo>

#include "core/abstract_envelope.hpp"

namespace divu {

// Child envelope times a constant real (T = float) or complex factor.
template <class T>
class EnvProd : public AbstractEnvelope {
 public:
  EnvPtr env;
  T factor;

  static constexpr bool complex_factor = !std::is_same<T, float>::value;

  EnvProd(EnvPtr env_, T factor_);
  // An empty product, linked later by the reader of the serialized form.
  explicit EnvProd(T factor_);

  double start() const override { return env->start(); }
  double end() const override { return env->end(); }
  bool is_complex() const override { return complex_factor || env->is_complex(); }
  std::string to_string() const override { return "EnvProd(" + env->to_string() + ")"; }
  EnvPtr copy() const override;
  EnvPtr operator*(const float& c) override;
  EnvPtr operator*(const std::complex<float>& c) override;
  EnvPtr operator>>(const double& dt) override;
  RealTimeResult real_time_func(WaveCache& wc, double t) const override;
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override;
  SerializedNode serialization_state() const override;
  void set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;
};

using RealEnvProd = EnvProd<float>;
using ComplexEnvProd = EnvProd<std::complex<float>>;

// Folding and real sampling differ between the two instantiations.
template <> EnvPtr EnvProd<float>::operator*(const float& c);
template <> EnvPtr EnvProd<std::complex<float>>::operator*(const float& c);
template <> EnvPtr EnvProd<float>::operator*(const std::complex<float>& c);
template <> EnvPtr EnvProd<std::complex<float>>::operator*(const std::complex<float>& c);
template <> RealTimeResult EnvProd<float>::real_time_func(WaveCache& wc, double t) const;
template <> RealTimeResult EnvProd<std::complex<float>>::real_time_func(WaveCache& wc, double t) const;

extern template class EnvProd<float>;
extern template class EnvProd<std::complex<float>>;

// Whether a kind-13 node is the complex-factor product.
inline bool has_complex_factor(const AbstractEnvelope& prod) {
  return typeid(prod) == typeid(ComplexEnvProd);
}

}  // namespace divu
