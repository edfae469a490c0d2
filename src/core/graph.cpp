// The walks every node shares, written once with explicit stacks: spans,
// repr, deep copy and rebuilding maps. Each reads a node's child count once,
// when it enters the node: a sum growing meanwhile is seen as it was then.
#include "core/graph.hpp"
#include "core/sum_node.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace divu {

namespace {

const EnvPtr NO_CHILD;

// Post-order evaluation of a value over the graph unfolded as a tree. `known`
// gives a node's value without its children when it can; `combine` forms it
// from the values of all children.
template <class V, class Known, class Combine>
V fold(const AbstractEnvelope& root, Known&& known, Combine&& combine) {
  struct Frame {
    const AbstractEnvelope* node;
    std::size_t next;
    std::size_t count;
    std::size_t base;
  };
  std::vector<Frame> stack;
  std::vector<V> values;
  V v;
  if (known(root, v)) return v;
  stack.push_back({&root, 0, root.child_count(), 0});
  // A flat sum's values are its terms': room for them at once.
  values.reserve(stack.back().count);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.count) {
      const AbstractEnvelope* c = top.node->child(top.next++).get();
      if (known(*c, v)) {
        values.push_back(std::move(v));
      } else {
        stack.push_back({c, 0, c->child_count(), values.size()});
      }
      continue;
    }
    // combine may move the values of the children out.
    v = combine(*top.node, values.data() + top.base, values.size() - top.base);
    values.resize(top.base);
    stack.pop_back();
    if (stack.empty()) return v;
    values.push_back(std::move(v));
  }
  return v;
}

void require_terms(std::size_t n) {
  if (n == 0) throw std::runtime_error("An empty EnvSum has no start, end or samples.");
}

template <bool End>
double span_edge(const AbstractEnvelope& root) {
  return fold<double>(
      root,
      [](const AbstractEnvelope& node, double& out) {
        Span s;
        if (!node.quick_span(s)) return false;
        out = End ? s.end : s.start;
        return true;
      },
      [](const AbstractEnvelope& node, const double* v, std::size_t n) {
        if (node.sums_children()) {
          require_terms(n);
          double e = v[0];
          for (std::size_t i = 1; i < n; ++i) e = End ? std::max(e, v[i]) : std::min(e, v[i]);
          return e;
        }
        return node.child_time(v[0]);
      });
}

}  // namespace

double AbstractEnvelope::start() const { return span_edge<false>(*this); }
double AbstractEnvelope::end() const { return span_edge<true>(*this); }

bool AbstractEnvelope::is_complex() const {
  // Complex as soon as one node below is: the walk stops at the first.
  auto complex_here = [](const AbstractEnvelope& node, bool& known) {
    Span s;
    known = node.quick_span(s);
    if (known) return s.complex;
    known = node.complex_only();
    return known;
  };
  bool known;
  if (complex_here(*this, known)) return true;
  if (known) return false;
  struct Frame {
    const AbstractEnvelope* node;
    std::size_t next;
    std::size_t count;
  };
  std::vector<Frame> stack{{this, 0, child_count()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    const AbstractEnvelope* c = top.node->child(top.next++).get();
    if (complex_here(*c, known)) return true;
    if (!known) stack.push_back({c, 0, c->child_count()});
  }
  return false;
}

std::string AbstractEnvelope::to_string() const {
  if (is_primitive()) return label();
  std::string out;
  struct Frame {
    const AbstractEnvelope* node;
    std::size_t next;
    std::size_t count;
  };
  std::vector<Frame> stack;
  auto enter = [&](const AbstractEnvelope* node) {
    out += node->label();
    if (node->is_primitive()) return;
    out += '(';
    stack.push_back({node, 0, node->child_count()});
  };
  enter(this);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      out += ')';
      stack.pop_back();
      continue;
    }
    if (top.next) out += ", ";
    enter(top.node->child(top.next++).get());
  }
  return out;
}

namespace {

// A node of a copy, with the span it covers when that is known (not below an
// empty sum): the copy works spans out on its way up, so that a node that
// needs its child's span (a mix) does not walk the child's subtree again.
struct Copied {
  EnvPtr node;
  Span span;
  bool spanned;
};

// The span the children of `node` cover, as start() and end() would find it.
bool children_span(const AbstractEnvelope& node, const Copied* v, std::size_t n, Span& out) {
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!v[i].spanned) return false;
  }
  out = v[0].span;
  if (!node.sums_children()) return true;
  for (std::size_t i = 1; i < n; ++i) {
    out.start = std::min(out.start, v[i].span.start);
    out.end = std::max(out.end, v[i].span.end);
  }
  return true;
}

}  // namespace

