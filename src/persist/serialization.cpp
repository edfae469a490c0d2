#include "persist/serialization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix.hpp"
#include "shapes/custom.hpp"
#include "shapes/drag.hpp"
#include "shapes/flattop.hpp"
#include "shapes/gaussian.hpp"
#include "shapes/gaussian_x_power.hpp"
#include "shapes/power_sine_cosine.hpp"
#include "shapes/rect.hpp"
#include "shapes/ripple_rect.hpp"
#include "shapes/triangle.hpp"

namespace divu {

namespace {

// The child pointers of a composite, in reference order (empty for primitives).
std::vector<EnvPtr*> child_slots(AbstractEnvelope& node) {
  switch (node.kind) {
    case KIND_ENV_MIX: {
      auto& m = static_cast<EnvMix&>(node);
      // mix_exp is held as a MixExp; it has no children, so only env is walked.
      return {&m.env};
    }
    case KIND_ENV_SHIFT:
      return {&static_cast<EnvShift&>(node).env};
    case KIND_ENV_PROD:
      if (has_complex_factor(node)) return {&static_cast<ComplexEnvProd&>(node).env};
      return {&static_cast<RealEnvProd&>(node).env};
    case KIND_ENV_SUM: {
      std::vector<EnvPtr*> out;
      for (auto& e : static_cast<EnvSum&>(node).envs) out.push_back(&e);
      return out;
    }
    default:
      return {};
  }
}

}  // namespace

void serialization_helper(const AbstractEnvelope* root, NodeTable& table, IndexMap& index) {
  // Iterative pre-order walk: the numbering is that of a recursive depth-first
  // walk, without recursing once per level.
  struct Frame {
    std::vector<const AbstractEnvelope*> children;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto visit = [&](const AbstractEnvelope* node) {
    if (index.count(node)) return;
    index.emplace(node, static_cast<SVIT>(table.size()));
    table.push_back(node->serialization_state());
    stack.push_back({table.back().second, 0});
  };
  visit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const AbstractEnvelope* child = top.children[top.next++];
    visit(child);
  }
}

std::shared_ptr<std::string> serialization(const EnvPtr& root) {
  require_envelope(root, "serialization");
  NodeTable table;
  IndexMap index;
  serialization_helper(root.get(), table, index);
  if (table.size() >= static_cast<std::size_t>(UINT32_MAX)) {
    throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
  }
  auto out = std::make_shared<std::string>();
  std::size_t size = sizeof(std::uint64_t);
  for (const auto& [record, children] : table) size += record.size() + 4 * children.size();
  out->reserve(size);
  append_value(*out, static_cast<std::uint64_t>(table.size()));
  for (const auto& entry : table) out->append(entry.first);
  for (const auto& entry : table) {
    for (const AbstractEnvelope* child : entry.second) append_value(*out, index.at(child));
  }
  return out;
}

EnvPtr node_reference(const std::string& data, std::size_t& pos, std::vector<EnvPtr>& nodes) {
  const SVIT j = deserialize_value<SVIT>(data, pos);
  if (j >= nodes.size()) throw std::runtime_error("Serialized envelope references a missing node.");
  return nodes[j];
}

namespace {

template <class T>
T read(const std::string& data, std::size_t& pos) {
  return deserialize_value<T>(data, pos);
}

// `fall` and `dynamical` are written as 0 or 1; any other byte is corruption.
bool read_bool(const std::string& data, std::size_t& pos) {
  const auto b = read<std::uint8_t>(data, pos);
  if (b > 1) throw std::runtime_error("Serialized envelope has an invalid flag byte.");
  return b == 1;
}

// Child references claimed so far must fit in what is left of the input.
void claim_references(std::uint64_t& claimed, std::uint64_t count, const std::string& data,
                      std::size_t pos) {
  const std::uint64_t room = (data.size() - pos) / sizeof(SVIT);
  if (count > room || claimed > room - count) {
    throw std::runtime_error("Serialized envelope is truncated.");
  }
  claimed += count;
}

EnvPtr read_node(const std::string& data, std::size_t& pos, std::uint64_t& claimed) {
  const auto kind = read<std::uint8_t>(data, pos);
  switch (kind) {
    case KIND_GAUSSIAN: {
      auto t0 = read<double>(data, pos);
      auto w = read<double>(data, pos);
      auto amp = read<float>(data, pos);
      return std::make_shared<Gaussian>(t0, w, amp);
    }
    case KIND_GAUSSIAN_DRAG:
    case KIND_COSINE_DRAG: {
      auto t0 = read<double>(data, pos);
      auto w = read<double>(data, pos);
      auto amp = read<float>(data, pos);
      auto coef = read<double>(data, pos);
      auto df = read<double>(data, pos);
      auto phase = read<double>(data, pos);
      if (kind == KIND_GAUSSIAN_DRAG) return std::make_shared<GaussianDRAG>(t0, w, amp, coef, df, phase);
      return std::make_shared<CosineDRAG>(t0, w, amp, coef, df, phase);
    }
    case KIND_TRIANGLE: {
      auto t0 = read<double>(data, pos);
      auto tlen = read<double>(data, pos);
      auto amp = read<float>(data, pos);
      auto fall = read_bool(data, pos);
      return std::make_shared<Triangle>(t0, tlen, amp, fall);
    }
    case KIND_RECT: {
      auto t0 = read<double>(data, pos);
      auto tlen = read<double>(data, pos);
      auto amp = read<float>(data, pos);
      return std::make_shared<Rect>(t0, tlen, amp);
    }
    case KIND_FLATTOP: {
      auto t0 = read<double>(data, pos);
      auto tlen = read<double>(data, pos);
      auto w_left = read<double>(data, pos);
      auto w_right = read<double>(data, pos);
      auto amp = read<float>(data, pos);
      return std::make_shared<Flattop>(t0, tlen, w_left, w_right, amp);
    }
    case KIND_RIPPLE_RECT:
      return RippleRect::deserialize(data, pos);
    case KIND_POWER_SINE_COSINE:
      return PowerSineCosine::deserialize(data, pos);
    case KIND_GAUSSIAN_X_POWER: {
      auto t0 = read<double>(data, pos);
      auto w = read<double>(data, pos);
      auto amp = read<float>(data, pos);
      auto m = read<std::int32_t>(data, pos);
      return std::make_shared<GaussianXPower>(t0, w, amp, m);
    }
    case KIND_CUSTOM:
      return Custom::deserialize(data, pos);
    case KIND_MIX_EXP: {
      auto start = read<double>(data, pos);
      auto end = read<double>(data, pos);
      auto df = read<double>(data, pos);
      auto phase = read<double>(data, pos);
      auto dynamical = read_bool(data, pos);
      return std::make_shared<MixExp>(start, end, df, phase, dynamical);
    }
    case KIND_ENV_MIX:
      claim_references(claimed, 2, data, pos);
      return std::make_shared<EnvMix>();
    case KIND_ENV_SHIFT: {
      auto shift = read<double>(data, pos);
      claim_references(claimed, 1, data, pos);
      return std::make_shared<EnvShift>(shift);
    }
    case KIND_ENV_PROD: {
      const bool complex_factor = read<std::uint8_t>(data, pos) != 0;
      EnvPtr prod;
      if (complex_factor) {
        prod = std::make_shared<ComplexEnvProd>(read<std::complex<float>>(data, pos));
      } else {
        prod = std::make_shared<RealEnvProd>(read<float>(data, pos));
      }
      claim_references(claimed, 1, data, pos);
      return prod;
    }
    case KIND_ENV_SUM: {
      const auto count = read<std::uint64_t>(data, pos);
      claim_references(claimed, count, data, pos);
      auto sum = std::make_shared<EnvSum>();
      sum->envs.resize(static_cast<std::size_t>(count));
      return sum;
    }
    default:
      throw std::runtime_error("Unknown envelope type.");
  }
}

// Drops every child link, so that nodes referring to each other in a cycle
// are released with the node table.
void unlink(std::vector<EnvPtr>& nodes) {
  for (auto& node : nodes) {
    if (!node) continue;
    for (EnvPtr* slot : child_slots(*node)) slot->reset();
    if (node->kind == KIND_ENV_MIX) static_cast<EnvMix&>(*node).mix_exp.reset();
  }
}

// Most node visits one walk of a read graph may need. Sums read back may list
// shared composites, and a few hundred bytes of nested sums that each list the
// next one twice would unfold into an exponential number of paths; graphs the
// operators build unfold into at most (sum members) x (chain depth) visits.
constexpr std::uint64_t MAX_UNFOLDED_VISITS = 100000000;

// Refuses references that make a node its own descendant, sets every node's
// depth, and refuses graphs whose walks would visit too many nodes, in passes
// linear in the size of the graph.
void check_graph(std::vector<EnvPtr>& nodes) {
  enum : std::uint8_t { NEW, OPEN, DONE };
  std::unordered_map<const AbstractEnvelope*, std::uint8_t> state;
  state.reserve(nodes.size());
  std::vector<AbstractEnvelope*> post_order;
  post_order.reserve(nodes.size());
  struct Frame {
    AbstractEnvelope* node;
    std::vector<EnvPtr*> children;
    std::size_t next;
  };
  for (auto& root : nodes) {
    if (state[root.get()] == DONE) continue;
    std::vector<Frame> stack;
    state[root.get()] = OPEN;
    stack.push_back({root.get(), child_slots(*root), 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.children.size()) {
        unsigned d = is_primitive_kind(top.node->kind) ? 0 : 1;
        for (EnvPtr* c : top.children) d = std::max(d, (*c)->depth + 1);
        check_graph_depth(d);
        top.node->depth = d;
        state[top.node] = DONE;
        post_order.push_back(top.node);
        stack.pop_back();
        continue;
      }
      AbstractEnvelope* child = top.children[top.next++]->get();
      auto& s = state[child];
      if (s == OPEN) throw std::runtime_error("Serialized envelope references form a cycle.");
      if (s == DONE) continue;
      s = OPEN;
      stack.push_back({child, child_slots(*child), 0});
    }
  }

  // Paths from the root to each node, parents before children (reverse post-order).
  std::unordered_map<const AbstractEnvelope*, std::uint64_t> paths;
  paths.reserve(nodes.size());
  paths[nodes[0].get()] = 1;
  std::uint64_t visits = 0;
  for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
    auto found = paths.find(*it);
    if (found == paths.end()) continue;
    const std::uint64_t count = found->second;
    visits += count;
    if (visits > MAX_UNFOLDED_VISITS) {
      throw std::runtime_error(
          "Serialized envelope reaches its shared parts along too many paths (more than " +
          std::to_string(MAX_UNFOLDED_VISITS) + " node visits).");
    }
    for (EnvPtr* child : child_slots(**it)) {
      auto& c = paths[child->get()];
      c = std::min(c + count, MAX_UNFOLDED_VISITS + 1);
    }
  }
}

// Refuses an EnvMix whose oscillation spans another interval than its
// envelope (mix() freezes the one from the other), which would render the
// phasors off their samples and make a copy differ from the original. The
// spans are computed once per node, children first (the graph is checked
// acyclic), the same way start() and end() compute them.
void check_mix_spans(std::vector<EnvPtr>& nodes) {
  struct Span {
    double start;
    double end;
    bool known;  // false below an empty sum: start() would throw
  };
  std::unordered_map<const AbstractEnvelope*, Span> spans;
  spans.reserve(nodes.size());
  struct Frame {
    AbstractEnvelope* node;
    std::vector<EnvPtr*> children;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto span_of = [&](const EnvPtr& child) { return spans.at(child.get()); };
  // Equal within a few ulps of the largest magnitude involved; a time that is
  // not finite matches only itself.
  auto same = [](double a, double b, double scale) {
    if (a == b) return true;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    return std::fabs(a - b) <= 8 * std::numeric_limits<double>::epsilon() * scale;
  };
  for (auto& root : nodes) {
    if (spans.count(root.get())) continue;
    stack.push_back({root.get(), child_slots(*root), 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.children.size()) {
        AbstractEnvelope* child = top.children[top.next++]->get();
        if (!spans.count(child)) stack.push_back({child, child_slots(*child), 0});
        continue;
      }
      AbstractEnvelope* node = top.node;
      const auto& children = top.children;
      Span span{0, 0, false};
      switch (node->kind) {
        case KIND_ENV_SHIFT: {
          const Span c = span_of(static_cast<EnvShift&>(*node).env);
          const double shift = static_cast<EnvShift&>(*node).shift;
          span = {c.start + shift, c.end + shift, c.known};
          break;
        }
        case KIND_ENV_PROD:
        case KIND_ENV_MIX:
          span = span_of(*children[0]);
          break;
        case KIND_ENV_SUM: {
          const auto& terms = static_cast<EnvSum&>(*node).envs;
          if (terms.empty()) break;
          span = span_of(terms[0]);
          for (std::size_t i = 1; i < terms.size() && span.known; ++i) {
            const Span c = span_of(terms[i]);
            span = {std::min(span.start, c.start), std::max(span.end, c.end), c.known};
          }
          break;
        }
        default: {
          const auto& shape = static_cast<Envelope&>(*node);
          span = {shape.start_time, shape.end_time, true};
        }
      }
      if (node->kind == KIND_ENV_MIX) {
        const MixExp& osc = *static_cast<EnvMix&>(*node).mix_exp;
        const double scale = std::max({std::fabs(span.start), std::fabs(span.end),
                                       std::fabs(osc.start_time), std::fabs(osc.end_time)});
        if (!span.known || !same(span.start, osc.start_time, scale) || !same(span.end, osc.end_time, scale)) {
          throw std::runtime_error("Serialized EnvMix span does not match its envelope.");
        }
      }
      spans.emplace(node, span);
      stack.pop_back();
    }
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
  try {
    for (auto& node : nodes) node = read_node(data, pos, claimed);
  } catch (const std::invalid_argument& e) {
    // The constructors refuse parameters no envelope can have: damaged bytes.
    throw std::runtime_error(std::string("Serialized envelope has an invalid parameter: ") + e.what());
  }
  try {
    for (auto& node : nodes) node->set_deserialized_env_ptr(data, pos, nodes);
    check_graph(nodes);
    check_mix_spans(nodes);
  } catch (...) {
    unlink(nodes);
    throw;
  }
  return nodes[0];
}

}  // namespace divu
