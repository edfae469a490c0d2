#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/abstract_envelope.hpp"
#include "core/placement.hpp"
#include "core/sample_buffer.hpp"

namespace divu {

// A node's samples from the shift t on, as a lazy array: chains of unary
// composites are walked down in a loop and their operations applied
// innermost first; a sum's terms are placed one by one, a sum nested below
// one of them spread into terms of its own (see spread_terms).
template <class T>
std::pair<LazyPtr<T>, double> evaluate(const AbstractEnvelope& root, WaveCache& wc, double t);

// Where a render writes: storage of its own, of the size the render finds,
// or memory the caller gave, which must hold exactly that many samples (a
// size that differs is refused before any sample is written).
template <class T>
struct Destination {
  T* given = nullptr;
  std::size_t given_size = 0;
  SampleBuffer<T> owned;

  T* get(std::size_t n);
};

// The samples of root into dest; returns the time of the first. A sum at the
// root is written straight into dest.
template <class T>
double render_samples(const AbstractEnvelope& root, WaveCache& wc, Destination<T>& dest);

// The samples cut or padded to the window [start, end); returns the window's
// start time. A sum at the root renders straight into the window: the same
// samples as rendering it whole and cutting, without the full-size vector.
template <class T>
double render_window(const AbstractEnvelope& root, WaveCache& wc, double start, double end,
                     Destination<T>& dest);

// The terms of a render placed but not written, for whatever factors a
// sequence into a few waveforms played with gains (an instrument program).
// Term i's samples are, on grid indices index .. index + n - 1,
// scale * base[k] (* table[k] when it has a table), unless it is general: its
// samples then come from its own time function (several factors, a chain
// the renderer does not place directly) and only write and write_unit give
// them.
template <class T>
struct PlacedTerm {
  const T* base;
  const T* table;
  std::size_t n;
  T scale;
  long long index;
  bool general;
};

template <class T>
class TermPlan {
 public:
  // The number of terms, in the order a render adds them.
  std::size_t count() const { return parts_->size(); }
  // Term i, read from the renderer's placements: a plan of a long train
  // holds no copy of them.
  PlacedTerm<T> term(std::size_t i) const {
    const Placement<T>& p = (*parts_)[i];
    return {p.base,  tables_.empty() ? nullptr : tables_[i], p.n, p.scale,
            p.index, !general_.empty() && general_[i] != 0};
  }
  // The grid index of term i's first sample.
  long long index(std::size_t i) const { return (*parts_)[i].index; }
  // The extent of the decode: first grid index and sample count.
  long long first_index() const { return first_; }
  std::size_t size() const { return n_; }
  // Adds the chosen terms (term indices, increasing) into out, which
  // holds grid indices first .. first + count - 1 and is zeroed by the
  // caller: the same float32 sums as a render of those terms alone.
  void write(const std::vector<std::size_t>& chosen, long long first, std::size_t count, T* out) const;
  // Writes term i's n samples without its scale (base * table, or base times
  // the factors of its own time function) to out, whatever it held: its
  // samples are scale times these, up to the rounding of the products.
  void write_unit(std::size_t i, T* out) const;
  // The vectors that write_unit multiplies base by, each from the term's
  // first sample: its table, or the factors of its own time function. Writes
  // at most `room` of them and returns how many there are, so that equal
  // pointers (the plan holds them all) mean equal unit samples.
  std::size_t unit_factors(std::size_t i, const T** factors, std::size_t room) const;

 private:
  template <class U>
  friend TermPlan<U> plan_terms(const AbstractEnvelope& root, WaveCache& wc);
  const std::vector<Placement<T>>* parts_ = nullptr;  // within plan_
  // By term, when some term has one (empty otherwise): its oscillation
  // table, and whether it is general.
  std::vector<const T*> tables_;
  std::vector<std::uint8_t> general_;
  long long first_ = 0;
  std::size_t n_ = 0;
  std::shared_ptr<void> plan_;  // the renderer's plan, and the cache entries it holds
};

// Places every term of root as a render does (the cache filled alike). A
// chain of unary composites above a sum at the root (only hand-made bytes
// build one) is spread as a nested sum is: its terms are placed with the
// chain's steps, and their sum may round differently from the render's,
// which applies the chain to the rendered sum.
template <class T>
TermPlan<T> plan_terms(const AbstractEnvelope& root, WaveCache& wc);

// The first-sample time and sample count render_samples gives, found without
// computing a sample or touching the cache.
template <class T>
std::pair<double, std::size_t> render_extent(const AbstractEnvelope& root, WaveCache& wc);

}  // namespace divu
