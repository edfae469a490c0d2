#pragma once
#include <complex>

#include "core/abstract_envelope.hpp"

namespace divu {

// The arithmetic of envelopes, by the kind of the left operand: sums flatten,
// products and shifts fold, a product or shift over a sum reaches its terms.

// a + b: a new sum of a's terms (a itself when it is no sum), then b's.
EnvPtr add(const EnvPtr& a, const EnvPtr& b);
// a += b: a sum grows in place (every holder sees the new terms); anything
// else, a sealed sum included, gives a + b.
EnvPtr add_in_place(const EnvPtr& a, const EnvPtr& b);
// a + c: only zero is accepted, and a itself returned.
EnvPtr add_constant(const EnvPtr& a, double c);
// env * c, real or complex.
EnvPtr scale(const EnvPtr& env, float c);
EnvPtr scale(const EnvPtr& env, const std::complex<float>& c);
// env >> dt.
EnvPtr shift(const EnvPtr& env, double dt);

}  // namespace divu
