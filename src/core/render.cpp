#include "core/render.hpp"
#include "core/sum_node.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "core/decode.hpp"
#include "core/envelope.hpp"
#include "core/numbers.hpp"
#include "core/phasors.hpp"

namespace divu {

namespace {

// A unary composite on the way down a chain and the shift it is sampled at.
struct Link {
  const AbstractEnvelope* node;
  double t;
};

template <class T>
constexpr bool REAL = std::is_same<T, float>::value;

// How a placed term is accumulated.
enum class Pass : std::uint8_t { general, plain, fused, fused_factor, factor };

template <class T>
Pass choose_pass(const Placement<T>& p, const OperandInfo& info, const Factor<T>& factor) {
  if constexpr (REAL<T>) {
    (void)p;
    (void)info;
    return factor.table ? Pass::factor : Pass::plain;
  } else {
    const float sr = p.scale.real(), si = p.scale.imag();
    const bool finite = info.finite && std::isfinite(sr) && std::isfinite(si);
    if (!factor.table) return finite ? Pass::fused : Pass::plain;
    // base * scale stays finite, so with a finite table the plain products
    // never meet the case where the standard product differs.
    const bool bounded =
        finite && info.max_abs * (std::fabs(sr) + std::fabs(si)) < std::numeric_limits<float>::max() / 4;
    return bounded && factor.finite ? Pass::fused_factor : Pass::factor;
  }
}

// Every term of a sum placed, and the grid of the sum: n samples from t0.
template <class T>
struct SumPlan {
  std::vector<Placement<T>> parts;
  std::vector<Pass> passes;
  // Factors of the terms that have them, by position in parts: the lazy
  // arrays of terms sampled through their own time functions, and the
  // oscillation tables of mixes placed directly.
  std::vector<std::pair<std::size_t, LazyPtr<T>>> general;
  std::vector<std::pair<std::size_t, Factor<T>>> mixed;
  // The grid index of the first sample: term i starts offset(i) samples in.
  long long first_index = 0;
  std::size_t offset(std::size_t i) const { return static_cast<std::size_t>(parts[i].index - first_index); }
  double t0 = 0;
  std::size_t n = 0;
  // A bound on the magnitude of any sample: the sum over the terms of each
  // one's bound. Below SAFE_BOUND no sample can overflow float32.
  double bound = 0;
  // The cache entries looked up, held until the plan is written.
  std::unique_ptr<RenderMemo<T>> memo;
};

constexpr const char* OVERFLOW_MESSAGE =
    "Envelope samples exceed the float32 range where the terms of a sum add up.";

// Magnitudes below this stay finite through the few float32 roundings of a
// sample's products and sums.
constexpr double SAFE_BOUND = static_cast<double>(std::numeric_limits<float>::max()) * (1 - 0x1p-20);

inline double magnitude_bound(float s) { return std::fabs(static_cast<double>(s)); }
inline double magnitude_bound(const std::complex<float>& s) {
  return std::fabs(static_cast<double>(s.real())) + std::fabs(static_cast<double>(s.imag()));
}

// A bound on the magnitude of a directly placed term's samples.
template <class T>
double term_bound(const PlaceState<T>& s) {
  const double b = magnitude_bound(s.p.scale) * s.info->peak;
  return s.factor.table ? b * s.factor.peak : b;
}

// Refuses samples that a bound could not keep within float32 and that did
// overflow; returns a bound on the magnitude of those that did not.
template <class T>
double check_overflow(const T* out, std::size_t n, double bound) {
  if (!(bound > SAFE_BOUND)) return bound;
  if (!all_finite(out, n)) throw std::overflow_error(OVERFLOW_MESSAGE);
  return SAFE_BOUND;
}

// Places a term the way its time function would, or returns false when the
// term needs its own time function. The chain above the leaf is walked in a
// loop, then its steps are applied innermost first: scales are multiplied in
// the order the time functions multiply them, and the cache sees the same
// lookups in the same order.
template <class T>
// Inline: every term of a sum comes here, from two places.
[[gnu::always_inline]] inline bool place_term(const AbstractEnvelope& term, WaveCache& wc, double t,
                                              PlaceState<T>& s, std::vector<Link>& chain) {
  chain.clear();
  const AbstractEnvelope* node = &term;
  while (const AbstractEnvelope* c = node->chain_child()) {
    if (REAL<T> && node->complex_only()) return false;
    if (node->has_step()) {
      // Written in place: a Link built on the stack and copied in whole
      // stalls on forwarding its two halves.
      Link& link = chain.emplace_back();
      link.node = node;
      link.t = t;
    }
    t = node->child_time(t);
    node = c;
  }
  if (!node->place_leaf(s, wc, t)) return false;
  for (std::size_t i = chain.size(); i-- > 0;) {
    if (!chain[i].node->place_step(s, wc, chain[i].t)) return false;
  }
  return true;
}

// Walks down the unary chain below node, refusing real samples of a
// complex-only composite; returns the node at the bottom and its shift.
template <class T>
const AbstractEnvelope* descend(const AbstractEnvelope* node, double& t, std::vector<Link>& chain) {
  chain.clear();
  while (const AbstractEnvelope* c = node->chain_child()) {
    if (REAL<T> && node->complex_only()) node->refuse_real();
    if (node->has_step()) chain.push_back({node, t});
    t = node->child_time(t);
    node = c;
  }
  return node;
}

template <class T>
std::pair<LazyPtr<T>, double> leaf_time(const AbstractEnvelope& leaf, WaveCache& wc, double t) {
  if constexpr (REAL<T>) {
    return leaf.leaf_real(wc, t);
  } else {
    return leaf.leaf_complex(wc, t);
  }
}

// The steps of the chain over samples whose first lies at grid time `first`.
// Above a node that keeps a sum whole, the samples reach the grid points the
// sum's terms round to, not those of the span a node above keeps: such nodes
// read them from their first grid index, as they read a term of a nested sum.
template <class T>
void apply_chain(const std::vector<Link>& chain, LazyArray<T>& lazy, double first, WaveCache& wc) {
  lazy.first = round_to_nearest(first / wc.resolution_value);
  const bool spread = lazy.spread_first.has_value();
  for (std::size_t i = chain.size(); i-- > 0;) {
    chain[i].node->finish(lazy, wc, chain[i].t);
    if (chain[i].node->keeps_sums_whole()) lazy.spread_first = lazy.first;
  }
  if (!spread) lazy.spread_first.reset();
}

// The lowest node of a chain (top to bottom) that keeps a sum below it whole,
// or the chain's size when none does.
std::size_t lowest_keeping(const std::vector<Link>& chain) {
  for (std::size_t i = chain.size(); i-- > 0;) {
    if (chain[i].node->keeps_sums_whole()) return i;
  }
  return chain.size();
}

void require_terms(const AbstractEnvelope& sum) {
  if (sum.child_count() == 0) throw std::runtime_error("An empty EnvSum has no start, end or samples.");
}

// The grid of a sum whose terms are all placed.
template <class T>
void finish_plan(SumPlan<T>& plan, double r) {
  // On the grid's indices: a term's offset is its index less the first's.
  using wide = __int128;
  const auto& parts = plan.parts;
  long long first = parts[0].index;
  wide last = static_cast<wide>(parts[0].index) + static_cast<wide>(parts[0].n);
  for (const auto& p : parts) {
    first = std::min(first, p.index);
    last = std::max(last, static_cast<wide>(p.index) + static_cast<wide>(p.n));
  }
  if (!(last - first < static_cast<wide>(9.0e18))) {
    throw SampleAllocationError("EnvSum needs more samples than this machine can hold.");
  }
  plan.first_index = first;
  plan.t0 = static_cast<double>(first) * r;
  plan.n = static_cast<std::size_t>(last - first);
}

// Puts term i's samples that fall on indices first .. last - 1 of the sum's
// grid into out[0 .. last - first): the first `added` of them are added to
// what out holds, the rest written as additions to zero (value + 0, so a -0
// comes out +0), without reading out. `table` is the term's oscillation table
// when it has one, `lazy` its lazy array when it is a general term.
template <class T>
void put_term(const SumPlan<T>& plan, std::size_t i, const T* table, const LazyArray<T>* lazy, T* out,
              std::size_t first, std::size_t last, std::size_t added, std::vector<const T*>& lazy_factors) {
  const Placement<T>& p = plan.parts[i];
  const std::size_t lo = std::max(plan.offset(i), first);
  const std::size_t hi = std::min(plan.offset(i) + p.n, last);
  if (lo >= hi) return;
  const std::size_t skip = lo - plan.offset(i);
  const std::size_t m = hi - lo;
  const std::size_t k = std::min(added, m);
  T* dest = out + (lo - first);
  const T* base = p.base + skip;
  auto generic = [&](const T* const* factors, std::size_t count) {
    write_samples(dest, base, m, k, p.scale, factors, count);
  };
  switch (plan.passes[i]) {
    case Pass::general:
      lazy_factors.clear();
      for (const auto& f : lazy->factors) lazy_factors.push_back(f.data() + skip);
      generic(lazy_factors.data(), lazy_factors.size());
      break;
    case Pass::plain:
      generic(nullptr, 0);
      break;
    case Pass::factor: {
      const T* f = table + skip;
      generic(&f, 1);
      break;
    }
    case Pass::fused:
    case Pass::fused_factor:
      if constexpr (!REAL<T>) {
        if (table) {
          write_finite_scaled(dest, base, m, k, p.scale, table + skip);
        } else {
          write_finite_scaled(dest, base, m, k, p.scale);
        }
      }
      break;
  }
}

// Hands out the factor of each term in term order: the plan keeps them in
// lists by position, so the terms must be asked for in increasing order.
template <class T>
class FactorCursor {
 public:
  explicit FactorCursor(const SumPlan<T>& plan)
      : plan_(plan), general_(plan.general.begin()), mixed_(plan.mixed.begin()) {}
  void next(std::size_t i, const T*& table, const LazyArray<T>*& lazy) {
    table = nullptr;
    lazy = nullptr;
    if (plan_.passes[i] == Pass::general) {
      lazy = (general_++)->second.get();
    } else if (mixed_ != plan_.mixed.end() && mixed_->first == i) {
      table = (mixed_++)->second.table;
    }
  }

