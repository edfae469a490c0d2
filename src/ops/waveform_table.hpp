#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace divu {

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

}  // namespace divu
