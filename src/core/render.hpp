#pragma once
#include <memory>
#include <vector>

#include "core/abstract_envelope.hpp"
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

// The first-sample time and sample count render_samples gives, found without
// computing a sample or touching the cache.
template <class T>
std::pair<double, std::size_t> render_extent(const AbstractEnvelope& root, WaveCache& wc);

}  // namespace divu
