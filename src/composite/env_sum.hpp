#pragma once
#include "core/abstract_envelope.hpp"

namespace divu {

// Ordered sum of shared terms; the one composite that renders several
// envelopes onto a common grid (the rendering itself is core's).
class EnvSum : public AbstractEnvelope {
 public:
  std::vector<EnvPtr> envs;

  EnvSum();
  ~EnvSum() override;

  // The record: the count of terms, which are its references.
  struct Params {
    std::uint64_t count;
    template <class A>
    void fields(A& a) {
      a(count);
    }
  };
  static EnvPtr read(RecordReader& in);

  std::string label() const override { return "EnvSum"; }
  bool known_span(Span&) const override { return false; }
  std::size_t child_count() const override { return envs.size(); }
  const EnvPtr& child(std::size_t i) const override { return envs[i]; }
  void set_reference(std::size_t i, EnvPtr node) override { envs.at(i) = std::move(node); }
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  void write_record(RecordWriter& out) const override;
  bool sums_children() const override { return true; }

  EnvPtr operator+(const EnvPtr& other) override;
  EnvPtr operator+=(const EnvPtr& other) override;
  EnvPtr operator*(const float& c) override;
  EnvPtr operator*(const std::complex<float>& c) override;
  EnvPtr operator>>(const double& dt) override;

  void append(const EnvPtr& term);
  void append_terms_of(const AbstractEnvelope& other);
};

}  // namespace divu
