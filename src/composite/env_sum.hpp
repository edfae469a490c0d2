#pragma once
#include "core/abstract_envelope.hpp"

namespace divu {

// Ordered sum of shared terms; the one composite that renders several
// envelopes onto a common grid.
class EnvSum : public AbstractEnvelope {
 public:
  std::vector<EnvPtr> envs;

  EnvSum();

  double start() const override;
  double end() const override;
  bool is_complex() const override;
  std::string to_string() const override;
  EnvPtr copy() const override;
  EnvPtr operator+(const EnvPtr& other) override;
  EnvPtr operator+=(const EnvPtr& other) override;
  EnvPtr operator*(const float& c) override;
  EnvPtr operator*(const std::complex<float>& c) override;
  EnvPtr operator>>(const double& dt) override;
  RealTimeResult real_time_func(WaveCache& wc, double t) const override;
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const override;
  SerializedNode serialization_state() const override;
  void set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;

  // The sum's samples cut or padded to the window [start, end), rendered
  // straight into the window; the same samples and start time as rendering
  // the whole sum and then cutting it to the window.
  template <class T>
  std::pair<std::shared_ptr<std::vector<T>>, double> render_window(WaveCache& wc, double t, double start,
                                                                   double end) const;

  // Appends a term, keeping the depth bookkeeping.
  void append(const EnvPtr& term);
  void append_terms_of(const AbstractEnvelope& other);

 private:
  template <class T>
  std::pair<LazyPtr<T>, double> render(WaveCache& wc, double t) const;
  void require_terms() const;
};

}  // namespace divu
