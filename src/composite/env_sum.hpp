#pragma once
#include <memory>

#include "composite/term_store.hpp"
#include "core/abstract_envelope.hpp"

namespace divu {

// Ordered sum of shared terms; the one composite that renders several
// envelopes onto a common grid (the rendering itself is core's). The terms
// live in a store that later sums may share and extend (see TermStore).
class EnvSum : public AbstractEnvelope {
 public:
  EnvSum();
  // A sum of the first `count` entries of a store.
  EnvSum(std::shared_ptr<TermStore> store, std::size_t count);
  // The train whose terms the replicas describe.
  explicit EnvSum(std::unique_ptr<const Replicas> replicas);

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
  bool quick_span(Span& out) const override;
  std::size_t child_count() const override { return count_; }
  const EnvPtr& child(std::size_t i) const override { return store_->terms()[i]; }
  bool children_unshared() const override { return store_.use_count() == 1; }
  void set_reference(std::size_t i, EnvPtr node) override;
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  void write_record(RecordWriter& out) const override;
  EnvPtr copy_whole(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const override;
  bool sums_children() const override { return true; }
  bool place_child(std::size_t i, PlaceState<float>& s, WaveCache& wc, double t) const override;
  bool place_child(std::size_t i, PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const override;

  // A new sum: this sum's terms, then other's (its terms when it is a sum).
  // Costs amortised O(1) per added term when this sum ends at its store's end.
  EnvPtr operator+(const EnvPtr& other) override;
  // Appends in place: every holder of this sum sees the new terms.
  EnvPtr operator+=(const EnvPtr& other) override;
  EnvPtr operator*(const float& c) override;
  EnvPtr operator*(const std::complex<float>& c) override;
  EnvPtr operator>>(const double& dt) override;

  // Building a sum that nobody else holds yet (align, split, the reader).
  void reserve(std::size_t count);
  void append(const EnvPtr& term);
  void append_terms_of(const AbstractEnvelope& other);

  // Whether two sums share one term store (for tests of the sharing).
  bool shares_terms_with(const EnvSum& other) const { return store_ == other.store_; }

 private:
  // Whether this sum may append to its store in place: it ends at the
  // store's end, or it is the store's only holder (entries past its end are
  // then left over from a sum that is gone).
  bool may_extend_store() const;
  // Appends `count` terms of other (other itself when it is not a sum) to the
  // store in place, and to this sum too when `in_place`. Takes the graph
  // lock; returns the left-over entries it cut, for the caller to drop once
  // the lock is released.
  std::vector<EnvPtr> extend_store(const EnvPtr& other, std::size_t count, bool in_place);

  std::shared_ptr<TermStore> store_;
  std::size_t count_ = 0;
};

}  // namespace divu
