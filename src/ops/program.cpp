#include "ops/program.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "core/render.hpp"
#include "ops/granule.hpp"

namespace divu {

namespace {

using c64 = std::complex<float>;
__extension__ typedef __int128 wide;

template <class T>
constexpr bool REAL = std::is_same<T, float>::value;

constexpr const char* OVERFLOW_MESSAGE =
    "Envelope samples exceed the float32 range where the terms of a sum add up.";

// The peak magnitude, in double: a float32 peak of subnormal samples would
// round too coarsely to divide them by.
double peak_magnitude(const float* v, std::size_t n) {
  float m = 0;
  for (std::size_t j = 0; j < n; ++j) m = std::max(m, std::fabs(v[j]));
  return m;
}
double peak_magnitude(const c64* v, std::size_t n) {
  double m = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double re = v[j].real(), im = v[j].imag();
    m = std::max(m, re * re + im * im);
  }
  return std::sqrt(m);
}

// Divides by the peak magnitude, so that the peak becomes 1 (-0 comes out
// +0, so that equal waveforms have equal bytes); returns the peak, or 0 for
// silence, which is left as it is. Samples beyond float32 are the overflow
// of a sum.
template <class T>
double normalise(std::vector<T>& v) {
  const double peak = peak_magnitude(v.data(), v.size());
  if (!std::isfinite(peak)) throw std::overflow_error(OVERFLOW_MESSAGE);
  if (peak == 0) return 0;
  auto* p = reinterpret_cast<float*>(v.data());
  const std::size_t parts = v.size() * (REAL<T> ? 1 : 2);
  for (std::size_t j = 0; j < parts; ++j) p[j] = static_cast<float>(p[j] / peak) + 0.0f;
  return peak;
}

// A term's scale times the peak its unit samples were divided by, rounded
// once: its gain. A scale near the float32 limit times a peak a hair above 1
// overflows.
inline bool finite(float v) { return std::isfinite(v); }
inline bool finite(const c64& v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }
template <class T>
T gain(const T& scale, double peak) {
  T g;
  if constexpr (REAL<T>) {
    g = static_cast<float>(scale * peak);
  } else {
    g = T(static_cast<float>(scale.real() * peak), static_cast<float>(scale.imag() * peak));
  }
  if (!finite(g))
    throw std::overflow_error("A play's gain exceeds the float32 range: scale the envelope down.");
  return g;
}

// A term's unit samples (its samples without the scale) at a position
// modulo the granularity: the vectors multiplied (the base and at most two
// factors: an oscillation table, or those of its own time function), the
// count and the position. The plan holds every such vector, so equal keys
// mean equal padded unit samples.
template <class T>
struct UnitKey {
  const T* base = nullptr;
  const T* factor[2] = {nullptr, nullptr};
  std::size_t n = 0;
  long long rem = 0;
  bool operator==(const UnitKey& o) const {
    return base == o.base && factor[0] == o.factor[0] && factor[1] == o.factor[1] && n == o.n && rem == o.rem;
  }
  std::size_t hash() const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(base) >> 4;
    h ^= (reinterpret_cast<std::uintptr_t>(factor[0]) >> 4) * 0x9e3779b97f4a7c15ULL;
    h ^= (reinterpret_cast<std::uintptr_t>(factor[1]) >> 4) * 0x165667b19e3779f9ULL;
    h ^= (static_cast<std::uint64_t>(rem) + (static_cast<std::uint64_t>(n) << 24)) * 0xc2b2ae3d27d4eb4fULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  struct Hash {
    std::size_t operator()(const UnitKey& k) const { return k.hash(); }
  };
};

// The waveform of a key and the peak its unit samples were divided by; a
// waveform of -1 is silence, which plays nothing.
struct Unit {
  std::int32_t waveform = -1;
  double peak = 0;
};

// Units by key: a few recent keys in slots, then a map, so that a train
// asks the map once per distinct key.
template <class T>
class UnitMemo {
 public:
  const Unit* find(const UnitKey<T>& key) {
    Slot& s = slots_[key.hash() & (SLOTS - 1)];
    if (s.unit && s.key == key) return s.unit;
    const auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    s = {key, &it->second};
    return s.unit;
  }
  const Unit* add(const UnitKey<T>& key, Unit unit) {
    const Unit* u = &map_.emplace(key, unit).first->second;
    slots_[key.hash() & (SLOTS - 1)] = {key, u};
    return u;
  }