 private:
  const SumPlan<T>& plan_;
  typename std::vector<std::pair<std::size_t, LazyPtr<T>>>::const_iterator general_;
  typename std::vector<std::pair<std::size_t, Factor<T>>>::const_iterator mixed_;
};

// Writes (not adds) the samples with indices first .. last - 1 of the sum's
// grid to out[0 .. last - first), whatever out held before, in one sweep:
// every sample comes out as zero plus each term reaching it, in term order,
// the bits of accumulating the terms into zeros.
//
// `done` is the end of the samples written so far: everything before it
// holds zero plus the terms so far, nothing from it on has been touched. A
// term starting past it first zeroes the gap; then it adds to the samples
// before `done` and stores the rest as additions to zero. Terms in time
// order (align trains) thus write the output once; a term earlier than one
// before it adds to samples already written (zeros of a gap or other terms).
template <class T>
void write_plan(const SumPlan<T>& plan, T* out, std::size_t first, std::size_t last) {
  FactorCursor<T> factors(plan);
  std::vector<const T*> lazy_factors;
  std::size_t done = first;
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    const T* table;
    const LazyArray<T>* lazy;
    factors.next(i, table, lazy);
    const std::size_t lo = std::max(plan.offset(i), first);
    const std::size_t hi = std::min(plan.offset(i) + plan.parts[i].n, last);
    if (lo >= hi) continue;
    if (lo > done) {
      std::fill(out + (done - first), out + (lo - first), T(0));
      done = lo;
    }
    put_term(plan, i, table, lazy, out + (lo - first), lo, hi, done - lo, lazy_factors);
    done = std::max(done, hi);
  }
  if (done < last) std::fill(out + (done - first), out + (last - first), T(0));
}

// The steps of the unary nodes above a nested sum (only hand-made bytes nest
// sums), and those above the sum that one lies in: each term of the nested
// sum is placed as a term of the rendered sum, with these steps applied
// after its own, innermost first. So a render holds its output and its
// placements only, however many paths lead to a nested sum.
struct Outer {
  std::vector<Link> links;  // top to bottom, as descend() finds them
  mutable std::shared_ptr<const Outer> up;

