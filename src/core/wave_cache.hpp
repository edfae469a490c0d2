#pragma once
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cache_entry.hpp"
#include "core/shared_spin_mutex.hpp"

namespace divu {

template <class T>
using EntryPtr = std::shared_ptr<const CacheEntry<T>>;
template <class T>
using WaveTable = std::unordered_map<EntryKey, EntryPtr<T>, EntryKey::Hash>;
template <class T>
using OffsetTable = std::unordered_map<long long, WaveTable<T>>;
template <class T>
using NameTable = std::unordered_map<std::string, OffsetTable<T>>;

// Every computed sample vector of a cache: real ones and complex ones.
struct CacheTables {
  NameTable<float> real;
  NameTable<std::complex<float>> complex;

  template <class T>
  NameTable<T>& of();
  template <class T>
  const NameTable<T>& of() const {
    return const_cast<CacheTables*>(this)->of<T>();
  }
};

template <>
inline NameTable<float>& CacheTables::of<float>() {
  return real;
}
template <>
inline NameTable<std::complex<float>>& CacheTables::of<std::complex<float>>() {
  return complex;
}

// Samples of every primitive shape, once per (name, sub-grid offset, exact
// parameters, sample count): what a render reads from it never depends on
// what was rendered before.
//
// Threads share a cache freely. Its entries are spread over shards by the
// hash of their key, each shard with tables of its own and a lock of its
// own, so that threads rendering short items through one cache seldom meet
// at one. The tables are reached only through a guard that holds the locks:
// for one shard, shared for a lookup and exclusive for an insert; for every
// shard, Reading (shared) for listings and Writing (exclusive) for clear().
// None is held for a render: a missing entry is computed without a lock and
// inserted after, the first of two threads that computed it at once keeping
// its copy (both are the same bits). Entries are shared pointers, so a render
// holds the ones it uses and clear() frees the others without waiting for
// anyone's render. The locks spin rather than sleep (SharedSpinMutex): their
// sections are a lookup or an insert.
class WaveCache {
 public:
  explicit WaveCache(double resolution);
  WaveCache(const WaveCache&) = delete;
  WaveCache& operator=(const WaveCache&) = delete;

  // Fixed by the constructor; read without a lock.
  double resolution_value;
  long long resolution_quanta;
  // Whether resolution_value is a whole number of time quanta, up to the
  // rounding of the decimal value: then positions are placed with exact
  // integer arithmetic on quanta; otherwise on the grid k * resolution_value.
  bool whole_quanta = true;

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
    if (!whole_quanta) return place_between(q);
    // q / Q and q % Q, truncated toward zero. Below 2^52 quanta the quotient
    // comes from a multiplication by 1/Q, off by at most one and corrected:
    // a 64-bit division costs more than the rest of a placement.
    if (q > -FAST_QUANTA && q < FAST_QUANTA) {
      const long long Q = resolution_quanta;
      long long k = static_cast<long long>(static_cast<double>(q) * inverse_quanta_);
      long long m = q - k * Q;
      if (q >= 0) {
        if (m < 0) {
          --k;
          m += Q;
        } else if (m >= Q) {
          ++k;
          m -= Q;
        }
      } else if (m > 0) {
        ++k;
        m -= Q;
      } else if (m <= -Q) {
        --k;
        m += Q;
      }
      return {k, m};
    }
    return {q / resolution_quanta, q % resolution_quanta};
  }

  // The grid time of index k.
  double grid_time(long long k) const { return static_cast<double>(k) * resolution_value; }

  // Entries spread over this many shards.
  static constexpr std::size_t SHARDS = 16;

 private:
  // Its tables are made by the first insert: a cache that holds a few
  // entries (one per job, or a fresh one per render) makes a few.
  struct Shard {
    mutable SharedSpinMutex mutex;
    std::unique_ptr<CacheTables> tables;
  };
  // What a shard without tables holds.
  static const CacheTables& no_tables() {
    static const CacheTables none;
    return none;
  }

 public:
  // Every shard's tables, each under its lock (taken in shard order, so that
  // two guards of all shards never wait for each other).
  class Reading {
   public:
    explicit Reading(const WaveCache& wc) : shards_(wc.shards_) {
      for (std::size_t i = 0; i < SHARDS; ++i)
        locks_[i] = std::shared_lock<SharedSpinMutex>(shards_[i].mutex);
    }
    const CacheTables& tables(std::size_t shard) const {
      const auto& t = shards_[shard].tables;
      return t ? *t : no_tables();
    }

