/*
 * Rebuilds an envelope graph from the bottom up: composites are constructed anew around the copies
 * of their children, and a node of any other kind copies itself at most once per memo. A composite
 * reached along two paths is therefore built twice, while both results end in the same copied
 * primitives.
 */
#include "persist/copy.hpp"

#include <stdexcept>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix.hpp"

namespace divu {

EnvPtr copy_helper(const AbstractEnvelope* node, CopyMemo& memo) {
  switch (node->kind) {
    case KIND_ENV_MIX: {
      const auto& m = static_cast<const EnvMix&>(*node);
      auto child = copy_helper(m.env.get(), memo);
      // Hands over the oscillation's three parameters, not the mix_exp pointer, so the source's
      // oscillation object is not passed on.
      return std::make_shared<EnvMix>(child, m.mix_exp->df, m.mix_exp->phase, m.mix_exp->dynamical);
    }
    case KIND_ENV_SHIFT: {
      const auto& s = static_cast<const EnvShift&>(*node);
      return std::make_shared<EnvShift>(copy_helper(s.env.get(), memo), s.shift);
    }
    case KIND_ENV_PROD: {
      // Two classes share this kind byte, and static_cast checks nothing, so the factor type must
      // be settled before casting.
      if (has_complex_factor(*node)) {
        const auto& p = static_cast<const ComplexEnvProd&>(*node);
        return std::make_shared<ComplexEnvProd>(copy_helper(p.env.get(), memo), p.factor);
      }
      const auto& p = static_cast<const RealEnvProd&>(*node);
      return std::make_shared<RealEnvProd>(copy_helper(p.env.get(), memo), p.factor);
    }
    case KIND_ENV_SUM: {
      const auto& s = static_cast<const EnvSum&>(*node);
      auto sum = std::make_shared<EnvSum>();
      sum->envs.reserve(s.envs.size());
      for (const auto& term : s.envs) sum->append(copy_helper(term.get(), memo));
      return sum;
    }
    default: {
      // For a sum listing one primitive twice, the first visit misses and stores the copy; the
      // second returns that same pointer.
      auto it = memo.find(node);
      if (it != memo.end()) return it->second;
      auto fresh = node->copy();
      memo.emplace(node, fresh);
      return fresh;
    }
  }
}

EnvPtr deep_copy(const AbstractEnvelope& root) {
  CopyMemo memo;
  return copy_helper(&root, memo);
}

}  // namespace divu
