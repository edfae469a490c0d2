#pragma once
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/cache_entry.hpp"
#include "core/kernels.hpp"
#include "core/phasors.hpp"
#include "core/wave_cache.hpp"

namespace divu {

class AbstractEnvelope;

// Cache entries already looked up in this render, so that a train of one
// shape asks the cache once per sub-grid offset. Key is a value type with
// == and hash(); a slot remembers the last key that hashed to it.
template <class Key, class T>
class LookupMemo {
 public:
  const CacheEntry<T>* find(const Key& key) const {
    const Slot& s = slots_[key.hash() & (SLOTS - 1)];
    return (s.entry && s.key == key) ? s.entry : nullptr;
  }
  // Remembers an entry; `held` keeps it alive for the render, whatever
  // clear() does meanwhile and however many other entries take its slot.
  const CacheEntry<T>* store(const Key& key, EntryPtr<T> entry,
                             std::vector<std::shared_ptr<const void>>& held) {
    Slot& s = slots_[key.hash() & (SLOTS - 1)];
    s.key = key;
    s.entry = entry.get();
    held.push_back(std::move(entry));
    return s.entry;
  }

 private:
  struct Slot {
    Key key{};
    const CacheEntry<T>* entry = nullptr;
  };
  static constexpr std::size_t SLOTS = 64;
  Slot slots_[SLOTS];
};

// A shape at a sub-grid offset: the shape fixes name and parameters, so the
// pair fixes the cache entry (the grid is the render's).
struct ShapeMemoKey {
  const AbstractEnvelope* shape = nullptr;
  long long offset = 0;
  bool operator==(const ShapeMemoKey& o) const { return shape == o.shape && offset == o.offset; }
  std::size_t hash() const {
    const auto h = (reinterpret_cast<std::uintptr_t>(shape) >> 4) ^
                   (static_cast<std::uint64_t>(offset) * 0x9e3779b97f4a7c15ULL);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// An oscillation table: the bits of its frequency, the duration it lists
// (in quanta) and its sample count, its key in the cache. A mixed sum makes
// one oscillation per term, so the key is compared by value.
struct TableMemoKey {
  std::uint64_t df_bits = 0;
  long long duration = 0;
  std::size_t count = 0;
  bool operator==(const TableMemoKey& o) const {
    return df_bits == o.df_bits && duration == o.duration && count == o.count;
  }
  std::size_t hash() const {
    std::uint64_t h = df_bits * 0x9e3779b97f4a7c15ULL;
    h ^= static_cast<std::uint64_t>(duration) + 0x7f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(count) * 0xc2b2ae3d27d4eb4fULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

template <class T>
struct RenderMemo {
  LookupMemo<ShapeMemoKey, T> shapes;
  LookupMemo<TableMemoKey, T> tables;
  // Every cache entry the render placed: held until its samples are written.
  std::vector<std::shared_ptr<const void>> held;
  // A layout only: terms are placed (start and sample count) without
  // samples, and the cache is never read nor filled.
  bool dry = false;
};

// Where one term's samples go: a cached (or computed) vector, its scale and
// the grid index of its first sample. A render keeps one per term of a sum
// (for a train of short pulses, a tenth of the output's bytes), so the first
// sample's time stays with the placement in the making.
template <class T>
struct Placement {
  const T* base;
  std::size_t n;
  T scale;
  long long index;
};

// A term's factor: the oscillation table of a directly placed mix, from the
// element at the term's first sample.
template <class T>
struct Factor {
  const T* table = nullptr;
  bool finite = false;
  double peak = 0.0;
};

// One term's direct placement in the making.
template <class T>
struct PlaceState {
  // The steps left for later are written before they are read, and only
  // those are copied: a placement per pulse neither clears nor copies the
  // whole room.
  explicit PlaceState(RenderMemo<T>& m) : memo(m) {}
  PlaceState(const PlaceState& o)
      : memo(o.memo),
        p(o.p),
        start(o.start),
        info(o.info),
        factor(o.factor),
        spread_first(o.spread_first),
        deferred_count(o.deferred_count) {
    std::copy(o.deferred, o.deferred + o.deferred_count, deferred);
  }
  PlaceState& operator=(const PlaceState&) = delete;

  RenderMemo<T>& memo;
  Placement<T> p{};
  // The grid time of the first sample: p.index * r.
  double start = 0.0;
  // What the cache knows of the placed samples (read in place, not copied).
  const OperandInfo* info = &UNKNOWN_OPERAND;
  Factor<T> factor;
  // Set while the steps of the nodes above a nested sum are applied to one
  // of its terms: the grid index of the term's first sample.
  std::optional<long long> spread_first;
  // Steps left for later on the scale, in their order: rotations (the
  // rounded cosine and sine of an angle, which a sum works out for many
  // terms in one pass) and the factors of products after the first of them.
  // A later step that does more than scale applies them all first
  // (apply_deferred), and so does one that finds no room.
  struct Deferred {
    enum Kind : std::uint8_t { rotation, real_factor, complex_factor };
    Kind kind;
    double angle;
    T factor;
  };
  static constexpr std::size_t MAX_DEFERRED = 6;
  Deferred deferred[MAX_DEFERRED];
  std::size_t deferred_count = 0;
};

// Terms placed together by a sum that knows them without their nodes (a
// train): their placements and what the cache knows of their samples, in
// term order. Such terms carry no factor.
template <class T>
struct PlacementBatch {
  RenderMemo<T>& memo;
  std::vector<Placement<T>>& parts;
  std::vector<const OperandInfo*>& infos;
  // The most terms to place in one call.
  std::size_t most = static_cast<std::size_t>(-1);
};

inline void scale_by(float& scale, float f) { scale = scale * f; }
inline void scale_by(std::complex<float>& scale, float f) {
  scale = std::complex<float>(scale.real() * f, scale.imag() * f);
}

// The deferred steps applied to the scale, the k-th rotation being
// rotations[k]: the scale as the steps would have made it one by one.
// Returns how many rotations it took.
template <class T>
inline std::size_t apply_deferred(PlaceState<T>& s, const T* rotations) {
  using D = typename PlaceState<T>::Deferred;
  std::size_t k = 0;
  for (std::size_t i = 0; i < s.deferred_count; ++i) {
    const D& d = s.deferred[i];
    if (d.kind == D::rotation) {
      s.p.scale = s.p.scale * rotations[k++];
    } else if (d.kind == D::real_factor) {
      scale_by(s.p.scale, std::real(d.factor));
    } else {
      s.p.scale = s.p.scale * d.factor;
    }
  }
  s.deferred_count = 0;
  return k;
}

// The same with each rotation worked out here.
template <class T>
inline void apply_deferred(PlaceState<T>& s) {
  if constexpr (!std::is_same<T, float>::value) {
    using D = typename PlaceState<T>::Deferred;
    T rotations[PlaceState<T>::MAX_DEFERRED];
    std::size_t k = 0;
    for (std::size_t i = 0; i < s.deferred_count; ++i) {
      const D& d = s.deferred[i];
      if (d.kind == D::rotation) rotations[k++] = library_rotation(d.angle);
    }
    apply_deferred(s, rotations);
  }
}

// Leaves the scale's rotation by `angle` for later (applying what waits
// first where there is no room).
template <class T>
inline void rotate_later(PlaceState<T>& s, double angle) {
  using D = typename PlaceState<T>::Deferred;
  if (s.deferred_count == PlaceState<T>::MAX_DEFERRED) apply_deferred(s);
  s.deferred[s.deferred_count++] = {D::rotation, angle, T(0.0f)};
}

// A product's factor after a rotation left for later: recorded (true) while
// there is room.
template <class T>
inline bool defer_factor(PlaceState<T>& s, T factor, bool real) {
  using D = typename PlaceState<T>::Deferred;
  if (s.deferred_count == 0 || s.deferred_count == PlaceState<T>::MAX_DEFERRED) return false;
  s.deferred[s.deferred_count++] = {real ? D::real_factor : D::complex_factor, 0.0, factor};
  return true;
}

}  // namespace divu
