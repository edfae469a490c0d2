#include "core/wave_cache.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/limits.hpp"

namespace divu {

WaveCache::WaveCache(double resolution) : resolution_value(resolution), resolution_quanta(0) {
  if (std::isnan(resolution)) {
    throw std::invalid_argument("WaveCache resolution must be a finite number.");
  }
  if (resolution <= 0) throw std::invalid_argument("WaveCache resolution must be positive.");
  if (resolution < TIME_QUANTUM) throw std::invalid_argument("WaveCache resolution is too small.");
  // Beyond this the count of quanta no longer fits a signed 64-bit integer.
  if (!(resolution / TIME_QUANTUM < 9.2e18)) {
    throw std::invalid_argument("WaveCache resolution is too large.");
  }
  resolution_quanta = std::llround(resolution / TIME_QUANTUM);
  // 0.1 and 0.5 are whole numbers of quanta up to the rounding of their
  // decimal values; 1/3 and 0.123456 are not.
  const double whole = static_cast<double>(resolution_quanta) * TIME_QUANTUM;
  whole_quanta = std::fabs(resolution - whole) <= 8 * std::numeric_limits<double>::epsilon() * resolution;
  inverse_quanta_ = 1.0 / static_cast<double>(resolution_quanta);
}

void WaveCache::clear() {
  std::array<std::unique_ptr<CacheTables>, SHARDS> gone;
  {
    Writing w = write();
    for (std::size_t i = 0; i < SHARDS; ++i) gone[i] = w.take(i);
  }
  // Freed without the locks: renders holding entries keep them.
}

WaveCache::GridPoint WaveCache::place_between(long long q) const {
  // The grid point k * r at or before the position (toward zero for negative
  // positions, as above), and the offset from it counted in quanta.
  const double r = resolution_value;
  const double a = static_cast<double>(q) * TIME_QUANTUM;
  long long k = static_cast<long long>(std::trunc(a / r));
  long long m = std::llround((a - static_cast<double>(k) * r) / TIME_QUANTUM);
  // a / r may round to just below a grid point the position lies on (within
  // half a quantum): count it from that grid point instead.
  const double rest = static_cast<double>(m) * TIME_QUANTUM;
  if (q >= 0 && rest > r - 0.5 * TIME_QUANTUM) {
    ++k;
    m = std::llround((a - static_cast<double>(k) * r) / TIME_QUANTUM);
  } else if (q < 0 && rest < -(r - 0.5 * TIME_QUANTUM)) {
    --k;
    m = std::llround((a - static_cast<double>(k) * r) / TIME_QUANTUM);
  }
  return {k, m};
}

namespace {
// One listing level of every shard, merged: each name once, each offset once
// under it (entries of one name and offset lie in several shards).
template <class T>
void write_level(std::ostringstream& os, const WaveCache::Reading& r) {
  std::map<std::string, std::map<long long, std::vector<const EntryKey*>>> merged;
  for (std::size_t i = 0; i < WaveCache::SHARDS; ++i) {
    for (const auto& [name, offsets] : r.tables(i).of<T>()) {
      auto& by_offset = merged[name];
      for (const auto& [offset, table] : offsets) {
        auto& keys = by_offset[offset];
        for (const auto& entry : table) keys.push_back(&entry.first);
      }
    }
  }
  for (const auto& [name, offsets] : merged) {
    os << "  " << name << ":\n";
    for (const auto& [offset, keys] : offsets) {
      os << "    " << offset << ":\n";
      for (const EntryKey* key : keys) {
        os << "      [";
        for (long long f : key->shape->shown()) os << f << ' ';
        os << "]\n";
      }
    }
  }
}
}  // namespace

std::string WaveCache::to_string() const {
  std::ostringstream os;
  os << "resolution: " << resolution_value << "\n\n";
  Reading r = read();
  os << "real_cache:\n";
  write_level<float>(os, r);
  os << "\ncomplex_cache:\n";
  write_level<std::complex<float>>(os, r);
  return os.str();
}

}  // namespace divu
