#pragma once
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_io.hpp"
#include "core/env_kind.hpp"
#include "core/lazy_array.hpp"
#include "core/placement.hpp"
#include "core/wave_cache.hpp"

namespace divu {

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;

// Span and complexity of a node, known without walking below it.
struct Span {
  double start;
  double end;
  bool complex;
};

// Root of every envelope. Envelopes are owned by shared pointers from birth and
// form a directed acyclic graph; apart from a sum growing by += they never change.
//
// What a kind means lives in its own class: its time function, its children,
// its record and its direct placement in a sum. The walks over a graph
// (rendering, spans, repr, copy, serialization, release) are written once, in
// core, with explicit stacks, and reach the kinds only through the virtual
// functions below.
class AbstractEnvelope : public std::enable_shared_from_this<AbstractEnvelope> {
 public:
  uint8_t kind = KIND_UNSET;

  virtual ~AbstractEnvelope() = default;

  // ---- span and structure (iterative over the graph)
  double start() const;
  double end() const;
  bool is_complex() const;
  double duration() const { return end() - start(); }
  // The graph's structure, e.g. EnvSum(Gaussian, EnvProd(Rect)).
  std::string to_string() const;
  // Deep copy; shared primitives stay shared in the copy.
  EnvPtr copy() const;

  // Samples from the shift t on: rendered iteratively, whatever the depth.
  RealTimeResult real_time_func(WaveCache& wc, double t) const;
  ComplexTimeResult complex_time_func(WaveCache& wc, double t) const;

  // ---- what the walks ask of a node

  // The label in repr: a primitive's name, or a composite's class name.
  virtual std::string label() const = 0;
  // The span when it is known without a walk (primitives; chains without sums).
  virtual bool known_span(Span& out) const = 0;
  // The span as it stands now, when it is at hand without a walk: the known
  // span, or the span of a train that a later += may still change (which
  // nodes above it therefore never keep).
  bool quick_span(Span& out) const;
  // Children that make up the graph (what repr prints and copies rebuild).
  virtual std::size_t child_count() const { return 0; }
  virtual const EnvPtr& child(std::size_t i) const;
  // Whether the links to the children belong to this node alone (not to a
  // sum's term store that other sums share): a child whose use count is 1 is
  // then reached through this node only.
  bool children_unshared() const;
  // References of the serialized form: the children, then any extra node
  // (the MixExp of an EnvMix). Setting a reference links a node the reader made.
  virtual std::size_t reference_count() const { return child_count(); }
  virtual const AbstractEnvelope* reference(std::size_t i) const { return child(i).get(); }
  virtual void set_reference(std::size_t i, EnvPtr node);
  // Called children first once the reader has linked every node.
  virtual void links_done() {}
  // Lets a node the reader made refuse its own span (known is false below an
  // empty sum); called children first, after links_done().
  virtual void check_span(const Span&, bool) const {}
  // The same node over new children (a copy for a primitive).
  virtual EnvPtr rebuild(std::vector<EnvPtr> children) const = 0;
  // The same, told the span its children cover (what start() and end() of
  // its child would return), so that a node needing it walks no subtree.
  virtual EnvPtr rebuild_spanned(std::vector<EnvPtr> children, const Span&) const {
    return rebuild(std::move(children));
  }
  // The record's fields after the kind byte.
  virtual void write_record(RecordWriter& out) const = 0;
  // A deep copy made without walking the children (a train copies its
  // inputs), its primitives copied by `primitive`; null: copy the children.
  EnvPtr copy_whole(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const;

  // Roles in the generic walks, fixed by the constructors of the kinds that
  // play one: a question of kind, answered without a virtual call.
  enum class Role : uint8_t { other, primitive, sum, factor };
  // Primitives are leaves (an Envelope); their repr is their label alone.
  bool is_primitive() const { return role_ == Role::primitive; }
  // A sum renders its children onto one grid and spans their union (a SumNode).
  bool sums_children() const { return role_ == Role::sum; }
  // A constant factor over its one child: mix and >> reach through it.
  bool is_factor() const { return role_ == Role::factor; }

  // ---- rendering
  // A unary composite whose time function transforms its child's: the child
  // is sampled at child_time(t), then finish() applies the node's operation
  // (when it has one). These are plain data, set once by the constructors,
  // so that the render loops read them without a virtual call.
  const AbstractEnvelope* chain_child() const { return chain_child_; }
  double child_time(double t) const { return shifts_ ? t + shift_ : t; }
  bool has_step() const { return has_step_; }
  // How much the node's step can grow the magnitude of its child's samples.
  double gain() const { return gain_; }
  // A bound on the magnitude of the samples, known for primitives and the
  // chains of unary composites over them; negative where a sum lies below.
  double peak_bound() const { return peak_; }
  // Complex-only composites refuse real samples, with refuse_real()'s error.
  bool complex_only() const { return complex_only_; }
  // A step over a sum below it as one whole (a chirp sweeps once over a
  // sequence): the sum is rendered into samples of its own and the step
  // applied to them, instead of to each of its terms.
  bool keeps_sums_whole() const { return keeps_sums_whole_; }
  [[noreturn]] void refuse_real() const;
  virtual void finish(LazyArray<float>& lazy, WaveCache& wc, double t) const;
  virtual void finish(LazyArray<std::complex<float>>& lazy, WaveCache& wc, double t) const;
  // A leaf's own samples.
  virtual RealTimeResult leaf_real(WaveCache& wc, double t) const;
  virtual ComplexTimeResult leaf_complex(WaveCache& wc, double t) const;
  // Direct placement in a sum without a lazy array: a leaf places itself, a
  // unary composite applies its step to its child's placement (innermost
  // first). False: the term takes its own time function (the default).
  virtual bool place_leaf(PlaceState<float>& s, WaveCache& wc, double t) const;
  virtual bool place_leaf(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const;
  virtual bool place_step(PlaceState<float>& s, WaveCache& wc, double t) const;
  virtual bool place_step(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const;

 protected:
  Role role_ = Role::other;
  const AbstractEnvelope* chain_child_ = nullptr;  // the child link of a unary composite
  double shift_ = 0.0;
  bool shifts_ = false;
  bool has_step_ = false;
  bool complex_only_ = false;
  bool keeps_sums_whole_ = false;
  double gain_ = 1.0;
  double peak_ = -1.0;
};

// Throws std::invalid_argument when an envelope argument is missing.
void require_envelope(const AbstractEnvelope* env, const char* where);
inline void require_envelope(const EnvPtr& env, const char* where) { require_envelope(env.get(), where); }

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
