#include "ops/split.hpp"

#include <cmath>
#include <stdexcept>

#include "composite/env_sum.hpp"
#include "shapes/rect.hpp"

namespace divu {

std::shared_ptr<std::vector<EnvPtr>> split(const EnvPtr& env, const std::vector<double>& starts,
                                           const std::vector<double>& ends) {
  require_envelope(env, "split");
  const std::size_t n = starts.size();
  if (ends.size() != n) throw std::runtime_error("starts and ends must have the same size.");
  auto result = std::make_shared<std::vector<EnvPtr>>(n);

  if (n == 1) {
    if (starts[0] > env->start() || env->end() > ends[0]) {
      throw std::runtime_error("Block can not cover the envelope!");
    }
    (*result)[0] = env;
    return result;
  }

  std::vector<std::shared_ptr<EnvSum>> blocks(n);
  for (auto& b : blocks) b = std::make_shared<EnvSum>();

  auto place = [&](const EnvPtr& member) {
    const double cs = member->start();
    const double ce = member->end();
    bool placed = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (starts[i] <= cs && ce <= ends[i]) {
        blocks[i]->append(member);
        placed = true;
      } else if ((cs < starts[i] && starts[i] < ce) || (cs < ends[i] && ends[i] < ce)) {
        throw std::runtime_error("Block can not cover the envelope! Block edge falls in env duration.");
      }
    }
    if (!placed) throw std::runtime_error("There is env not in any block!");
  };
  if (env->kind == KIND_ENV_SUM) {
    for (const auto& member : static_cast<const EnvSum&>(*env).envs) place(member);
  } else {
    place(env);
  }

  const bool complex = env->is_complex();
  for (std::size_t i = 0; i < n; ++i) {
    EnvPtr block = blocks[i];
    if (blocks[i]->envs.empty()) {
      // The placeholder sits at the window's start, which must be a time.
      if (!std::isfinite(starts[i])) throw std::runtime_error("Window start is not finite.");
      blocks[i]->append(std::make_shared<Rect>(starts[i], 0.0, 0.0f));
    }
    if (complex && !block->is_complex()) block = (*block) * std::complex<float>(1.0f, 0.0f);
    (*result)[i] = block;
  }
  return result;
}

}  // namespace divu
