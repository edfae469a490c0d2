#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/abstract_envelope.hpp"
#include "core/wave_cache.hpp"
#include "ops/wave_library.hpp"

namespace divu {

// An instrument program: a few waveforms and a playlist of plays, each
// adding gain * waveform[k] at grid index index + k. Rows are laid out as
// numpy packs the fields (int64, int32, then the gain), without padding.
#pragma pack(push, 4)
template <class T>
struct Play {
  std::int64_t index;
  std::int32_t waveform;
  T gain;
};
#pragma pack(pop)
static_assert(sizeof(Play<float>) == 16 && sizeof(Play<std::complex<float>>) == 20,
              "plays are packed as numpy packs their fields");

// A compiled program: its plays in index order, the extent of the decode
// (first grid index and sample count), and how many waveforms of the
// library it may index.
template <class T>
struct CompiledProgram {
  std::shared_ptr<std::vector<Play<T>>> plays;
  long long first_index = 0;
  std::size_t size = 0;
  std::size_t waveform_count = 0;
};

// Compiles root through wc into plays of the library's waveforms, adding
// the waveforms it lacks. A term that is one cached vector times a constant
// plays that vector, padded to the granularity, with the constant as gain;
// terms whose padded spans overlap or lie fewer than `gap` samples apart
// are rendered together into one waveform. Every waveform is normalised to
// a peak magnitude of 1, its gain carrying the scale.
template <class T>
CompiledProgram<T> compile_program(const AbstractEnvelope& root, WaveCache& wc, WaveLibrary& library,
                                   long long gap);

// Adds the plays into out, which holds grid indices first .. first + count
// - 1 and is zeroed by the caller; plays are cut to the decode's extent
// [lo, hi). A play naming a waveform beyond `waveform_count` is refused.
template <class T>
void render_program(const WaveLibrary& library, std::size_t waveform_count, const Play<T>* plays,
                    std::size_t play_count, long long lo, long long hi, long long first, std::size_t count,
                    T* out);

}  // namespace divu
