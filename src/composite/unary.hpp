#pragma once
#include "core/abstract_envelope.hpp"
#include "core/release.hpp"

namespace divu {

// Base of the composites over one child (products, shifts, mixes): the child
// link, and the span and complexity cached when the child's are known, so that
// chains without sums answer span queries in constant time. A node over a sum
// never caches: the sum may still grow with +=.
class UnaryComposite : public AbstractEnvelope {
 public:
  EnvPtr env;

  ~UnaryComposite() override {
    chain_child_ = nullptr;
    release_later(std::move(env));
  }

  bool known_span(Span& out) const override {
    if (fixed_) out = span_;
    return fixed_;
  }
  std::size_t child_count() const override { return 1; }
  const EnvPtr& child(std::size_t) const override { return env; }
  void set_reference(std::size_t, EnvPtr node) override {
    env = std::move(node);
    chain_child_ = env.get();
  }
  void links_done() override { fix_span(); }

 protected:
  UnaryComposite() = default;
  UnaryComposite(EnvPtr env_, const char* where) : env(std::move(env_)) {
    require_envelope(env, where);
    chain_child_ = env.get();
  }

  // Called by the derived constructor once its own fields are set (and by
  // the reader once the child is linked).
  void fix_span() {
    peak_ = env && env->peak_bound() >= 0 ? env->peak_bound() * gain_ : -1.0;
    Span c;
    fixed_ = env && env->known_span(c);
    if (fixed_) span_ = {child_time(c.start), child_time(c.end), complex_only() || c.complex};
  }

 private:
  bool fixed_ = false;
  Span span_{};
};

}  // namespace divu
