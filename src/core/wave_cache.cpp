#include "core/wave_cache.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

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
  CacheTables gone;
  {
    Writing w = write();
    std::swap(gone, w.tables());
  }
  // Freed without the lock: renders holding entries keep them.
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
template <class T>
void write_level(std::ostringstream& os, const NameTable<T>& cache) {
  for (const auto& [name, offsets] : cache) {
    os << "  " << name << ":\n";
    for (const auto& [offset, table] : offsets) {
      os << "    " << offset << ":\n";
      for (const auto& entry : table) {
        os << "      [";
        for (long long f : entry.first.shape->shown()) os << f << ' ';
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
  write_level(os, r.tables().real);
  os << "\ncomplex_cache:\n";
  write_level(os, r.tables().complex);
  return os.str();
}

}  // namespace divu
