#pragma once
#include <complex>
#include <functional>

#include "core/abstract_envelope.hpp"

namespace divu {

// What the generic walks ask of a sum, and of no other node: its span as it
// stands (a sum may still grow), whether its terms are its own, a copy
// without a walk and the placement of its terms in one batch. A node whose
// role is `sum` is a SumNode.
class SumNode : public AbstractEnvelope {
 public:
  // The union of the terms' spans now, when it is at hand without a walk.
  virtual bool span_now(Span& out) const = 0;
  // Whether the term links belong to this sum alone (no other sum shares them).
  virtual bool terms_unshared() const = 0;
  // A deep copy made without walking the terms (a train copies its inputs),
  // its primitives copied by `primitive`; null: copy the terms.
  virtual EnvPtr copy_terms(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const = 0;
  // Places the terms from `first` on (at most batch.most) without asking for
  // their nodes (a train keeps its terms as inputs), as their nodes would
  // place themselves: returns how many it placed into the batch (0: place the
  // nodes themselves).
  virtual std::size_t place_terms(std::size_t first, PlacementBatch<float>& batch, WaveCache& wc,
                                  double t) const = 0;
  virtual std::size_t place_terms(std::size_t first, PlacementBatch<std::complex<float>>& batch,
                                  WaveCache& wc, double t) const = 0;
  // The same for terms whose placements carry a factor and steps left for
  // later (the pulses of a mixed train): at most `most`, into `out`.
  virtual std::size_t place_term_states(std::size_t first, std::size_t most,
                                        RenderMemo<std::complex<float>>& memo,
                                        std::vector<PlaceState<std::complex<float>>>& out, WaveCache& wc,
                                        double t) const = 0;
  // The leading terms place_terms or place_term_states may place: those past
  // them are placed as nodes, without asking.
  virtual std::size_t batched_terms() const = 0;

 protected:
  SumNode() { role_ = Role::sum; }
};

// The sum a node with the role `sum` is.
inline const SumNode& as_sum(const AbstractEnvelope& node) { return static_cast<const SumNode&>(node); }

}  // namespace divu
