// The one place that maps kind bytes to node kinds: one line per kind.
#include "persist/registry.hpp"

#include <array>
#include <stdexcept>

#include "composite/env_mix.hpp"
#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix_exp.hpp"
#include "shapes/custom.hpp"
#include "shapes/drag.hpp"
#include "shapes/flattop.hpp"
#include "shapes/gaussian.hpp"
#include "shapes/gaussian_x_power.hpp"
#include "shapes/power_sine_cosine.hpp"
#include "shapes/rect.hpp"
#include "shapes/ripple_rect.hpp"
#include "shapes/triangle.hpp"

namespace divu {

namespace {

using Table = std::array<ReadRecord, 256>;

Table make_table() {
  Table t{};
  auto add = [&t](std::uint8_t kind, ReadRecord read) {
    if (t[kind])
      throw std::logic_error("Two envelope kinds share the kind byte " + std::to_string(kind) + ".");
    t[kind] = read;
  };
  add(KIND_GAUSSIAN, &Gaussian::read);
  add(KIND_GAUSSIAN_DRAG, &GaussianDRAG::read);
  add(KIND_COSINE_DRAG, &CosineDRAG::read);
  add(KIND_TRIANGLE, &Triangle::read);
  add(KIND_RECT, &Rect::read);
  add(KIND_FLATTOP, &Flattop::read);
  add(KIND_RIPPLE_RECT, &RippleRect::read);
  add(KIND_POWER_SINE_COSINE, &PowerSineCosine::read);
  add(KIND_GAUSSIAN_X_POWER, &GaussianXPower::read);
  add(KIND_CUSTOM, &Custom::read);
  add(KIND_MIX_EXP, &MixExp::read);
  add(KIND_ENV_MIX, &EnvMix::read);
  add(KIND_ENV_SHIFT, &EnvShift::read);
  add(KIND_ENV_PROD, &read_env_prod);
  add(KIND_ENV_SUM, &EnvSum::read);
  return t;
}

}  // namespace

ReadRecord record_reader(std::uint8_t kind) {
  static const Table table = make_table();
  return table[kind];
}

}  // namespace divu