  Outer(std::vector<Link> l, std::shared_ptr<const Outer> u) : links(std::move(l)), up(std::move(u)) {}
  Outer(const Outer&) = delete;
  Outer& operator=(const Outer&) = delete;
  // A deep graph makes a long list: it is released in a loop, not by a
  // destructor per level.
  ~Outer() {
    std::shared_ptr<const Outer> next = std::move(up);
    while (next && next.use_count() == 1) next = std::move(next->up);
  }
};

// A term waiting to be placed: a term of a nested sum.
struct Spread {
  const AbstractEnvelope* term;
  double t;
  std::shared_ptr<const Outer> outer;
};

// Applies the outer steps to a placed term; false where one of them cannot
// be placed directly.
template <class T>
bool place_outer(PlaceState<T>& s, const Outer* outer, WaveCache& wc) {
  if (!outer) return true;
  s.spread_first = round_to_nearest(s.start / wc.resolution_value);
  for (; outer; outer = outer->up.get()) {
    for (std::size_t i = outer->links.size(); i-- > 0;) {
      if (!outer->links[i].node->place_step(s, wc, outer->links[i].t)) return false;
    }
  }
  return true;
}

template <class T>
void finish_outer(LazyArray<T>& lazy, double first, const Outer* outer, WaveCache& wc) {
  if (!outer) return;
  lazy.spread_first = round_to_nearest(first / wc.resolution_value);
  lazy.first = *lazy.spread_first;
  for (; outer; outer = outer->up.get()) {
    for (std::size_t i = outer->links.size(); i-- > 0;)
      outer->links[i].node->finish(lazy, wc, outer->links[i].t);
  }
  lazy.spread_first.reset();
}

// The first-sample time and sample count of a leaf's samples, without them.
std::pair<double, std::size_t> leaf_extent(const AbstractEnvelope& leaf, const WaveCache& wc, double t) {
  if (!leaf.is_primitive()) throw std::logic_error("A leaf of a render is a primitive shape.");
  const auto& shape = static_cast<const Envelope&>(leaf);
  return {static_cast<double>(shape.grid_position(wc, t).index) * wc.resolution_value,
          sample_count(shape.duration(), wc.resolution_value)};
}

// Where the root's samples begin and how many there are, without them: a
// lazy array with no samples of that many.
template <class T>
std::pair<LazyPtr<T>, double> dry_leaf(const AbstractEnvelope& leaf, const WaveCache& wc, double t) {
  const auto [first, n] = leaf_extent(leaf, wc, t);
  auto lazy = std::make_shared<LazyArray<T>>(T(1), nullptr, 0.0);
  lazy->dry_size = n;
  return {std::move(lazy), first};
}

// A sum being placed term by term. The root's sum is the first frame; a sum
// below a node that keeps it whole (a chirp) inside a term gets a frame of
// its own, rendered into samples before its parent goes on, so that frames
// form an explicit stack however deep such nodes nest.
template <class T>
struct Frame {
  const AbstractEnvelope* base;  // the sum
  double tb;                     // its shift
  std::size_t count;             // its terms, read once
  std::size_t batched;           // the leading terms it may place in batches
  std::size_t next = 0;          // the next term to place
  std::vector<Spread> pending;   // terms of nested sums, the next one last
  SumPlan<T> plan;
  // A nested frame's steps: those between the keeping node and the sum, then
  // the keeping node's and those above it in the parent's term, then the
  // outer steps of the parent's nested sums.
  std::vector<Link> below, above;
  std::shared_ptr<const Outer> outer;

