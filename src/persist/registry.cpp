// The one place that maps kind bytes to node kinds: the shapes from their list, the other kinds one line
// each.
#include "persist/registry.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "composite/env_mix.hpp"
#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix_exp.hpp"
#include "shapes/custom.hpp"
#include "shapes/shape_list.hpp"

namespace divu {

namespace {

// A null read marks an unused kind byte; the duplicate test, the lookup and the listing all rely
// on it.
struct Entry {
  ReadRecord read = nullptr;
  const char* name = nullptr;
};
using Table = std::array<Entry, 256>;

Table make_table() {
  Table t{};
  auto add = [&t](std::uint8_t kind, const char* name, ReadRecord read) {
    // Without this test a later kind would silently replace an earlier one, and its records would
    // go to the wrong reader.
    if (t[kind].read)
      throw std::logic_error("Two envelope kinds share the kind byte " + std::to_string(kind) + ".");
    t[kind] = {read, name};
  };
  // The pointer serves only to carry the shape's type; it is never dereferenced.
  Shapes::each([&](auto* shape) {
    using S = std::remove_pointer_t<decltype(shape)>;
    add(S::KIND, S::NAME, &S::read);
  });
  add(KIND_CUSTOM, "Custom", &Custom::read);
  add(KIND_MIX_EXP, "MixExp", &MixExp::read);
  add(KIND_ENV_MIX, "EnvMix", &EnvMix::read);
  add(KIND_ENV_SHIFT, "EnvShift", &EnvShift::read);
  add(KIND_ENV_PROD, "EnvProd", &read_env_prod);
  add(KIND_ENV_SUM, "EnvSum", &EnvSum::read);
  return t;
}

// Built on the first call. If make_table throws, the static stays uninitialised and the next call
// tries again.
const Table& table() {
  static const Table t = make_table();
  return t;
}

}  // namespace

// A byte cannot index past the 256 entries, so no range check is needed.
ReadRecord record_reader(std::uint8_t kind) { return table()[kind].read; }

std::vector<std::pair<std::uint8_t, std::string>> registered_kinds() {
  std::vector<std::pair<std::uint8_t, std::string>> out;
  // The counter is wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (std::size_t k = 0; k < table().size(); ++k) {
    if (table()[k].read) out.emplace_back(static_cast<std::uint8_t>(k), table()[k].name);
  }
  return out;
}

}  // namespace divu
