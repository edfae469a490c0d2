#include "composite/env_sum.hpp"

#include <stdexcept>

#include "core/graph.hpp"
#include "core/release.hpp"

namespace divu {

namespace {

// Terms that `+` or `+=` adds: every term of a sum, or the envelope itself.
std::size_t added_count(const AbstractEnvelope& other) {
  return other.sums_children() ? other.child_count() : 1;
}

void release_all(std::vector<EnvPtr>& nodes) {
  for (auto& n : nodes) release_later(std::move(n));
}

}  // namespace

EnvSum::EnvSum(std::shared_ptr<TermStore> store, std::size_t count) {
  kind = KIND_ENV_SUM;
  store->hold();
  store_.store(store.get(), std::memory_order_relaxed);
  count_.store(count, std::memory_order_relaxed);
  stores_.push_back(std::move(store));
}

EnvSum::EnvSum(std::unique_ptr<const Replicas> replicas)
    : EnvSum(std::make_shared<TermStore>(std::move(replicas)), 0) {
  count_.store(store_.load(std::memory_order_relaxed)->size(), std::memory_order_relaxed);
}

EnvSum::~EnvSum() {
  for (auto& store : stores_) store->release();
}

bool EnvSum::span_now(Span& out) const {
  // Only while the sum is the whole train: += may add terms later.
  const std::size_t count = child_count();
  const Replicas* r = store_.load(std::memory_order_acquire)->replicas();
  if (r == nullptr || count != r->size()) return false;
  out = r->span();
  return true;
}

std::size_t EnvSum::place_terms(std::size_t first, PlacementBatch<float>& batch, WaveCache& wc,
                                double t) const {
  const Replicas* r = store_.load(std::memory_order_acquire)->replicas();
  return r == nullptr ? 0 : r->place_run(first, batch, wc, t);
}

std::size_t EnvSum::place_terms(std::size_t first, PlacementBatch<std::complex<float>>& batch, WaveCache& wc,
                                double t) const {
  const Replicas* r = store_.load(std::memory_order_acquire)->replicas();
  return r == nullptr ? 0 : r->place_run(first, batch, wc, t);
}

std::size_t EnvSum::place_term_states(std::size_t first, std::size_t most,
                                      RenderMemo<std::complex<float>>& memo,
                                      std::vector<PlaceState<std::complex<float>>>& out, WaveCache& wc,
                                      double t) const {
  const Replicas* r = store_.load(std::memory_order_acquire)->replicas();
  return r == nullptr ? 0 : r->place_mixed(first, most, memo, out, wc, t);
}

namespace {
// A sum of the train that `change` makes of r, when it makes one.
template <class Change>
EnvPtr whole_train(const Replicas* r, std::size_t count, Change&& change) {
  if (r == nullptr || count != r->size()) return nullptr;
  std::unique_ptr<const Replicas> out = change(*r);
  return out ? std::make_shared<EnvSum>(std::move(out)) : nullptr;
}
}  // namespace

EnvPtr EnvSum::mixed_train(double df, double phase, bool dynamical) const {
  return whole_train(store_.load(std::memory_order_acquire)->replicas(), child_count(),
                     [&](const Replicas& r) -> std::unique_ptr<const Replicas> {
                       if (!r.mixable()) return nullptr;
                       return std::make_unique<const Replicas>(r, df, phase, dynamical);
                     });
}

EnvPtr EnvSum::shifted_train(double dt) const {
  return whole_train(store_.load(std::memory_order_acquire)->replicas(), child_count(),
                     [&](const Replicas& r) { return r.shifted(dt); });
}

EnvPtr EnvSum::scaled_train(float c) const {
  return whole_train(store_.load(std::memory_order_acquire)->replicas(), child_count(),
                     [&](const Replicas& r) { return r.scaled(c); });
}

EnvPtr EnvSum::scaled_train(const std::complex<float>& c) const {
  return whole_train(store_.load(std::memory_order_acquire)->replicas(), child_count(),
                     [&](const Replicas& r) { return r.scaled(c); });
}

std::size_t EnvSum::batched_terms() const {
  const Replicas* r = store_.load(std::memory_order_acquire)->replicas();
  return r == nullptr ? 0 : r->size();
}

EnvPtr EnvSum::copy_terms(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const {
  // A whole train copies as a train; once += has added terms, term by term.
  const std::size_t count = child_count();
  const Replicas* r = store_.load(std::memory_order_acquire)->replicas();
  if (r == nullptr || count != r->size()) return nullptr;
  return std::make_shared<EnvSum>(r->with_bases(primitive));
}

EnvPtr EnvSum::read(RecordReader& in) {
  Params p{};
  p.fields(in);
  in.claim_references(p.count);
  // Placeholders, linked by set_reference once every node is read.
  SumBuilder sum;
  for (std::uint64_t i = 0; i < p.count; ++i) sum.append(nullptr);
  return sum.build();
}

void EnvSum::set_reference(std::size_t i, EnvPtr node) {
  if (i >= child_count()) throw std::out_of_range("EnvSum reference out of range.");
  StoreWriter writer(*store_.load(std::memory_order_relaxed));
  writer.replace(i, std::move(node));
}

EnvPtr EnvSum::rebuild(std::vector<EnvPtr> children) const {
  SumBuilder sum;
  for (auto& c : children) sum.append(c);
  return sum.build();
}

void EnvSum::write_record(RecordWriter& out) const {
  Params p{out.references};
  p.fields(out);
}

EnvPtr EnvSum::plus(const EnvPtr& other) const {
  require_envelope(other, "+");
  const std::size_t added = added_count(*other);
  lock_writer(grow_mutex_);
  std::lock_guard<std::mutex> own(grow_mutex_, std::adopt_lock);
  const std::size_t count = count_.load(std::memory_order_relaxed);
  TermStore* store = store_.load(std::memory_order_relaxed);
  {
    StoreWriter writer(*store);
    // This sum ends at the store's end, or is its one reader (entries past
    // its end are left over from a sum that is gone): extend the store.
    if (writer.size() == count || store->holders() == 1) {
      auto cut = writer.cut(count);
      writer.push_terms(other, added);
      writer.publish();
      // This sum holds the store, so it is alive to share.
      auto sum = std::shared_ptr<EnvSum>(new EnvSum(store->shared_from_this(), count + added));
      // Freed once the writer is done (their destructors may walk far).
      release_all(cut);
      return sum;
    }
  }
  // A newer sum already extends this one's store: the result takes a copy.
  SumBuilder sum;
  for (std::size_t i = 0; i < count; ++i) sum.append(store->at(i));
  sum.append_terms_of(other);
  return sum.build();
}

void EnvSum::grow(const EnvPtr& other) {
  require_envelope(other, "+=");
  if (sealed_) throw std::logic_error("A sealed EnvSum never grows.");
  const std::size_t added = added_count(*other);
  lock_writer(grow_mutex_);
  std::lock_guard<std::mutex> own(grow_mutex_, std::adopt_lock);
  const std::size_t count = count_.load(std::memory_order_relaxed);
  TermStore* store = store_.load(std::memory_order_relaxed);
  std::vector<EnvPtr> cut;
  {
    StoreWriter writer(*store);
    if (writer.size() == count || store->holders() == 1) {
      cut = writer.cut(count);
      writer.push_terms(other, added);
      writer.publish();
      count_.store(count + added, std::memory_order_release);
    } else {
      store = nullptr;
    }
  }
  release_all(cut);
  if (store) return;
  // A newer sum extends this sum's store past its end: this sum moves to a
  // store of its own, and the newer sum keeps the old one. The new store is
  // published before the count that needs it.
  auto fresh = std::make_shared<TermStore>();
  {
    StoreWriter writer(*fresh);
    TermStore& old = *store_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) writer.push(old.at(i));
    writer.push_terms(other, added);
    writer.publish();
  }
  fresh->hold();
  store_.store(fresh.get(), std::memory_order_release);
  count_.store(count + added, std::memory_order_release);
  stores_.push_back(std::move(fresh));
}

std::shared_ptr<EnvSum> EnvSum::sealed_view(const std::shared_ptr<EnvSum>& sum) {
  if (sum->sealed_) return sum;
  // The store and count read together, as `+` reads them.
  lock_writer(sum->grow_mutex_);
  std::lock_guard<std::mutex> own(sum->grow_mutex_, std::adopt_lock);
  TermStore* store = sum->store_.load(std::memory_order_relaxed);
  auto view = std::shared_ptr<EnvSum>(
      new EnvSum(store->shared_from_this(), sum->count_.load(std::memory_order_relaxed)));
  view->sealed_ = true;
  return view;
}

SumBuilder::SumBuilder() : store_(std::make_shared<TermStore>()), writer_(*store_) {}

void SumBuilder::append(const EnvPtr& term) { writer_.push(term); }

void SumBuilder::append_terms_of(const EnvPtr& other) {
  require_envelope(other, "EnvSum");
  writer_.push_terms(other, added_count(*other));
}

std::shared_ptr<EnvSum> SumBuilder::build() {
  const std::size_t count = writer_.publish();
  return std::shared_ptr<EnvSum>(new EnvSum(store_, count));
}

}  // namespace divu