  Frame(const AbstractEnvelope* b, double t)
      : base(b), tb(t), count(b->child_count()), batched(as_sum(*b).batched_terms()) {
    // Reserved, not sized: every entry is written once, in term order.
    plan.parts.reserve(count);
    plan.passes.reserve(count);
  }
};

// One render's placing of sums: the frames, the memo of cache entries they
// share, and scratch space.
template <class T>
class SumPlacer {
 public:
  SumPlacer(WaveCache& wc, bool dry) : wc_(wc), dry_(dry), memo_(std::make_unique<RenderMemo<T>>()) {
    memo_->dry = dry;
  }

  // Places every term of `sum` at shift tb, nested frames first; returns the
  // plan, finished, with the cache entries it reads.
  SumPlan<T> place(const AbstractEnvelope& sum, double tb) {
    frames_.emplace_back(&sum, tb);
    return place_frames();
  }

  // Places root, a chain of unary composites over `sum`, as the one term of
  // a plan at shift t: the sum's terms are spread below the chain's steps,
  // or kept as one term when a node of the chain keeps sums whole.
  SumPlan<T> place_spread(const AbstractEnvelope& root, const AbstractEnvelope& sum, double t) {
    Frame<T>& top = frames_.emplace_back(&sum, t);
    top.count = 0;
    top.pending.push_back({&root, t, nullptr});
    return place_frames();
  }

 private:
  SumPlan<T> place_frames() {
    for (;;) {
      if (advance(frames_.back())) continue;
      Frame<T>& done = frames_.back();
      finish_plan(done.plan, wc_.resolution_value);
      if (frames_.size() == 1) break;
      Frame<T> nested = std::move(done);
      frames_.pop_back();
      add_nested(frames_.back().plan, nested);
    }
    SumPlan<T> plan = std::move(frames_.back().plan);
    frames_.clear();
    plan.memo = std::move(memo_);
    return plan;
  }

  // A placed term joins the plan in order: terms with steps left for later
  // wait, with those placed after them, until a batch of them has its
  // rotations worked out in one pass (flush).
  void record_placed(SumPlan<T>& plan, PlaceState<T>& s) {
    if (s.deferred_count == 0 && waiting_.empty()) {
      record_now(plan, s);
      return;
    }
    waiting_.push_back(s);
    if (waiting_.size() == WAITING) flush(plan);
  }

  // Every waiting term, turned, into the plan: before anything else joins it.
  void flush(SumPlan<T>& plan) {
    if (waiting_.empty()) return;
    if constexpr (!REAL<T>) {
      using D = typename PlaceState<T>::Deferred;
      turns_.clear();
      for (const PlaceState<T>& w : waiting_) {
        for (std::size_t i = 0; i < w.deferred_count; ++i) {
          if (w.deferred[i].kind == D::rotation) turns_.push_back(w.deferred[i].angle);
        }
      }
      rotations_.resize(turns_.size());
      fill_rotations(rotations_.data(), turns_.data(), turns_.size());
      const std::complex<float>* next = rotations_.data();
      for (PlaceState<T>& w : waiting_) next += apply_deferred(w, next);
    }
    for (PlaceState<T>& w : waiting_) record_now(plan, w);
    waiting_.clear();
  }

