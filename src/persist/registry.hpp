#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/abstract_envelope.hpp"

namespace divu {

// Reads the record of one kind (the bytes after its kind byte) and makes the
// node; composites come back unlinked, with their references claimed.
using ReadRecord = EnvPtr (*)(RecordReader& in);

// The reader entry of a kind byte, or nullptr for an unknown kind.
ReadRecord record_reader(std::uint8_t kind);

// Every kind byte in use with the name of its kind, in byte order.
std::vector<std::pair<std::uint8_t, std::string>> registered_kinds();

}  // namespace divu
