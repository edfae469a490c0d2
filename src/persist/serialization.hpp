#pragma once
#include <memory>
#include <string>
#include <unordered_map>

#include "core/abstract_envelope.hpp"
#include "persist/byte_io.hpp"

namespace divu {

using NodeTable = std::vector<SerializedNode>;
using IndexMap = std::unordered_map<const AbstractEnvelope*, SVIT>;

// Numbers every distinct node in pre-order, depth first, and records it.
void serialization_helper(const AbstractEnvelope* node, NodeTable& table, IndexMap& index);

std::shared_ptr<std::string> serialization(const EnvPtr& root);
EnvPtr deserialization(const std::string& data);

// Reads one child reference and returns the node it names.
EnvPtr node_reference(const std::string& data, std::size_t& pos, std::vector<EnvPtr>& nodes);

}  // namespace divu