  void record_now(SumPlan<T>& plan, PlaceState<T>& s) {
    const std::size_t i = plan.parts.size();
    plan.bound += term_bound(s);
    plan.parts.push_back(s.p);
    plan.passes.push_back(choose_pass(s.p, *s.info, s.factor));
    if (s.factor.table) plan.mixed.emplace_back(i, std::move(s.factor));
  }

  void add_general(SumPlan<T>& plan, LazyPtr<T> lazy, double first) {
    const std::size_t i = plan.parts.size();
    plan.bound += lazy->bound();
    plan.parts.push_back({lazy->size() ? lazy->base->data() : nullptr, lazy->size(), lazy->scale,
                          round_to_nearest(first / wc_.resolution_value)});
    plan.passes.push_back(Pass::general);
    plan.general.emplace_back(i, std::move(lazy));
  }

  // Places the terms of f until they are all placed (false) or one of them
  // needs a nested frame, which is then on top (true).
  bool advance(Frame<T>& f) {
    SumPlan<T>& plan = f.plan;
    for (;;) {
      if (!f.pending.empty()) {
        const Spread term = std::move(f.pending.back());
        f.pending.pop_back();
        PlaceState<T> ps{*memo_};
        if (place_term(*term.term, wc_, term.t, ps, scratch_) && place_outer(ps, term.outer.get(), wc_)) {
          record_placed(plan, ps);
          continue;
        }
        flush(plan);
        if (unplaced(f, term.term, term.t, term.outer)) return true;
        continue;
      }
      if (f.next >= f.count) {
        flush(plan);
        return false;
      }
      const std::size_t i = f.next;
      if (i < f.batched && (place_batch(f) || place_state_batch(f))) continue;
      f.next = i + 1;
      const AbstractEnvelope* term = f.base->child(i).get();
      PlaceState<T> s{*memo_};
      if (place_term(*term, wc_, f.tb, s, scratch_)) {
        record_placed(plan, s);
        continue;
      }
      flush(plan);
      if (unplaced(f, term, f.tb, nullptr)) return true;
    }
  }

  // The terms of f from f.next on that its sum places itself, a chunk of
  // them (false: it places none).
  bool place_batch(Frame<T>& f) {
    SumPlan<T>& plan = f.plan;
    const std::size_t i = f.next;
    // A train places its terms without asking for their nodes, all at once.
    infos_.clear();
    // Behind waiting terms, a train's placements wait aside until those
    // join the plan.
    std::vector<Placement<T>>& into = waiting_.empty() ? plan.parts : batch_parts_;
    batch_parts_.clear();
    // In chunks: what the cache knows of each is needed only until its
    // bound and pass are noted.
    PlacementBatch<T> batch{*memo_, into, infos_, TRAIN_CHUNK};
    if (const std::size_t placed = as_sum(*f.base).place_terms(i, batch, wc_, f.tb)) {
      if (&into != &plan.parts) {
        flush(plan);
        plan.parts.insert(plan.parts.end(), batch_parts_.begin(), batch_parts_.end());
      }
      const std::size_t from = plan.parts.size() - placed;
      for (std::size_t k = 0; k < placed; ++k) {
        const Placement<T>& p = plan.parts[from + k];
        plan.bound += magnitude_bound(p.scale) * infos_[k]->peak;
        plan.passes.push_back(choose_pass(p, *infos_[k], Factor<T>{}));
      }
      f.next = i + placed;
      return true;
    }
    return false;
  }

  // The same for terms whose placements carry more (see place_term_states),
  // each joining the plan as a term placed on its own would.
  bool place_state_batch(Frame<T>& f) {
    if constexpr (REAL<T>) {
      return false;
    } else {
      // Straight into the waiting list, as record_placed would put them
      // (those without steps for later join the plan in the same order).
      const std::size_t placed =
          as_sum(*f.base).place_term_states(f.next, WAITING - waiting_.size(), *memo_, waiting_, wc_, f.tb);
      if (waiting_.size() == WAITING) flush(f.plan);
      f.next += placed;
      return placed > 0;
    }
  }

