#pragma once
#include <cstdint>

namespace divu {

// One-byte class code of every concrete envelope; also the record tag of the
// serialized form, so the values must never change.
enum EnvKind : uint8_t {
  KIND_GAUSSIAN = 0,
  KIND_GAUSSIAN_DRAG = 1,
  KIND_COSINE_DRAG = 2,
  KIND_TRIANGLE = 3,
  KIND_RECT = 4,
  KIND_FLATTOP = 5,
  KIND_RIPPLE_RECT = 6,
  KIND_POWER_SINE_COSINE = 7,
  KIND_GAUSSIAN_X_POWER = 8,
  KIND_CUSTOM = 9,
  KIND_MIX_EXP = 10,
  KIND_ENV_MIX = 11,
  KIND_ENV_SHIFT = 12,
  KIND_ENV_PROD = 13,
  KIND_ENV_SUM = 14,
  KIND_GAUSSIAN_SQUARE = 15,
  KIND_COSINE_SQUARE = 16,
  KIND_SECH = 17,
  KIND_CHIRP = 18,
  KIND_UNSET = 255,
};

}  // namespace divu
