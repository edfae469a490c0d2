#include "persist/serialization.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "persist/registry.hpp"

namespace divu {

std::shared_ptr<std::string> serialization(const EnvPtr& root) {
  require_envelope(root, "serialization");
  // Iterative pre-order walk: the numbering is that of a recursive depth-first
  // walk, without recursing once per level. A node's record is written when it
  // is first reached, so the nodes are read once, in that order.
  auto out = std::make_shared<std::string>();
  append_value(*out, std::uint64_t{0});  // the node count, set at the end
  RecordWriter record(*out);
  // Numbers of the nodes that more than one link may reach. A child whose
  // only owner is its parent's own link is reached once and needs no entry.
  std::unordered_map<const AbstractEnvelope*, SVIT> index;
  // Every node's references, at the place its number reserves for them.
  std::vector<SVIT> refs;
  struct Frame {
    const AbstractEnvelope* node;
    std::size_t next;
    std::size_t count;  // references, read once: a sum growing meanwhile is written as it was
    std::size_t refs_at;
  };
  std::vector<Frame> stack;
  std::size_t count = 0;
  auto number = [&](const AbstractEnvelope* node, bool one_link) {
    if (!one_link) {
      auto [it, fresh] = index.try_emplace(node, static_cast<SVIT>(count));
      if (!fresh) return it->second;
    }
    const auto n = static_cast<SVIT>(count++);
    const std::size_t k = node->reference_count();
    record(node->kind);
    record.references = k;
    node->write_record(record);
    if (k) {
      stack.push_back({node, 0, k, refs.size()});
      refs.resize(refs.size() + k);
    }
    return n;
  };
  number(root.get(), false);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const AbstractEnvelope* node = top.node;
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    const std::size_t slot = top.refs_at + i;
    const bool one_link =
        i < node->child_count() && node->children_unshared() && node->child(i).use_count() == 1;
    const SVIT n = number(node->reference(i), one_link);
    refs[slot] = n;
  }
  if (count >= static_cast<std::size_t>(UINT32_MAX)) {
    throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
  }
  const auto nodes = static_cast<std::uint64_t>(count);
  std::memcpy(&(*out)[0], &nodes, sizeof(nodes));
  out->append(reinterpret_cast<const char*>(refs.data()), refs.size() * sizeof(SVIT));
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

// Every walk of a graph (repr, copy, rendering, align, mix, split) visits
// each node once per path from the root, so a few hundred bytes of nested
// sums that each list the next one twice would unfold into an exponential
// number of visits. The reader allows 16 visits per byte of the structure it
// reads, its records and references: sample data describes no node and earns
// none, and bytes after the form are refused. There is no floor, so a small
// input stays as cheap as its length. Graphs the operators build stay well
// below (most under one visit per byte). The costliest walks build a node or
// two per visit (mix, and align for each shift: about 400 bytes), so the
// 65536 visits a 4 KB input may reach cost any operation some 30 MB and far
// less than a second.
constexpr std::uint64_t VISITS_PER_BYTE = 16;

std::uint64_t visit_limit(std::uint64_t structure_bytes) { return VISITS_PER_BYTE * structure_bytes; }

// The references read, as node numbers: those of node i are
// refs[first[i] .. first[i + 1]), its children first.
struct References {
  std::vector<SVIT> refs;
  std::vector<std::size_t> first;
};

// Refuses references that make a node its own descendant, nodes the root
// does not reach and graphs whose walks would visit too many nodes, in
// passes linear in the size of the graph; then lets every node finish its
// links, children first.
void check_graph(std::vector<EnvPtr>& nodes, const References& r, std::uint64_t max_visits) {
  enum : std::uint8_t { NEW, OPEN, DONE };
  const std::size_t count = nodes.size();
  std::vector<std::uint8_t> state(count, NEW);
  std::vector<SVIT> post_order;
  post_order.reserve(count);
  struct Frame {
    SVIT node;
    std::size_t next;
  };
  // Every reference is followed, not only children: the MixExp of an EnvMix
  // is reached through its second reference.
  std::vector<Frame> stack{{0, r.first[0]}};
  state[0] = OPEN;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == r.first[top.node + 1]) {
      state[top.node] = DONE;
      post_order.push_back(top.node);
      stack.pop_back();
      continue;
    }
    const SVIT next = r.refs[top.next++];
    if (state[next] == OPEN) throw std::runtime_error("Serialized envelope references form a cycle.");
    if (state[next] == DONE) continue;
    state[next] = OPEN;
    stack.push_back({next, r.first[next]});
  }
  // The writer stores the nodes reached from the root and nothing else.
  if (post_order.size() != count) {
    throw std::runtime_error("Serialized envelope has a node that its root does not reach.");
  }

  // Paths from the root to each node, parents before children (reverse
  // post-order), along every reference: a walk that meets an EnvMix works on
  // its oscillation too.
  std::vector<std::uint64_t> paths(count, 0);
  paths[0] = 1;
  std::uint64_t visits = 0;
  for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
    const std::uint64_t n = paths[*it];
    visits += n;
    if (visits > max_visits) {
      throw std::runtime_error(
          "Serialized envelope reaches its shared parts along too many paths (more than " +
          std::to_string(max_visits) + " node visits).");
    }
    for (std::size_t k = r.first[*it]; k < r.first[*it + 1]; ++k) {
      auto& c = paths[r.refs[k]];
      c = std::min(c + n, max_visits + 1);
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
    if (pos != data.size()) throw std::runtime_error("Serialized envelope has bytes after its end.");
    check_graph(nodes, r, visit_limit(pos - in.sample_bytes()));
  } catch (...) {
    unlink(nodes);
    throw;
  }
  return nodes[0];
}

}  // namespace divu
