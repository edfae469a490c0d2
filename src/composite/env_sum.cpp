#include "composite/env_sum.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "persist/byte_io.hpp"
#include "persist/copy.hpp"
#include "persist/serialization.hpp"

namespace divu {

EnvSum::EnvSum() { kind = KIND_ENV_SUM; depth = 1; }

void EnvSum::require_terms() const {
  if (envs.empty()) throw std::runtime_error("An empty EnvSum has no start, end or samples.");
}

void EnvSum::append(const EnvPtr& term) {
  require_envelope(term, "EnvSum");
  if (term->depth + 1 > depth) {
    check_graph_depth(term->depth + 1);
    depth = term->depth + 1;
  }
  envs.push_back(term);
}

void EnvSum::append_terms_of(const AbstractEnvelope& other) {
  const auto& terms = static_cast<const EnvSum&>(other).envs;
  // When other is this sum, append the terms it held when the call began.
  const std::size_t count = terms.size();
  envs.reserve(envs.size() + count);
  for (std::size_t i = 0; i < count; ++i) append(terms[i]);
}

double EnvSum::start() const {
  require_terms();
  double s = envs[0]->start();
  for (std::size_t i = 1; i < envs.size(); ++i) s = std::min(s, envs[i]->start());
  return s;
}

double EnvSum::end() const {
  require_terms();
  double e = envs[0]->end();
  for (std::size_t i = 1; i < envs.size(); ++i) e = std::max(e, envs[i]->end());
  return e;
}

bool EnvSum::is_complex() const {
  for (const auto& e : envs)
    if (e->is_complex()) return true;
  return false;
}

std::string EnvSum::to_string() const {
  std::string out = "EnvSum(";
  for (std::size_t i = 0; i < envs.size(); ++i) {
    if (i) out += ", ";
    out += envs[i]->to_string();
  }
  out += ")";
  return out;
}

EnvPtr EnvSum::copy() const { return deep_copy(*this); }

EnvPtr EnvSum::operator+(const EnvPtr& other) {
  require_envelope(other, "+");
  auto sum = std::make_shared<EnvSum>();
  const bool other_is_sum = other->kind == KIND_ENV_SUM;
  sum->envs.reserve(envs.size() +
                    (other_is_sum ? static_cast<const EnvSum&>(*other).envs.size() : 1));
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
  if (other->kind == KIND_ENV_SUM) {
    append_terms_of(*other);
  } else {
    append(other);
  }
  return shared_from_this();
}

namespace {
template <class F>
EnvPtr map_terms(const std::vector<EnvPtr>& envs, F&& f) {
  auto sum = std::make_shared<EnvSum>();
  sum->envs.reserve(envs.size());
  for (const auto& e : envs) sum->append(f(e));
  return sum;
}
}  // namespace

EnvPtr EnvSum::operator*(const float& c) {
  return map_terms(envs, [&](const EnvPtr& e) { return (*e) * c; });
}

EnvPtr EnvSum::operator*(const std::complex<float>& c) {
  return map_terms(envs, [&](const EnvPtr& e) { return (*e) * c; });
}

EnvPtr EnvSum::operator>>(const double& dt) {
  return map_terms(envs, [&](const EnvPtr& e) { return (*e) >> dt; });
}

template <class T>
std::pair<LazyPtr<T>, double> EnvSum::render(WaveCache& wc, double t) const {
  require_terms();
  const double r = wc.resolution_value;
  std::vector<std::pair<LazyPtr<T>, double>> parts;
  parts.reserve(envs.size());
  for (const auto& e : envs) parts.push_back(time_func<T>(*e, wc, t));

  double t0 = parts[0].second;
  double t1 = static_cast<double>(parts[0].first->size()) * r + parts[0].second;
  for (const auto& [lazy, s] : parts) {
    t0 = std::min(t0, s);
    t1 = std::max(t1, static_cast<double>(lazy->size()) * r + s);
  }
  const double span = (t1 - t0) / r;
  if (!(span < 9.0e18)) {
    throw SampleAllocationError("EnvSum needs more samples than this machine can hold.");
  }
  // Offsets are whole numbers of intervals up to rounding; the output is sized
  // so that every term fits even if rounding disagrees with the span.
  std::vector<std::size_t> offsets(parts.size());
  std::size_t n = static_cast<std::size_t>(std::llround(span));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    offsets[i] = static_cast<std::size_t>(std::llround((parts[i].second - t0) / r));
    n = std::max(n, offsets[i] + parts[i].first->size());
  }
  auto out = make_samples<T>(n);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].first->accumulate_into(out->data() + offsets[i]);
  }
  return {std::make_shared<LazyArray<T>>(T(1), std::move(out)), t0};
}

RealTimeResult EnvSum::real_time_func(WaveCache& wc, double t) const { return render<float>(wc, t); }

ComplexTimeResult EnvSum::complex_time_func(WaveCache& wc, double t) const {
  return render<std::complex<float>>(wc, t);
}

SerializedNode EnvSum::serialization_state() const {
  std::vector<const AbstractEnvelope*> children;
  children.reserve(envs.size());
  for (const auto& e : envs) children.push_back(e.get());
  return {RecordWriter(kind).put(static_cast<std::uint64_t>(envs.size())).take(), std::move(children)};
}

void EnvSum::set_deserialized_env_ptr(const std::string& data, std::size_t& pos,
                                      std::vector<EnvPtr>& nodes) {
  for (auto& member : envs) member = node_reference(data, pos, nodes);
}

}  // namespace divu
