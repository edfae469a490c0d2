#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "composite/term_store.hpp"
#include "core/sum_node.hpp"

namespace divu {

class SumBuilder;

// Ordered sum of shared terms; the one composite that renders several
// envelopes onto a common grid (the rendering itself is core's). The terms
// live in a store that later sums may share and extend (see TermStore).
//
// Readers take no lock: a sum's count is published after its entries, and
// the store it reads is published before the count, so a reader that loads
// the count first sees the sum before or after an append, never half of it.
// `+=` is the one change to a sum; `+` and `+=` of one sum take turns through
// the sum's own mutex, then the writers of one store through the store's.
class EnvSum : public SumNode {
 public:
  // The train whose terms the replicas describe.
  explicit EnvSum(std::unique_ptr<const Replicas> replicas);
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
  bool span_now(Span& out) const override;
  std::size_t child_count() const override { return count_.load(std::memory_order_acquire); }
  const EnvPtr& child(std::size_t i) const override { return store_.load(std::memory_order_acquire)->at(i); }
  bool terms_unshared() const override { return store_.load(std::memory_order_acquire)->holders() == 1; }
  // Only the reader of the serialized form, on sums it made and nobody else
  // sees yet.
  void set_reference(std::size_t i, EnvPtr node) override;
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  void write_record(RecordWriter& out) const override;
  EnvPtr copy_terms(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const override;
  std::size_t place_terms(std::size_t first, PlacementBatch<float>& batch, WaveCache& wc,
                          double t) const override;
  std::size_t place_terms(std::size_t first, PlacementBatch<std::complex<float>>& batch, WaveCache& wc,
                          double t) const override;
  std::size_t place_term_states(std::size_t first, std::size_t most, RenderMemo<std::complex<float>>& memo,
                                std::vector<PlaceState<std::complex<float>>>& out, WaveCache& wc,
                                double t) const override;
  std::size_t batched_terms() const override;
  // This sum mixed and kept a train (the terms mix() would make, as nodes
  // only when asked for): null unless it is a whole train that may be.
  EnvPtr mixed_train(double df, double phase, bool dynamical) const;
  // The same for a shift and a product (see Replicas::shifted, scaled).
  EnvPtr shifted_train(double dt) const;
  EnvPtr scaled_train(float c) const;
  EnvPtr scaled_train(const std::complex<float>& c) const;

  // A new sum: this sum's terms, then other's (its terms when it is a sum).
  // Costs amortised O(1) per added term when this sum ends at its store's end.
  EnvPtr plus(const EnvPtr& other) const;
  // Appends in place: every holder of this sum sees the new terms.
  void grow(const EnvPtr& other);

  // Whether two sums read one term store (for tests of the sharing).
  bool shares_terms_with(const EnvSum& other) const { return store_.load() == other.store_.load(); }

  // A sealed sum never grows: `+=` on it gives a new sum, as on any other
  // envelope, so that a node that keeps its span (a chirp) stays true to it.
  bool sealed() const { return sealed_; }
  // Seals a sum that nobody else sees yet (the reader's).
  void seal() { sealed_ = true; }
  // A sealed sum of the terms `sum` has now (`sum` itself when it is sealed
  // already), sharing its store: a later `+=` on `sum` does not reach it.
  static std::shared_ptr<EnvSum> sealed_view(const std::shared_ptr<EnvSum>& sum);

 private:
  friend class SumBuilder;

  // A sum over the first `count` entries of a store.
  EnvSum(std::shared_ptr<TermStore> store, std::size_t count);

  // The store read now, and this sum's count of its entries.
  std::atomic<TermStore*> store_{nullptr};
  std::atomic<std::size_t> count_{0};
  // Every store this sum has read: `+=` on a sum whose store a newer sum
  // extends moves this sum to a store of its own, and readers that loaded the
  // old one keep reading it. Changed only under grow_mutex_.
  std::vector<std::shared_ptr<TermStore>> stores_;
  // Taken by `+` and `+=` of this sum, before the store's own mutex.
  mutable std::mutex grow_mutex_;
  // Set before the sum is handed out, never after.
  bool sealed_ = false;
};

// A sum that nobody else holds yet (align, split, the reader, rebuilds):
// filled without publishing every entry, then handed out by build().
class SumBuilder {
 public:
  SumBuilder();
  SumBuilder(const SumBuilder&) = delete;
  SumBuilder& operator=(const SumBuilder&) = delete;

  void append(const EnvPtr& term);
  // The terms of a sum (as many as it has now), or `other` itself.
  void append_terms_of(const EnvPtr& other);
  std::size_t size() const { return writer_.size(); }
  std::shared_ptr<EnvSum> build();

 private:
  std::shared_ptr<TermStore> store_;
  StoreWriter writer_;
};

}  // namespace divu