   private:
    const std::array<Shard, SHARDS>& shards_;
    std::array<std::shared_lock<SharedSpinMutex>, SHARDS> locks_;
  };
  class Writing {
   public:
    explicit Writing(WaveCache& wc) : shards_(wc.shards_) {
      for (std::size_t i = 0; i < SHARDS; ++i)
        locks_[i] = std::unique_lock<SharedSpinMutex>(shards_[i].mutex);
    }
    // Takes a shard's tables out of the cache (none where it has none).
    std::unique_ptr<CacheTables> take(std::size_t shard) { return std::move(shards_[shard].tables); }

   private:
    std::array<Shard, SHARDS>& shards_;
    std::array<std::unique_lock<SharedSpinMutex>, SHARDS> locks_;
  };
  Reading read() const { return Reading(*this); }
  Writing write() { return Writing(*this); }

  // The entry under (name, offset, key), or none.
  template <class T>
  EntryPtr<T> find(const std::string& name, long long offset, const EntryKey& key) const {
    const ShardReading r(shard_of(offset, key));
    const auto& names = r.tables().of<T>();
    const auto by_name = names.find(name);
    if (by_name == names.end()) return nullptr;
    const auto by_offset = by_name->second.find(offset);
    if (by_offset == by_name->second.end()) return nullptr;
    const auto it = by_offset->second.find(key);
    return it == by_offset->second.end() ? nullptr : it->second;
  }

  // Inserts an entry computed without the lock, unless another thread was
  // first: returns the entry the cache holds.
  template <class T>
  EntryPtr<T> insert(const std::string& name, long long offset, EntryKey key, EntryPtr<T> entry) {
    ShardWriting w(shard_of(offset, key));
    auto [it, fresh] = w.tables().of<T>()[name][offset].try_emplace(std::move(key), std::move(entry));
    (void)fresh;
    return it->second;
  }

  // The entry, computed by make() when missing.
  template <class T, class Make>
  EntryPtr<T> find_or_make(const std::string& name, long long offset, const EntryKey& key, Make&& make) {
    if (EntryPtr<T> hit = find<T>(name, offset, key)) return hit;
    return insert<T>(name, offset, key, make());
  }

  // Frees every entry that no render holds; the grid stays.
  void clear();

  // The listing of every cached vector.
  std::string to_string() const;

 private:
  // place() on a grid that is not a whole number of quanta.
  GridPoint place_between(long long q) const;

  static constexpr long long FAST_QUANTA = 1LL << 52;
  double inverse_quanta_ = 1.0;

  // One shard's tables under its lock, shared or exclusive.
  class ShardReading {
   public:
    explicit ShardReading(const Shard& shard) : lock_(shard.mutex), shard_(shard) {}
    const CacheTables& tables() const { return shard_.tables ? *shard_.tables : no_tables(); }

   private:
    std::shared_lock<SharedSpinMutex> lock_;
    const Shard& shard_;
  };
  class ShardWriting {
   public:
    explicit ShardWriting(Shard& shard) : lock_(shard.mutex), shard_(shard) {}
    // The shard's tables, made if it has none yet.
    CacheTables& tables() {
      if (!shard_.tables) shard_.tables = std::make_unique<CacheTables>();
      return *shard_.tables;
    }

   private:
    std::unique_lock<SharedSpinMutex> lock_;
    Shard& shard_;
  };

  // The shard of an entry: from its key's hash (the shape's parameters and
  // the count) and its offset; the name goes with the shape.
  std::size_t shard_index(long long offset, const EntryKey& key) const {
    const std::size_t h = EntryKey::Hash{}(key) ^ (static_cast<std::size_t>(offset) * 0xff51afd7ed558ccdULL);
    return (h ^ (h >> 29) ^ (h >> 47)) % SHARDS;
  }
  const Shard& shard_of(long long offset, const EntryKey& key) const {
    return shards_[shard_index(offset, key)];
  }
  Shard& shard_of(long long offset, const EntryKey& key) { return shards_[shard_index(offset, key)]; }

  std::array<Shard, SHARDS> shards_;
};

}  // namespace divu
