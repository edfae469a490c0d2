#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/abstract_envelope.hpp"
#include "core/wave_cache.hpp"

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

// One waveform of a table: its samples (peak magnitude 1) and a digest of
// their bytes.
template <class T>
struct Waveform {
  std::vector<T> samples;
  std::uint64_t digest = 0;
};

// The digest of n samples' bytes, for finding equal waveforms.
template <class T>
std::uint64_t samples_digest(const T* data, std::size_t n);

// Waveforms shared by the programs compiled against one library: a table
// that only grows, each entry unique by content. Entries never change once
// added, so a program sees a prefix of it.
template <class T>
class WaveformTable {
 public:
  using Entry = std::shared_ptr<const Waveform<T>>;
  // The index of a waveform with these samples, added when there is none.
  std::size_t intern(std::vector<T>&& samples);
  // Adds a waveform as it is, equal to another or not (a table rebuilt in
  // its own order); returns its index.
  std::size_t append(std::vector<T>&& samples);
  std::size_t size() const;
  // The first `count` entries.
  std::vector<Entry> prefix(std::size_t count) const;
  Entry at(std::size_t i) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::unordered_multimap<std::uint64_t, std::size_t> by_digest_;
};

// What the waveforms of a library must all satisfy.
struct ProgramGrid {
  double resolution = 0;
  long long granularity = 1;
  long long min_length = 1;
};

// A library: the grid it was compiled for and its table, real or complex.
class WaveLibrary {
 public:
  WaveLibrary(bool complex, ProgramGrid grid);
  bool complex() const { return complex_; }
  const ProgramGrid& grid() const { return grid_; }
  template <class T>
  WaveformTable<T>& table();
  template <class T>
  const WaveformTable<T>& table() const {
    return const_cast<WaveLibrary*>(this)->table<T>();
  }
  std::size_t size() const { return complex_ ? complex_table_.size() : real_table_.size(); }

 private:
  bool complex_;
  ProgramGrid grid_;
  WaveformTable<float> real_table_;
  WaveformTable<std::complex<float>> complex_table_;
};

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

// The grid indices [start, end) of the window that holds every sample of an
// extent of n samples from `first`, starts on a multiple of the granularity
// and holds a multiple of it, at least min_length samples.
std::pair<long long, long long> padded_extent(long long first, std::size_t n, long long granularity,
                                              long long min_length);

}  // namespace divu