  // A term that cannot be placed directly: its own time function, the terms
  // of a sum below it put aside to be placed next, or a frame of its own for
  // a sum kept whole (true: the frame is pushed).
  bool unplaced(Frame<T>& f, const AbstractEnvelope* term, double t,
                const std::shared_ptr<const Outer>& outer) {
    double tt = t;
    const AbstractEnvelope* bottom = descend<T>(term, tt, chain_);
    if (bottom->sums_children()) {
      require_terms(*bottom);
      const std::size_t keep = lowest_keeping(chain_);
      if (keep < chain_.size()) {
        Frame<T>& nested = frames_.emplace_back(bottom, tt);
        nested.below.assign(chain_.begin() + static_cast<std::ptrdiff_t>(keep) + 1, chain_.end());
        nested.above.assign(chain_.begin(), chain_.begin() + static_cast<std::ptrdiff_t>(keep) + 1);
        nested.outer = outer;
        return true;
      }
      // Only nodes with a step add to the list (shifts are in tt).
      auto below = chain_.empty() ? outer : std::make_shared<const Outer>(chain_, outer);
      for (std::size_t k = bottom->child_count(); k-- > 0;)
        f.pending.push_back({bottom->child(k).get(), tt, below});
      return false;
    }
    SumPlan<T>& plan = f.plan;
    if (dry_) {
      const auto [first, n] = leaf_extent(*bottom, wc_, tt);
      plan.parts.push_back({nullptr, n, T(1), round_to_nearest(first / wc_.resolution_value)});
      plan.passes.push_back(Pass::plain);
      return false;
    }
    auto result = leaf_time<T>(*bottom, wc_, tt);
    apply_chain(chain_, *result.first, result.second, wc_);
    finish_outer(*result.first, result.second, outer.get(), wc_);
    add_general(plan, std::move(result.first), result.second);
    return false;
  }

  // A nested frame's sum rendered and its steps applied: one term of its
  // parent.
  void add_nested(SumPlan<T>& parent, Frame<T>& nested) {
    const SumPlan<T>& plan = nested.plan;
    if (dry_) {
      parent.parts.push_back({nullptr, plan.n, T(1), round_to_nearest(plan.t0 / wc_.resolution_value)});
      parent.passes.push_back(Pass::plain);
      return;
    }
    auto out = make_unzeroed_samples<T>(plan.n);
    write_plan(plan, out->data(), 0, plan.n);
    const double peak = check_overflow(out->data(), out->size(), plan.bound);
    auto lazy = std::make_shared<LazyArray<T>>(T(1), std::move(out), peak);
    apply_chain(nested.below, *lazy, plan.t0, wc_);
    apply_chain(nested.above, *lazy, plan.t0, wc_);
    finish_outer(*lazy, plan.t0, nested.outer.get(), wc_);
    add_general(parent, std::move(lazy), plan.t0);
  }

  WaveCache& wc_;
  const bool dry_;
  // Cached vectors looked up in this render, on the heap; handed over with
  // the root's plan.
  std::unique_ptr<RenderMemo<T>> memo_;
  // References to frames stay valid while others are pushed.
  std::deque<Frame<T>> frames_;
  std::vector<Link> scratch_, chain_;
  std::vector<const OperandInfo*> infos_;
  // Placed terms waiting for their rotations, and the rotations' scratch.
  static constexpr std::size_t WAITING = 256;
  std::vector<PlaceState<T>> waiting_;
  std::vector<Placement<T>> batch_parts_;
  static constexpr std::size_t TRAIN_CHUNK = 4096;
  std::vector<double> turns_;
  std::vector<std::complex<float>> rotations_;
};

// How run() treats a chain of unary composites above a sum at the root.
enum class RootChain : std::uint8_t {
  // Rendered: the sum is written, then the chain applied to its samples.
  apply,
  // Spread like a nested sum: each term of the sum is placed with the
  // chain's steps (for a plan of terms; the sum of the terms may round
  // differently from the chain applied to the rendered sum).
  spread,
};

// Evaluates root: a chain of unary composites is walked down in a loop, and a
// sum at its bottom is placed term by term, sums nested below its terms
// spread into terms of its own (see Outer) or kept whole in frames of their
// own (see Frame). When root is a sum (with no chain above it, or one that is
// spread) and `root_plan` is given, the finished plan is handed over instead
// of being rendered.
template <class T>
std::pair<LazyPtr<T>, double> run(const AbstractEnvelope& root, WaveCache& wc, double t,
                                  SumPlan<T>* root_plan, bool dry = false,
                                  RootChain root_chain_mode = RootChain::apply) {
  std::vector<Link> root_chain;
  double tb = t;
  const AbstractEnvelope* base = descend<T>(&root, tb, root_chain);
  const bool spread_root = root_plan && !dry && !root_chain.empty() && root_chain_mode == RootChain::spread;
  if (!base->sums_children()) {
    if (dry) return dry_leaf<T>(*base, wc, tb);
    auto result = leaf_time<T>(*base, wc, tb);
    apply_chain(root_chain, *result.first, result.second, wc);
    return result;
  }
  require_terms(*base);
  SumPlacer<T> placer(wc, dry);
  SumPlan<T> plan = spread_root ? placer.place_spread(root, *base, t) : placer.place(*base, tb);
  if ((root_chain.empty() || dry || spread_root) && root_plan) {
    *root_plan = std::move(plan);
    return {nullptr, 0.0};
  }
  auto out = make_unzeroed_samples<T>(plan.n);
  write_plan(plan, out->data(), 0, plan.n);
  const double peak = check_overflow(out->data(), out->size(), plan.bound);
  std::pair<LazyPtr<T>, double> result{std::make_shared<LazyArray<T>>(T(1), std::move(out), peak), plan.t0};
  apply_chain(root_chain, *result.first, result.second, wc);
  return result;
}

}  // namespace