EnvPtr AbstractEnvelope::copy() const {
  // Source primitive -> its copy: shared primitives stay shared in the copy.
  std::unordered_map<const AbstractEnvelope*, Copied> memo;
  return fold<Copied>(
             *this,
             [&](const AbstractEnvelope& node, Copied& out) {
               auto copy_primitive = [&](const AbstractEnvelope& p) -> const Copied& {
                 auto it = memo.find(&p);
                 if (it == memo.end()) {
                   Copied c{p.rebuild({}), {}, false};
                   c.spanned = c.node->known_span(c.span);
                   it = memo.emplace(&p, std::move(c)).first;
                 }
                 return it->second;
               };
               if (node.is_primitive()) {
                 out = copy_primitive(node);
                 return true;
               }
               EnvPtr whole =
                   node.copy_whole([&](const AbstractEnvelope& p) { return copy_primitive(p).node; });
               if (!whole) return false;
               out = {std::move(whole), {}, false};
               out.spanned = out.node->quick_span(out.span);
               return true;
             },
             [](const AbstractEnvelope& node, Copied* v, std::size_t n) {
               Span below{};
               const bool spanned = children_span(node, v, n, below);
               std::vector<EnvPtr> children;
               children.reserve(n);
               for (std::size_t i = 0; i < n; ++i) children.push_back(std::move(v[i].node));
               Copied c{spanned ? node.rebuild_spanned(std::move(children), below)
                                : node.rebuild(std::move(children)),
                        {},
                        false};
               if (c.node->known_span(c.span)) {
                 c.spanned = true;
               } else if (spanned) {
                 c.span = below;
                 if (!node.sums_children()) {
                   c.span.start = c.node->child_time(below.start);
                   c.span.end = c.node->child_time(below.end);
                 }
                 c.spanned = true;
               }
               return c;
             })
      .node;
}

EnvPtr map_through(const EnvPtr& root, const std::function<bool(const AbstractEnvelope&)>& reaches,
                   const std::function<EnvPtr(const EnvPtr&)>& leaf) {
  struct Frame {
    const EnvPtr* node;
    std::size_t next;
    std::size_t count;
    std::size_t base;
  };
  std::vector<Frame> stack;
  std::vector<EnvPtr> values;
  if (!reaches(*root)) return leaf(root);
  stack.push_back({&root, 0, root->child_count(), 0});
  while (true) {
    Frame& top = stack.back();
    const AbstractEnvelope& node = **top.node;
    if (top.next < top.count) {
      const EnvPtr& c = node.child(top.next++);
      if (reaches(*c)) {
        stack.push_back({&c, 0, c->child_count(), values.size()});
      } else {
        values.push_back(leaf(c));
      }
      continue;
    }
    EnvPtr v = node.rebuild(
        std::vector<EnvPtr>(values.begin() + static_cast<std::ptrdiff_t>(top.base), values.end()));
    values.resize(top.base);
    stack.pop_back();
    if (stack.empty()) return v;
    values.push_back(std::move(v));
  }
}

void for_each_term(const AbstractEnvelope& root, const std::function<void(const EnvPtr&)>& visit) {
  struct Frame {
    const AbstractEnvelope* sum;
    std::size_t next;
    std::size_t count;
  };
  std::vector<Frame> stack{{&root, 0, root.child_count()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.count) {
      stack.pop_back();
      continue;
    }
    const EnvPtr& term = top.sum->child(top.next++);
    if (term->sums_children()) {
      stack.push_back({term.get(), 0, term->child_count()});
    } else {
      visit(term);
    }
  }
}

// ---- defaults of the node interface

void require_envelope(const AbstractEnvelope* env, const char* where) {
  if (env == nullptr) {
    throw std::invalid_argument(std::string(where) + ": expected an envelope, got None.");
  }
}

const EnvPtr& AbstractEnvelope::child(std::size_t) const { return NO_CHILD; }

void AbstractEnvelope::set_reference(std::size_t, EnvPtr) {
  throw std::logic_error("This envelope has no references.");
}

void AbstractEnvelope::refuse_real() const {
  // A product names its class alone; other nodes their whole structure.
  const std::string what = is_factor() ? label() : to_string();
  throw std::runtime_error("COMPLEX " + what + " should not call real_time_func!");
}

bool AbstractEnvelope::quick_span(Span& out) const {
  return sums_children() ? as_sum(*this).span_now(out) : known_span(out);
}

bool AbstractEnvelope::children_unshared() const {
  return !sums_children() || as_sum(*this).terms_unshared();
}

EnvPtr AbstractEnvelope::copy_whole(const std::function<EnvPtr(const AbstractEnvelope&)>& primitive) const {
  return sums_children() ? as_sum(*this).copy_terms(primitive) : nullptr;
}

void AbstractEnvelope::finish(LazyArray<float>&, WaveCache&, double) const {}
void AbstractEnvelope::finish(LazyArray<std::complex<float>>&, WaveCache&, double) const {}

RealTimeResult AbstractEnvelope::leaf_real(WaveCache&, double) const {
  throw std::logic_error("This envelope has no samples of its own.");
}
ComplexTimeResult AbstractEnvelope::leaf_complex(WaveCache&, double) const {
  throw std::logic_error("This envelope has no samples of its own.");
}

bool AbstractEnvelope::place_leaf(PlaceState<float>&, WaveCache&, double) const { return false; }
bool AbstractEnvelope::place_leaf(PlaceState<std::complex<float>>&, WaveCache&, double) const {
  return false;
}
bool AbstractEnvelope::place_step(PlaceState<float>&, WaveCache&, double) const { return false; }
bool AbstractEnvelope::place_step(PlaceState<std::complex<float>>&, WaveCache&, double) const {
  return false;
}

}  // namespace divu
