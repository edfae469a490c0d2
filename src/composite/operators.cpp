// Default operators of every envelope: sums flatten, products and shifts fold.
#include <cmath>
#include <stdexcept>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"

namespace divu {

void require_envelope(const AbstractEnvelope* env, const char* where) {
  if (env == nullptr) {
    throw std::invalid_argument(std::string(where) + ": expected an envelope, got None.");
  }
}

namespace {
void require_zero(double c) {
  if (!(c == 0.0)) throw std::invalid_argument("Cannot add a non-zero constant to an envelope");
}
}  // namespace

EnvPtr AbstractEnvelope::operator+(const double& c) {
  require_zero(c);
  return shared_from_this();
}

std::shared_ptr<const AbstractEnvelope> operator+(const double& c,
                                                  const std::shared_ptr<const AbstractEnvelope>& env) {
  require_zero(c);
  return env;
}

EnvPtr AbstractEnvelope::operator+(const EnvPtr& other) {
  require_envelope(other, "+");
  auto sum = std::make_shared<EnvSum>();
  if (other->sums_children()) {
    sum->reserve(1 + other->child_count());
    sum->append(shared_from_this());
    sum->append_terms_of(*other);
  } else {
    sum->reserve(2);
    sum->append(shared_from_this());
    sum->append(other);
  }
  return sum;
}

EnvPtr AbstractEnvelope::operator+=(const EnvPtr& other) { return (*this) + other; }

EnvPtr AbstractEnvelope::operator*(const float& c) {
  return std::make_shared<EnvProd<float>>(shared_from_this(), c);
}

EnvPtr AbstractEnvelope::operator*(const std::complex<float>& c) {
  return std::make_shared<EnvProd<std::complex<float>>>(shared_from_this(), c);
}

EnvPtr AbstractEnvelope::operator>>(const double& dt) {
  return std::make_shared<EnvShift>(shared_from_this(), dt);
}

EnvPtr operator*(const float& c, const std::shared_ptr<const AbstractEnvelope>& env) {
  require_envelope(env.get(), "*");
  return (*std::const_pointer_cast<AbstractEnvelope>(env)) * c;
}

EnvPtr operator*(const std::complex<float>& c, const std::shared_ptr<const AbstractEnvelope>& env) {
  require_envelope(env.get(), "*");
  return (*std::const_pointer_cast<AbstractEnvelope>(env)) * c;
}

}  // namespace divu