template <class T>
std::pair<LazyPtr<T>, double> evaluate(const AbstractEnvelope& root, WaveCache& wc, double t) {
  return run<T>(root, wc, t, nullptr);
}

template <class T>
T* Destination<T>::get(std::size_t n) {
  if (given) {
    if (n != given_size) {
      throw std::invalid_argument("decode_envelope parameter out must have " + std::to_string(n) +
                                  " samples, not " + std::to_string(given_size) + ".");
    }
    return given;
  }
  owned = make_unfilled_samples<T>(n);
  return owned.data;
}

template <class T>
double render_samples(const AbstractEnvelope& root, WaveCache& wc, Destination<T>& dest) {
  SumPlan<T> plan;
  auto [lazy, t0] = run<T>(root, wc, 0.0, &plan);
  if (lazy) {
    T* out = dest.get(lazy->size());
    lazy->eval_into(out);
    check_overflow(out, lazy->size(), lazy->bound());
    return t0;
  }
  T* out = dest.get(plan.n);
  write_plan(plan, out, 0, plan.n);
  check_overflow(out, plan.n, plan.bound);
  return plan.t0;
}

template <class T>
double render_window(const AbstractEnvelope& root, WaveCache& wc, double start, double end,
                     Destination<T>& dest) {
  SumPlan<T> plan;
  auto [lazy, t0] = run<T>(root, wc, 0.0, &plan);
  if (lazy) {
    auto samples = lazy->eval();
    check_overflow(samples->data(), samples->size(), lazy->bound());
    const WindowLayout w = window_layout(t0, samples->size(), start, end, wc);
    T* const data = dest.get(w.total());
    std::fill(data, data + w.pad_front, T(0));
    std::copy(samples->begin() + static_cast<std::ptrdiff_t>(w.cut_front),
              samples->begin() + static_cast<std::ptrdiff_t>(w.cut_front + w.kept), data + w.pad_front);
    std::fill(data + w.pad_front + w.kept, data + w.total(), T(0));
    return w.start;
  }
  const WindowLayout w = window_layout(plan.t0, plan.n, start, end, wc);
  T* const data = dest.get(w.total());
  std::fill(data, data + w.pad_front, T(0));
  write_plan(plan, data + w.pad_front, w.cut_front, w.cut_front + w.kept);
  std::fill(data + w.pad_front + w.kept, data + w.total(), T(0));
  check_overflow(data + w.pad_front, w.kept, plan.bound);
  return w.start;
}

template <class T>
std::pair<double, std::size_t> render_extent(const AbstractEnvelope& root, WaveCache& wc) {
  SumPlan<T> plan;
  auto [lazy, t0] = run<T>(root, wc, 0.0, &plan, true);
  if (lazy) return {t0, lazy->size()};
  return {plan.t0, plan.n};
}

template <class T>
TermPlan<T> plan_terms(const AbstractEnvelope& root, WaveCache& wc) {
  auto plan = std::make_shared<SumPlan<T>>();
  auto [lazy, t0] = run<T>(root, wc, 0.0, plan.get(), false, RootChain::spread);
  if (lazy) {
    // One term: the root's own samples.
    plan->parts.push_back({lazy->size() ? lazy->base->data() : nullptr, lazy->size(), lazy->scale,
                           round_to_nearest(t0 / wc.resolution_value)});
    plan->passes.push_back(Pass::general);
    plan->general.emplace_back(0, std::move(lazy));
    finish_plan(*plan, wc.resolution_value);
  }
  TermPlan<T> out;
  const std::size_t count = plan->parts.size();
  out.parts_ = &plan->parts;
  if (!plan->mixed.empty()) {
    out.tables_.assign(count, nullptr);
    for (const auto& [i, factor] : plan->mixed) out.tables_[i] = factor.table;
  }
  if (!plan->general.empty()) {
    out.general_.assign(count, 0);
    for (const auto& g : plan->general) out.general_[g.first] = 1;
  }
  out.first_ = round_to_nearest(plan->t0 / wc.resolution_value);
  out.n_ = plan->n;
  out.plan_ = std::move(plan);
  return out;
}

