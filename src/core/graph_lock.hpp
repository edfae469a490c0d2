#pragma once
#include <shared_mutex>
#include <stdexcept>

namespace divu {

// How threads share envelope graphs.
//
// Graphs are immutable except for the term store of a sum, which `+` and `+=`
// extend in place (EnvSum::extend_store, and `+=` moving to a store of its
// own). Those writers run only inside Python calls that keep the interpreter
// lock, so two writers never meet; they hold the graph lock exclusively
// (GraphWrite) while the store changes.
//
// The calls that read a graph without the interpreter lock (decode, align,
// split, copy, serialization) hold the graph lock shared (GraphRead) for their
// whole run. They take it after giving up the interpreter lock and drop it
// before taking the interpreter lock back, so no thread waits for one of the
// two while it holds the other the other way round. Under a GraphRead, code
// only builds new sums (EnvSum::reserve, append, append_terms_of, rebuild),
// which nobody else can see yet and which take no lock; appending to an
// existing sum there would wait on its own thread's read, so GraphWrite
// refuses it with a logic_error instead of hanging. Deserialization reads no
// existing graph and takes no graph lock. A cache's mutex is only ever taken
// after the graph lock, never before it.
inline std::shared_mutex& graph_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

class GraphRead {
 public:
  // A read nested in a read of the same thread keeps the outer one's lock.
  GraphRead() {
    if (depth()++ == 0) graph_mutex().lock_shared();
  }
  ~GraphRead() {
    if (--depth() == 0) graph_mutex().unlock_shared();
  }
  GraphRead(const GraphRead&) = delete;
  GraphRead& operator=(const GraphRead&) = delete;

  // Whether the calling thread holds the graph lock shared.
  static bool held() { return depth() > 0; }

 private:
  static int& depth() {
    static thread_local int reads = 0;
    return reads;
  }
};

class GraphWrite {
 public:
  GraphWrite() {
    if (GraphRead::held()) throw std::logic_error("A sum cannot grow inside a read of the graphs.");
    graph_mutex().lock();
  }
  ~GraphWrite() { graph_mutex().unlock(); }
  GraphWrite(const GraphWrite&) = delete;
  GraphWrite& operator=(const GraphWrite&) = delete;
};

}  // namespace divu
