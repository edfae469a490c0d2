#pragma once
#include <memory>
#include <string>

#include "core/abstract_envelope.hpp"

namespace divu {

// The binary form of an envelope graph: the node count, every distinct node's
// record (kind byte, then its fields) numbered in depth-first pre-order, then
// every node's references as node numbers. Shared nodes are stored once.
// The reader takes the form whole: bytes after it and nodes the root does
// not reach are refused, as the writer never makes them.
std::shared_ptr<std::string> serialization(const EnvPtr& root);
EnvPtr deserialization(const std::string& data);

}  // namespace divu
