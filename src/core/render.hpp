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

// The materialised samples of root and the time of the first: a sum at the
// root hands over its freshly summed vector, anything else is evaluated.
template <class T>
std::pair<SampleBuffer<T>, double> render_samples(const AbstractEnvelope& root, WaveCache& wc);

// The samples cut or padded to the window [start, end) and the window's start
// time. A sum at the root renders straight into the window: the same samples
// as rendering it whole and cutting, without the second full-size vector.
template <class T>
std::pair<SampleBuffer<T>, double> render_window(const AbstractEnvelope& root, WaveCache& wc, double start,
                                                 double end);

}  // namespace divu