 private:
  struct Slot {
    UnitKey<T> key;
    const Unit* unit = nullptr;
  };
  static constexpr std::size_t SLOTS = 64;
  std::array<Slot, SLOTS> slots_{};
  std::unordered_map<UnitKey<T>, Unit, typename UnitKey<T>::Hash> map_;
};

std::int32_t table_index(std::size_t i) {
  if (i > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::length_error("An instrument program holds at most 2147483647 waveforms.");
  return static_cast<std::int32_t>(i);
}

template <class T>
class Compiler {
 public:
  Compiler(const TermPlan<T>& plan, WaveformTable<T>& table, const ProgramGrid& grid, long long gap)
      : plan_(plan), table_(table), g_(grid.granularity), min_length_(g_.up(grid.min_length)), gap_(gap) {}

  std::shared_ptr<std::vector<Play<T>>> run() {
    const std::size_t count = plan_.count();
    check_range();
    plays_ = std::make_shared<std::vector<Play<T>>>();
    plays_->reserve(count);
    // Terms in the order of their indices: trains come so already.
    bool sorted = true;
    for (std::size_t i = 1; i < count && sorted; ++i) sorted = plan_.index(i - 1) <= plan_.index(i);
    std::vector<std::size_t> order;
    if (!sorted) {
      order.resize(count);
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return plan_.index(a) < plan_.index(b); });
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = sorted ? k : order[k];
      const PlacedTerm<T> t = plan_.term(i);
      if (t.n == 0) continue;
      const long long rem = g_.rem(t.index);
      const long long start = t.index - rem;
      const long long end = start + std::max(g_.up(rem + static_cast<long long>(t.n)), min_length_);
      if (open_ && start - end_ < gap_) {
        end_ = std::max(end_, end);
        members_.push_back(i);
        continue;
      }
      flush();
      open_ = true;
      start_ = start;
      end_ = end;
      rem_ = rem;
      members_.clear();
      members_.push_back(i);
    }
    flush();
    return std::move(plays_);
  }

 private:
  // Padded windows stay within 64-bit grid indices.
  void check_range() const {
    const wide lo = static_cast<wide>(plan_.first_index()) - g_.size();
    const wide hi =
        static_cast<wide>(plan_.first_index()) + static_cast<wide>(plan_.size()) + g_.size() + min_length_;
    if (lo < std::numeric_limits<long long>::min() || hi > std::numeric_limits<long long>::max())
      throw std::runtime_error("Padded waveforms reach beyond the range of grid indices.");
  }

  void flush() {
    if (!open_) return;
    open_ = false;
    const std::size_t length = static_cast<std::size_t>(end_ - start_);
    if (members_.size() == 1) {
      // One term alone: its unit samples, played with its scale.
      const std::size_t i = members_[0];
      const PlacedTerm<T> term = plan_.term(i);
      UnitKey<T> key;
      const bool keyed = unit_key(i, term, key);
      const Unit* unit = keyed ? memo_.find(key) : nullptr;
      Unit made;
      if (!unit) {
        made = make_unit(i, length, rem_);
        unit = keyed ? memo_.add(key, made) : &made;
      }
      if (unit->waveform >= 0) play(start_, unit->waveform, gain(term.scale, unit->peak));
      return;
    }
    // Overlapping or close terms: their sum, as a render adds it.
    std::sort(members_.begin(), members_.end());
    std::vector<T> samples(length, T(0));
    plan_.write(members_, start_, length, samples.data());
    const double peak = normalise(samples);
    if (peak == 0) return;
    play(start_, table_index(table_.intern(std::move(samples))), gain(T(1), peak));
  }

  // Written field by field in place: a row built on the stack and copied
  // whole stalls on forwarding its parts.
  void play(long long index, std::int32_t waveform, T gain) {
    Play<T>& p = plays_->emplace_back();
    p.index = index;
    p.waveform = waveform;
    p.gain = gain;
  }

