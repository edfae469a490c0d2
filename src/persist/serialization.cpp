#include "persist/serialization.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "persist/registry.hpp"

namespace divu {

std::shared_ptr<std::string> serialization(const EnvPtr& root) {
  require_envelope(root, "serialization");
  // Iterative pre-order walk: the numbering is that of a recursive depth-first
  // walk, without recursing once per level.
  std::vector<const AbstractEnvelope*> order;
  std::unordered_map<const AbstractEnvelope*, SVIT> index;
  struct Frame {
    const AbstractEnvelope* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto visit = [&](const AbstractEnvelope* node) {
    if (!index.try_emplace(node, static_cast<SVIT>(order.size())).second) return;
    order.push_back(node);
    stack.push_back({node, 0});
  };
  visit(root.get());
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->reference_count()) {
      stack.pop_back();
      continue;
    }
    visit(top.node->reference(top.next++));
  }
  if (order.size() >= static_cast<std::size_t>(UINT32_MAX)) {
    throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
  }
  auto out = std::make_shared<std::string>();
  append_value(*out, static_cast<std::uint64_t>(order.size()));
  RecordWriter record(*out);
  for (const AbstractEnvelope* node : order) {
    record(node->kind);
    node->write_record(record);
  }
  for (const AbstractEnvelope* node : order) {
    for (std::size_t i = 0; i < node->reference_count(); ++i)
      append_value(*out, index.at(node->reference(i)));
  }
  return out;
}

namespace {

SVIT node_reference(const std::string& data, std::size_t& pos, const std::vector<EnvPtr>& nodes) {
  const SVIT j = deserialize_value<SVIT>(data, pos);
  if (j >= nodes.size()) throw std::runtime_error("Serialized envelope references a missing node.");
  return j;
}

// Drops every reference, so that nodes referring to each other in a cycle
// are released with the node table.
void unlink(std::vector<EnvPtr>& nodes) {
  for (auto& node : nodes) {
    if (!node) continue;
    for (std::size_t i = 0; i < node->reference_count(); ++i) node->set_reference(i, nullptr);
  }
}

// Most node visits one walk of a read graph may need. Sums read back may list
// shared composites, and a few hundred bytes of nested sums that each list the
// next one twice would unfold into an exponential number of paths; graphs the
// operators build unfold into at most (sum members) x (chain depth) visits.
constexpr std::uint64_t MAX_UNFOLDED_VISITS = 100000000;

// The references read, as node numbers: those of node i are
// refs[first[i] .. first[i + 1]), its children first.
struct References {
  std::vector<SVIT> refs;
  std::vector<std::size_t> first;
};

// Refuses references that make a node its own descendant and graphs whose
// walks would visit too many nodes, in passes linear in the size of the
// graph; then lets every node finish its links, children first.
void check_graph(std::vector<EnvPtr>& nodes, const References& r) {
  enum : std::uint8_t { NEW, OPEN, DONE };
  const std::size_t count = nodes.size();
  std::vector<std::uint8_t> state(count, NEW);
  std::vector<SVIT> post_order;
  post_order.reserve(count);
  struct Frame {
    SVIT node;
    std::size_t next;
    std::size_t end;
  };
  auto frame = [&](SVIT i) { return Frame{i, r.first[i], r.first[i] + nodes[i]->child_count()}; };
  std::vector<Frame> stack;
  for (std::size_t root = 0; root < count; ++root) {
    if (state[root] == DONE) continue;
    state[root] = OPEN;
    stack.push_back(frame(static_cast<SVIT>(root)));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.end) {
        state[top.node] = DONE;
        post_order.push_back(top.node);
        stack.pop_back();
        continue;
      }
      const SVIT child = r.refs[top.next++];
      if (state[child] == OPEN) throw std::runtime_error("Serialized envelope references form a cycle.");
      if (state[child] == DONE) continue;
      state[child] = OPEN;
      stack.push_back(frame(child));
    }
  }

  // Paths from the root to each node, parents before children (reverse post-order).
  std::vector<std::uint64_t> paths(count, 0);
  paths[0] = 1;
  std::uint64_t visits = 0;
  for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
    const std::uint64_t n = paths[*it];
    if (n == 0) continue;
    visits += n;
    if (visits > MAX_UNFOLDED_VISITS) {
      throw std::runtime_error(
          "Serialized envelope reaches its shared parts along too many paths (more than " +
          std::to_string(MAX_UNFOLDED_VISITS) + " node visits).");
    }
    const std::size_t end = r.first[*it] + nodes[*it]->child_count();
    for (std::size_t k = r.first[*it]; k < end; ++k) {
      auto& c = paths[r.refs[k]];
      c = std::min(c + n, MAX_UNFOLDED_VISITS + 1);
    }
  }

  for (SVIT i : post_order) nodes[i]->links_done();

  // Every node's span, children first, the way start() and end() compute it,
  // for the nodes that check theirs (an EnvMix against its oscillation).
  // Unknown below an empty sum, where start() would throw.
  struct ReadSpan {
    Span span;
    bool known;
  };
  std::vector<ReadSpan> spans(count);
  for (SVIT i : post_order) {
    AbstractEnvelope& node = *nodes[i];
    ReadSpan& out = spans[i];
    if (node.known_span(out.span)) {
      out.known = true;
    } else if (node.sums_children()) {
      const std::size_t first = r.first[i], end = first + node.child_count();
      out.known = end > first;
      if (out.known) {
        out.span = spans[r.refs[first]].span;
        out.known = spans[r.refs[first]].known;
      }
      for (std::size_t k = first + 1; k < end && out.known; ++k) {
        const ReadSpan& c = spans[r.refs[k]];
        out.span.start = std::min(out.span.start, c.span.start);
        out.span.end = std::max(out.span.end, c.span.end);
        out.known = c.known;
      }
    } else {
      const ReadSpan& c = spans[r.refs[r.first[i]]];
      out = {{node.child_time(c.span.start), node.child_time(c.span.end), false}, c.known};
    }
    node.check_span(out.span, out.known);
  }
}

}  // namespace

EnvPtr deserialization(const std::string& data) {
  std::size_t pos = 0;
  const auto count = deserialize_value<std::uint64_t>(data, pos);
  if (count == 0) throw std::runtime_error("Serialized envelope has no nodes.");
  // Every record takes at least one byte.
  if (count > data.size() - pos) throw std::runtime_error("Serialized envelope is truncated.");
  std::vector<EnvPtr> nodes(static_cast<std::size_t>(count));
  std::uint64_t claimed = 0;
  RecordReader in(data, pos, claimed);
  try {
    for (auto& node : nodes) {
      const auto kind = deserialize_value<std::uint8_t>(data, pos);
      const ReadRecord read = record_reader(kind);
      if (!read) throw std::runtime_error("Unknown envelope type.");
      node = read(in);
    }
  } catch (const std::invalid_argument& e) {
    // The constructors refuse parameters no envelope can have: damaged bytes.
    throw std::runtime_error(std::string("Serialized envelope has an invalid parameter: ") + e.what());
  }
  References r;
  r.first.reserve(nodes.size() + 1);
  try {
    for (auto& node : nodes) {
      r.first.push_back(r.refs.size());
      for (std::size_t i = 0; i < node->reference_count(); ++i) {
        const SVIT j = node_reference(data, pos, nodes);
        r.refs.push_back(j);
        node->set_reference(i, nodes[j]);
      }
    }
    r.first.push_back(r.refs.size());
    check_graph(nodes, r);
  } catch (...) {
    unlink(nodes);
    throw;
  }
  return nodes[0];
}

}  // namespace divu
