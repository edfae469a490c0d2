#include "composite/env_sum.hpp"

#include "core/graph.hpp"
#include "core/release.hpp"

namespace divu {

EnvSum::EnvSum() { kind = KIND_ENV_SUM; }

EnvSum::~EnvSum() {
  for (auto& e : envs) release_later(std::move(e));
}

EnvPtr EnvSum::read(RecordReader& in) {
  Params p{};
  p.fields(in);
  in.claim_references(p.count);
  auto sum = std::make_shared<EnvSum>();
  sum->envs.resize(static_cast<std::size_t>(p.count));
  return sum;
}

EnvPtr EnvSum::rebuild(std::vector<EnvPtr> children) const {
  auto sum = std::make_shared<EnvSum>();
  sum->envs.reserve(children.size());
  for (auto& c : children) sum->append(c);
  return sum;
}

void EnvSum::write_record(RecordWriter& out) const {
  Params p{envs.size()};
  p.fields(out);
}

void EnvSum::append(const EnvPtr& term) {
  require_envelope(term, "EnvSum");
  envs.push_back(term);
}

void EnvSum::append_terms_of(const AbstractEnvelope& other) {
  // When other is this sum, append the terms it held when the call began
  // (the reserve keeps the references valid).
  const std::size_t count = other.child_count();
  envs.reserve(envs.size() + count);
  for (std::size_t i = 0; i < count; ++i) append(other.child(i));
}

EnvPtr EnvSum::operator+(const EnvPtr& other) {
  require_envelope(other, "+");
  auto sum = std::make_shared<EnvSum>();
  const bool other_is_sum = other->sums_children();
  sum->envs.reserve(envs.size() + (other_is_sum ? other->child_count() : 1));
  sum->append_terms_of(*this);
  if (other_is_sum) {
    sum->append_terms_of(*other);
  } else {
    sum->append(other);
  }
  return sum;
}

EnvPtr EnvSum::operator+=(const EnvPtr& other) {
  require_envelope(other, "+=");
  if (other->sums_children()) {
    append_terms_of(*other);
  } else {
    append(other);
  }
  return shared_from_this();
}

namespace {
bool is_sum(const AbstractEnvelope& n) { return n.sums_children(); }
}  // namespace

EnvPtr EnvSum::operator*(const float& c) {
  return map_through(shared_from_this(), is_sum, [&](const EnvPtr& e) { return (*e) * c; });
}

EnvPtr EnvSum::operator*(const std::complex<float>& c) {
  return map_through(shared_from_this(), is_sum, [&](const EnvPtr& e) { return (*e) * c; });
}

EnvPtr EnvSum::operator>>(const double& dt) {
  return map_through(
      shared_from_this(), [](const AbstractEnvelope& n) { return n.is_factor() || n.sums_children(); },
      [&](const EnvPtr& e) { return (*e) >> dt; });
}

}  // namespace divu