  // The key of a term's unit samples; false for a term of more factors
  // than a key holds, whose samples are made anew (and found by content).
  bool unit_key(std::size_t i, const PlacedTerm<T>& term, UnitKey<T>& key) const {
    key.base = term.base;
    key.n = term.n;
    key.rem = rem_;
    if (!term.general) {
      key.factor[0] = term.table;
      return true;
    }
    return plan_.unit_factors(i, key.factor, 2) <= 2;
  }

  Unit make_unit(std::size_t i, std::size_t length, long long rem) {
    std::vector<T> samples(length, T(0));
    plan_.write_unit(i, samples.data() + rem);
    Unit unit;
    unit.peak = normalise(samples);
    if (unit.peak != 0) unit.waveform = table_index(table_.intern(std::move(samples)));
    return unit;
  }

  const TermPlan<T>& plan_;
  WaveformTable<T>& table_;
  Granule g_;
  long long min_length_;
  long long gap_;
  std::shared_ptr<std::vector<Play<T>>> plays_;
  UnitMemo<T> memo_;
  // The group being gathered: its padded window and its terms.
  bool open_ = false;
  long long start_ = 0, end_ = 0, rem_ = 0;
  std::vector<std::size_t> members_;
};

inline void add_scaled(float* out, const float* w, std::size_t n, float g) {
  for (std::size_t j = 0; j < n; ++j) out[j] = out[j] + g * w[j];
}
inline void add_scaled(c64* out, const c64* w, std::size_t n, c64 g) {
  auto* o = reinterpret_cast<float*>(out);
  const auto* s = reinterpret_cast<const float*>(w);
  const float gr = g.real(), gi = g.imag();
  for (std::size_t j = 0; j < n; ++j) {
    const float a = s[2 * j], b = s[2 * j + 1];
    o[2 * j] = o[2 * j] + (gr * a - gi * b);
    o[2 * j + 1] = o[2 * j + 1] + (gr * b + gi * a);
  }
}

}  // namespace

template <class T>
CompiledProgram<T> compile_program(const AbstractEnvelope& root, WaveCache& wc, WaveLibrary& library,
                                   long long gap) {
  const TermPlan<T> plan = plan_terms<T>(root, wc);
  WaveformTable<T>& table = library.table<T>();
  Compiler<T> compiler(plan, table, library.grid(), gap);
  CompiledProgram<T> out;
  out.plays = compiler.run();
  out.first_index = plan.first_index();
  out.size = plan.size();
  out.waveform_count = table.size();
  return out;
}

template <class T>
void render_program(const WaveLibrary& library, std::size_t waveform_count, const Play<T>* plays,
                    std::size_t play_count, long long lo, long long hi, long long first, std::size_t count,
                    T* out) {
  const auto waves = library.table<T>().prefix(waveform_count);
  const wide from = std::max<wide>(lo, first);
  const wide to = std::min<wide>(hi, static_cast<wide>(first) + static_cast<wide>(count));
  for (std::size_t r = 0; r < play_count; ++r) {
    const Play<T> play = plays[r];
    if (play.waveform < 0 || static_cast<std::size_t>(play.waveform) >= waveform_count) {
      throw std::invalid_argument("Program playlist row " + std::to_string(r) + " names waveform " +
                                  std::to_string(play.waveform) + ", which the program does not hold.");
    }
    const auto& w = waves[static_cast<std::size_t>(play.waveform)]->samples;
    const wide a = std::max<wide>(from, play.index);
    const wide b = std::min<wide>(to, static_cast<wide>(play.index) + static_cast<wide>(w.size()));
    if (a >= b) continue;
    add_scaled(out + static_cast<std::size_t>(a - first), w.data() + static_cast<std::size_t>(a - play.index),
               static_cast<std::size_t>(b - a), play.gain);
  }
}

template CompiledProgram<float> compile_program<float>(const AbstractEnvelope&, WaveCache&, WaveLibrary&,
                                                       long long);
template CompiledProgram<c64> compile_program<c64>(const AbstractEnvelope&, WaveCache&, WaveLibrary&,
                                                   long long);
template void render_program<float>(const WaveLibrary&, std::size_t, const Play<float>*, std::size_t,
                                    long long, long long, long long, std::size_t, float*);
template void render_program<c64>(const WaveLibrary&, std::size_t, const Play<c64>*, std::size_t, long long,
                                  long long, long long, std::size_t, c64*);

}  // namespace divu
