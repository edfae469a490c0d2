/*
 * Stores waveforms by index and finds equal ones by content: a digest of the sample bytes narrows
 * the search, then a byte comparison settles it. The methods here only add entries at the end, so
 * an index keeps naming the same waveform. One mutex guards the entries and the digest index
 * together; digests are computed before it is taken, so hashing a long waveform holds up no other
 * thread.
 */
#include "ops/waveform_table.hpp"

#include <cstring>
#include <stdexcept>

namespace divu {

template <class T>
std::uint64_t samples_digest(const T* data, std::size_t n) {
  // Four independent lanes over 8-byte words, then the tail.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t size = n * sizeof(T);
  constexpr std::uint64_t K = 0x9fb21c651e98df25ULL;
  // The byte count seeds a lane so that inputs differing only in length, such as runs of zeros,
  // start from different states.
  std::uint64_t lane[4] = {size, 0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int l = 0; l < 4; ++l) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i + 8 * l, 8);
      lane[l] = (lane[l] ^ w) * K;
      lane[l] ^= lane[l] >> 31;
    }
  }
  std::uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
  // Takes the bytes short of a full 32-byte block: five complex samples are 40 bytes, one block
  // and 8 single steps.
  for (; i < size; ++i) h = (h ^ bytes[i]) * K;
  h ^= h >> 29;
  h *= K;
  return h ^ (h >> 32);
}

template <class T>
std::size_t WaveformTable<T>::intern(std::vector<T>&& samples) {
  const std::uint64_t digest = samples_digest(samples.data(), samples.size());
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [lo, hi] = by_digest_.equal_range(digest);
  for (auto it = lo; it != hi; ++it) {
    // Compares bytes, not values: -0 and +0 count as different, and a NaN matches its own bit
    // pattern.
    const auto& e = entries_[it->second]->samples;
    if (e.size() == samples.size() &&
        (e.empty() || std::memcmp(e.data(), samples.data(), e.size() * sizeof(T)) == 0))
      return it->second;
  }
  auto entry = std::make_shared<Waveform<T>>();
  entry->samples = std::move(samples);
  entry->digest = digest;
  entries_.push_back(std::move(entry));
  by_digest_.emplace(digest, entries_.size() - 1);
  return entries_.size() - 1;
}

// Adds without looking for an equal entry, so a duplicate gets an index of its own.
template <class T>
std::size_t WaveformTable<T>::append(std::vector<T>&& samples) {
  auto entry = std::make_shared<Waveform<T>>();
  // Must come before the move, which takes the samples away.
  entry->digest = samples_digest(samples.data(), samples.size());
  entry->samples = std::move(samples);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(entry);
  by_digest_.emplace(entry->digest, entries_.size() - 1);
  return entries_.size() - 1;
}

template <class T>
std::size_t WaveformTable<T>::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

template <class T>
std::vector<typename WaveformTable<T>::Entry> WaveformTable<T>::prefix(std::size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count > entries_.size())
    throw std::out_of_range("A program names more waveforms than its library holds.");
  return std::vector<Entry>(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
}

template <class T>
typename WaveformTable<T>::Entry WaveformTable<T>::at(std::size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.at(i);
}

template std::uint64_t samples_digest<float>(const float*, std::size_t);
template std::uint64_t samples_digest<std::complex<float>>(const std::complex<float>*, std::size_t);
template class WaveformTable<float>;
template class WaveformTable<std::complex<float>>;

}  // namespace divu
