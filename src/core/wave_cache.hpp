#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cache_entry.hpp"

namespace divu {

template <class T>
using WaveTable = std::unordered_map<EntryKey, CacheEntry<T>, EntryKey::Hash>;
template <class T>
using OffsetTable = std::unordered_map<long long, std::shared_ptr<WaveTable<T>>>;
template <class T>
using NameTable = std::unordered_map<std::string, OffsetTable<T>>;

// Samples of every primitive shape, once per (name, sub-grid offset, exact
// parameters, sample count): what a render reads from it never depends on
// what was rendered before. It only grows; entries are never replaced or
// removed.
//
// Several threads may use one cache: whatever reads or fills the tables from
// Python holds mutex() (a decode for its whole render, so renders through one
// cache take turns; the bindings take it). The tables themselves are not
// locked: C++ callers that share a cache between threads hold the mutex.
class WaveCache {
 public:
  double resolution_value;
  long long resolution_quanta;
  // Whether resolution_value is a whole number of time quanta, up to the
  // rounding of the decimal value: then positions are placed with exact
  // integer arithmetic on quanta; otherwise on the grid k * resolution_value.
  bool whole_quanta = true;
  NameTable<float> real_cache;
  NameTable<std::complex<float>> complex_cache;

  explicit WaveCache(double resolution);
  ~WaveCache() { token_ = 0; }
  WaveCache(const WaveCache&) = delete;
  WaveCache& operator=(const WaveCache&) = delete;

  // Whether the constructor has run on this object: Python can allocate an
  // instance without calling __init__, and such memory must never be used.
  bool constructed() const { return token_ == (reinterpret_cast<std::uintptr_t>(this) ^ TOKEN_SALT); }

  double resolution() const { return resolution_value; }

  // Where a position of q quanta lands on the grid: the grid index (truncated
  // toward zero) and how far past that grid point it lies, in quanta (zero or
  // positive for non-negative positions, zero or negative for negative ones).
  struct GridPoint {
    long long index;
    long long offset_quanta;
  };
  GridPoint place(long long q) const {
    // Inline: every placed pulse asks.
    if (whole_quanta) return {q / resolution_quanta, q % resolution_quanta};
    return place_between(q);
  }

  // The grid time of index k.
  double grid_time(long long k) const { return static_cast<double>(k) * resolution_value; }

  // The listing of every cached vector; takes the mutex.
  std::string to_string() const;

  std::mutex& mutex() const { return mutex_; }

  template <class T>
  NameTable<T>& cache_for();

 private:
  // place() on a grid that is not a whole number of quanta.
  GridPoint place_between(long long q) const;

  static constexpr std::uintptr_t TOKEN_SALT = 0x57a7e0f0cac4e5edULL;
  std::uintptr_t token_ = 0;
  mutable std::mutex mutex_;
};

template <>
inline NameTable<float>& WaveCache::cache_for<float>() {
  return real_cache;
}
template <>
inline NameTable<std::complex<float>>& WaveCache::cache_for<std::complex<float>>() {
  return complex_cache;
}

}  // namespace divu