template <class T>
void TermPlan<T>::write(const std::vector<std::size_t>& chosen, long long first, std::size_t count,
                        T* out) const {
  const auto& plan = *static_cast<const SumPlan<T>*>(plan_.get());
  // A plan of the chosen terms alone, over the window's grid.
  SumPlan<T> part;
  // The factor lists are by increasing position; the chosen terms of a
  // program's group lie far apart in them (terms of several trains), so each
  // is found by bisection, not by walking the lists.
  auto find = [](const auto& list, std::size_t from, std::size_t k) {
    return static_cast<std::size_t>(
        std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(from), list.end(), k,
                         [](const auto& entry, std::size_t key) { return entry.first < key; }) -
        list.begin());
  };
  std::size_t g = 0, m = 0;
  for (std::size_t i : chosen) {
    part.parts.push_back(plan.parts[i]);
    part.passes.push_back(plan.passes[i]);
    g = find(plan.general, g, i);
    if (g < plan.general.size() && plan.general[g].first == i)
      part.general.emplace_back(part.parts.size() - 1, plan.general[g].second);
    m = find(plan.mixed, m, i);
    if (m < plan.mixed.size() && plan.mixed[m].first == i)
      part.mixed.emplace_back(part.parts.size() - 1, plan.mixed[m].second);
  }
  if (part.parts.empty()) return;
  // Offsets from the window's first index; terms reaching outside it are cut.
  long long lo = first;
  for (const auto& p : part.parts) lo = std::min(lo, p.index);
  part.first_index = lo;
  long long hi = first + static_cast<long long>(count);
  for (const auto& p : part.parts) hi = std::max(hi, p.index + static_cast<long long>(p.n));
  part.n = static_cast<std::size_t>(hi - lo);
  std::vector<T> whole(part.n);
  write_plan(part, whole.data(), 0, part.n);
  const std::size_t skip = static_cast<std::size_t>(first - lo);
  for (std::size_t k = 0; k < count; ++k) out[k] += whole[skip + k];
}

template <class T>
void TermPlan<T>::write_unit(std::size_t i, T* out) const {
  const auto& plan = *static_cast<const SumPlan<T>*>(plan_.get());
  const PlacedTerm<T> term = this->term(i);
  if (term.n == 0) return;
  if (!term.general) {
    const T* table = term.table;
    eval_samples(out, term.base, term.n, T(1), table ? &table : nullptr, table ? 1 : 0);
    return;
  }
  const auto it = std::lower_bound(plan.general.begin(), plan.general.end(), i,
                                   [](const auto& g, std::size_t k) { return g.first < k; });
  const LazyArray<T>& lazy = *it->second;
  std::vector<const T*> factors;
  for (const auto& f : lazy.factors) factors.push_back(f.data());
  eval_samples(out, lazy.base->data(), term.n, T(1), factors.data(), factors.size());
}

template <class T>
std::size_t TermPlan<T>::unit_factors(std::size_t i, const T** factors, std::size_t room) const {
  const PlacedTerm<T> term = this->term(i);
  if (!term.general) {
    if (!term.table) return 0;
    if (room) factors[0] = term.table;
    return 1;
  }
  const auto& plan = *static_cast<const SumPlan<T>*>(plan_.get());
  const auto it = std::lower_bound(plan.general.begin(), plan.general.end(), i,
                                   [](const auto& g, std::size_t k) { return g.first < k; });
  const LazyArray<T>& lazy = *it->second;
  for (std::size_t k = 0; k < lazy.factors.size() && k < room; ++k) factors[k] = lazy.factors[k].data();
  return lazy.factors.size();
}

template struct Destination<float>;
template struct Destination<std::complex<float>>;
template double render_samples<float>(const AbstractEnvelope&, WaveCache&, Destination<float>&);
template double render_samples<std::complex<float>>(const AbstractEnvelope&, WaveCache&,
                                                    Destination<std::complex<float>>&);
template double render_window<float>(const AbstractEnvelope&, WaveCache&, double, double,
                                     Destination<float>&);
template double render_window<std::complex<float>>(const AbstractEnvelope&, WaveCache&, double, double,
                                                   Destination<std::complex<float>>&);
template std::pair<double, std::size_t> render_extent<float>(const AbstractEnvelope&, WaveCache&);
template std::pair<double, std::size_t> render_extent<std::complex<float>>(const AbstractEnvelope&,
                                                                           WaveCache&);
template TermPlan<float> plan_terms<float>(const AbstractEnvelope&, WaveCache&);
template TermPlan<std::complex<float>> plan_terms<std::complex<float>>(const AbstractEnvelope&, WaveCache&);
template class TermPlan<float>;
template class TermPlan<std::complex<float>>;

template std::pair<LazyPtr<float>, double> evaluate<float>(const AbstractEnvelope&, WaveCache&, double);
template std::pair<LazyPtr<std::complex<float>>, double> evaluate<std::complex<float>>(
    const AbstractEnvelope&, WaveCache&, double);

RealTimeResult AbstractEnvelope::real_time_func(WaveCache& wc, double t) const {
  return evaluate<float>(*this, wc, t);
}

ComplexTimeResult AbstractEnvelope::complex_time_func(WaveCache& wc, double t) const {
  return evaluate<std::complex<float>>(*this, wc, t);
}

}  // namespace divu
