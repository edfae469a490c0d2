// The WaveCache class: its grid, and what it holds, read without parsing
// its text listing.
#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "core/wave_cache.hpp"
#include "python/arguments.hpp"
#include "python/params.hpp"
#include "python/register.hpp"
#include "python/released.hpp"

namespace divu {

namespace {

// One computed sample vector: kind name, sub-grid offset in quanta, features,
// whether it is complex, and its length.
using Entry = std::tuple<std::string, long long, std::vector<long long>, bool, std::size_t>;

template <class T>
void collect(const NameTable<T>& cache, bool complex, std::vector<Entry>& out) {
  for (const auto& [name, offsets] : cache) {
    for (const auto& [offset, table] : offsets) {
      for (const auto& [key, entry] : table) {
        out.emplace_back(name, offset, key.shape->shown(), complex, entry->samples->size());
      }
    }
  }
}

template <class T>
std::size_t count(const NameTable<T>& cache) {
  std::size_t n = 0;
  for (const auto& level : cache)
    for (const auto& offset : level.second) n += offset.second.size();
  return n;
}

template <class T>
std::size_t sample_bytes(const NameTable<T>& cache) {
  std::size_t n = 0;
  for (const auto& level : cache)
    for (const auto& offset : level.second)
      for (const auto& entry : offset.second) n += entry.second->samples->size() * sizeof(T);
  return n;
}

// Reads one consistent state of the tables, under the cache's locks (shared
// with renders, which hold one only per lookup), taken without the
// interpreter lock: read(tables) for each shard's tables, its results
// combined by add(total, result).
template <class Read, class Add>
auto reading(const WaveCache& wc, Read&& read, Add&& add) {
  return without_gil([&] {
    const WaveCache::Reading r = wc.read();
    auto total = read(r.tables(0));
    for (std::size_t i = 1; i < WaveCache::SHARDS; ++i) add(total, read(r.tables(i)));
    return total;
  });
}

constexpr auto SUM = [](std::size_t& total, std::size_t more) { total += more; };

py::list entries(const WaveCache& wc) {
  std::vector<Entry> all = reading(
      wc,
      [](const CacheTables& t) {
        std::vector<Entry> found;
        collect(t.real, false, found);
        collect(t.complex, true, found);
        return found;
      },
      [](std::vector<Entry>& total, std::vector<Entry> more) {
        total.insert(total.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      });
  // Real vectors first, then complex ones, each by name, offset, features
  // and length.
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return std::tie(std::get<3>(a), std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<4>(a)) <
           std::tie(std::get<3>(b), std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<4>(b));
  });
  const py::dtype real = py::dtype::of<float>();
  const py::dtype complex = py::dtype::of<std::complex<float>>();
  py::list out;
  for (const auto& [name, offset, features, is_complex, length] : all) {
    py::tuple key(features.size());
    for (std::size_t i = 0; i < features.size(); ++i) key[i] = py::int_(features[i]);
    out.append(py::make_tuple(name, offset, key, is_complex ? complex : real, length));
  }
  return out;
}

}  // namespace

void register_cache(py::module_& m) {
  py::class_<WaveCache, std::shared_ptr<WaveCache>>(
      m, "WaveCache",
      "Cache for waveforms. The same envelope might yield both real and complex "
      "wave data which will be cached separately.")
      .def(py::init([](const Param<double>& resolution) {
             return std::make_shared<WaveCache>(resolution.take("WaveCache", "resolution"));
           }),
           py::arg("resolution"))
      .def(
          "resolution", [](const CacheArg& wc) { return wc->resolution(); },
          "Get the resolution of the cache.")
      .def("__repr__",
           [](const CacheArg& wc) {
             // The cache's lock, taken without the interpreter lock.
             return without_gil([&] { return wc->to_string(); });
           })
      .def("__len__",
           [](const CacheArg& wc) {
             return reading(
                 *wc, [](const CacheTables& t) { return count(t.real) + count(t.complex); }, SUM);
           })
      // A cache is true even when empty, as before it had a length.
      .def("__bool__", [](const CacheArg&) { return true; })
      .def(
          "entries", [](const CacheArg& wc) { return entries(*wc); },
          "The computed sample vectors: (class name, sub-grid offset in quanta, features, dtype, length) "
          "each.")
      .def_property_readonly(
          "nbytes",
          [](const CacheArg& wc) {
            return reading(
                *wc, [](const CacheTables& t) { return sample_bytes(t.real) + sample_bytes(t.complex); },
                SUM);
          },
          "Bytes held by the computed sample vectors.")
      .def(
          "clear", [](const CacheArg& wc) { without_gil([&] { wc->clear(); }); },
          "Frees every computed sample vector; the grid stays.");
}

}  // namespace divu
