#pragma once
#include <shared_mutex>

namespace divu {

// Envelopes are immutable apart from appending terms to a sum. Calls that read
// a graph with the interpreter lock released (decode, align, split, copy,
// serialization) hold this lock shared for their whole run; every append to
// a sum's terms holds it exclusively, so a reader never sees a term list move.
inline std::shared_mutex& graph_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

}  // namespace divu
