#include "composite/env_sum.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/graph.hpp"
#include "core/graph_lock.hpp"
#include "core/release.hpp"

namespace divu {

namespace {

// Terms that `+` or `+=` adds: every term of a sum, or the envelope itself.
std::size_t added_count(const AbstractEnvelope& other) {
  return other.sums_children() ? other.child_count() : 1;
}

// Room for `extra` more entries, growing geometrically so that a chain of
// appends costs amortised O(1) per entry.
void make_room(std::vector<EnvPtr>& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

// Appends the first `count` terms of other, or other itself. The room is
// made beforehand, so when other reads the same vector its entries stay in
// place while they are copied.
void push_terms(std::vector<EnvPtr>& v, const EnvPtr& other, std::size_t count) {
  if (!other->sums_children()) {
    v.push_back(other);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) v.push_back(other->child(i));
}

void release_all(std::vector<EnvPtr>& nodes) {
  for (auto& n : nodes) release_later(std::move(n));
}

}  // namespace

EnvSum::EnvSum() : store_(std::make_shared<TermStore>()) { kind = KIND_ENV_SUM; }

EnvSum::EnvSum(std::shared_ptr<TermStore> store, std::size_t count)
    : store_(std::move(store)), count_(count) {
  kind = KIND_ENV_SUM;
}

EnvSum::EnvSum(std::unique_ptr<const Replicas> replicas)
    : store_(std::make_shared<TermStore>(std::move(replicas))), count_(store_->replicas()->size()) {
  kind = KIND_ENV_SUM;
}

bool EnvSum::quick_span(Span& out) const {
  // Only while the sum is the whole train: += may add terms later.
  const Replicas* r = store_->replicas();
  if (r == nullptr || count_ != r->size()) return false;
  out = r->span();
  return true;
}

bool EnvSum::place_child(std::size_t i, PlaceState<float>& s, WaveCache& wc, double t) const {
  const Replicas* r = store_->replicas();
  return r != nullptr && i < r->size() && r->place(i, s, wc, t);
}

bool EnvSum::place_child(std::size_t i, PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const {
  const Replicas* r = store_->replicas();
  return r != nullptr && i < r->size() && r->place(i, s, wc, t);
}

EnvPtr EnvSum::copy_whole(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const {
  // A whole train copies as a train; once += has added terms, term by term.
  const Replicas* r = store_->replicas();
  if (r == nullptr || count_ != r->size()) return nullptr;
  return std::make_shared<EnvSum>(r->with_bases(primitive));
}

EnvPtr EnvSum::read(RecordReader& in) {
  Params p{};
  p.fields(in);
  in.claim_references(p.count);
  auto sum = std::make_shared<EnvSum>();
  sum->store_->terms().resize(static_cast<std::size_t>(p.count));
  sum->count_ = static_cast<std::size_t>(p.count);
  return sum;
}

void EnvSum::set_reference(std::size_t i, EnvPtr node) {
  if (i >= count_) throw std::out_of_range("EnvSum reference out of range.");
  store_->terms()[i] = std::move(node);
}

EnvPtr EnvSum::rebuild(std::vector<EnvPtr> children) const {
  auto sum = std::make_shared<EnvSum>();
  sum->reserve(children.size());
  for (auto& c : children) sum->append(c);
  return sum;
}

void EnvSum::write_record(RecordWriter& out) const {
  Params p{count_};
  p.fields(out);
}

void EnvSum::reserve(std::size_t count) { store_->terms().reserve(count); }

void EnvSum::append(const EnvPtr& term) {
  require_envelope(term, "EnvSum");
  if (count_ != store_->terms().size())
    throw std::logic_error("EnvSum::append on a sum whose store is shared.");
  store_->terms().push_back(term);
  ++count_;
}

void EnvSum::append_terms_of(const AbstractEnvelope& other) {
  // When other is this sum, append the terms it held when the call began
  // (the reserve keeps the references valid).
  const std::size_t count = other.child_count();
  make_room(store_->terms(), count);
  for (std::size_t i = 0; i < count; ++i) append(other.child(i));
}

bool EnvSum::may_extend_store() const { return store_->terms().size() == count_ || store_.use_count() == 1; }

std::vector<EnvPtr> EnvSum::extend_store(const EnvPtr& other, std::size_t count, bool in_place) {
  auto& v = store_->terms();
  std::vector<EnvPtr> cut;
  GraphWrite lock;
  if (v.size() > count_) {
    cut.reserve(v.size() - count_);
    std::move(v.begin() + static_cast<std::ptrdiff_t>(count_), v.end(), std::back_inserter(cut));
    v.resize(count_);
  }
  make_room(v, count);
  push_terms(v, other, count);
  if (in_place) count_ += count;
  return cut;
}

EnvPtr EnvSum::operator+(const EnvPtr& other) {
  require_envelope(other, "+");
  const std::size_t count = added_count(*other);
  std::shared_ptr<EnvSum> sum;
  if (may_extend_store()) {
    auto cut = extend_store(other, count, false);
    sum = std::make_shared<EnvSum>(store_, count_ + count);
    release_all(cut);
  } else {
    // A newer sum already extends this one's store: the result takes a copy.
    sum = std::make_shared<EnvSum>();
    auto& v = sum->store_->terms();
    v.reserve(count_ + count);
    v.assign(store_->terms().begin(), store_->terms().begin() + static_cast<std::ptrdiff_t>(count_));
    push_terms(v, other, count);
    sum->count_ = v.size();
  }
  return sum;
}

EnvPtr EnvSum::operator+=(const EnvPtr& other) {
  require_envelope(other, "+=");
  const std::size_t count = added_count(*other);
  if (may_extend_store()) {
    auto cut = extend_store(other, count, true);
    release_all(cut);
    return shared_from_this();
  }
  // A newer sum uses the entries past this sum's end: this sum moves its terms
  // to a store of its own, and the newer sum keeps the old one.
  auto fresh = std::make_shared<TermStore>();
  fresh->terms().reserve(count_ + count);
  fresh->terms().assign(store_->terms().begin(),
                        store_->terms().begin() + static_cast<std::ptrdiff_t>(count_));
  push_terms(fresh->terms(), other, count);
  {
    GraphWrite lock;
    store_.swap(fresh);
    count_ += count;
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
