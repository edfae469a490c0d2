/*
 * Turns an unacceptable parameter into a std::invalid_argument; a value that passes returns
 * silently. The extent check runs the finite, sign and key-range checks in that order, so the
 * message names the first rule broken. Checks that take a parameter name throw through one shared
 * helper, while the two factor checks throw a fixed message.
 */
#include "core/validate.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace divu {

namespace {
[[noreturn]] void refuse(const char* owner, const char* param, const std::string& what) {
  throw std::invalid_argument(std::string(owner) + " parameter " + param + " " + what);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}
}  // namespace

void require_finite(const char* owner, const char* param, double value) {
  if (!std::isfinite(value)) refuse(owner, param, "must be finite.");
}

void require_keyed(const char* owner, const char* param, double value, double quantum) {
  require_finite(owner, param, value);
  // Written as a negated less-than so that a NaN quotient is refused too, such as 0 / 0 from a
  // zero quantum. With a quantum of 0.5 the magnitude must stay below 4.6e18.
  if (!(std::fabs(value / quantum) < MAX_KEY_QUANTA)) {
    refuse(owner, param,
           "is too large (its magnitude must stay below " + number(MAX_KEY_QUANTA * quantum) + ").");
  }
}

void require_extent(const char* owner, const char* param, double value, double quantum) {
  require_finite(owner, param, value);
  // Negative zero compares equal to zero and passes.
  if (value < 0) refuse(owner, param, "must not be negative.");
  require_keyed(owner, param, value, quantum);
}

void require_power(const char* owner, const char* param, int value) {
  if (value < 0) refuse(owner, param, "must not be negative.");
}

void require_amplitude(const char* owner, float amp) {
  if (!std::isfinite(amp)) refuse(owner, "amp", "must be finite and within the float32 range.");
}

void require_sample_bound(const char* owner, const char* param, double bound) {
  // A NaN bound fails this comparison and is refused; bound > MAX_UNIT_SAMPLE would let it
  // through.
  if (!(bound <= MAX_UNIT_SAMPLE)) refuse(owner, param, "is too large: the samples would overflow float32.");
}

void require_float_range(const char* owner, const char* param, double bound) {
  if (!(bound <= static_cast<double>(std::numeric_limits<float>::max()))) {
    refuse(owner, param, "is too large: the samples would overflow float32.");
  }
}

namespace {
constexpr const char* FACTOR_MESSAGE = "Envelope factor must be finite and within the float32 range.";
}

void require_factor(float factor) {
  if (!std::isfinite(factor)) throw std::invalid_argument(FACTOR_MESSAGE);
}

void require_factor(const std::complex<float>& factor) {
  if (!std::isfinite(factor.real()) || !std::isfinite(factor.imag())) {
    throw std::invalid_argument(FACTOR_MESSAGE);
  }
}

}  // namespace divu
