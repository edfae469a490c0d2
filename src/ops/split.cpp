#include "ops/split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "composite/env_sum.hpp"
#include "composite/operators.hpp"
#include "shapes/rect.hpp"

namespace divu {

namespace {

// The windows of a split, indexed for the two questions asked of every
// member span [cs, ce]: whether a window edge lies strictly inside it, and
// which windows hold it (start <= cs and ce <= end). Comparisons with NaN are
// false: a NaN bound is no edge, and a window with one holds nothing.
class WindowIndex {
 public:
  WindowIndex(const std::vector<double>& starts, const std::vector<double>& ends) {
    edges_.reserve(starts.size() + ends.size());
    for (double v : starts) {
      if (!std::isnan(v)) edges_.push_back(v);
    }
    for (double v : ends) {
      if (!std::isnan(v)) edges_.push_back(v);
    }
    std::sort(edges_.begin(), edges_.end());

    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (!std::isnan(starts[i]) && !std::isnan(ends[i])) order_.push_back(i);
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
    sorted_starts_.reserve(order_.size());
    for (std::size_t i : order_) sorted_starts_.push_back(starts[i]);
    // A tree of the largest end over runs of windows sorted by start.
    leaves_ = 1;
    while (leaves_ < order_.size()) leaves_ *= 2;
    max_end_.assign(2 * leaves_, -std::numeric_limits<double>::infinity());
    for (std::size_t k = 0; k < order_.size(); ++k) max_end_[leaves_ + k] = ends[order_[k]];
    for (std::size_t node = leaves_ - 1; node >= 1; --node) {
      max_end_[node] = std::max(max_end_[2 * node], max_end_[2 * node + 1]);
    }
  }

  bool cuts(double cs, double ce) const {
    if (std::isnan(cs) || std::isnan(ce)) return false;
    const auto next = std::upper_bound(edges_.begin(), edges_.end(), cs);
    return next != edges_.end() && *next < ce;
  }

  // The windows holding [cs, ce], in window order.
  void holding(double cs, double ce, std::vector<std::size_t>& out) const {
    out.clear();
    if (std::isnan(cs) || std::isnan(ce)) return;
    // Windows that start at or before cs are a prefix of the sorted ones.
    const std::size_t prefix = static_cast<std::size_t>(
        std::upper_bound(sorted_starts_.begin(), sorted_starts_.end(), cs) - sorted_starts_.begin());
    if (prefix == 0) return;
    struct Range {
      std::size_t node, lo, hi;
    };
    std::vector<Range> stack{{1, 0, leaves_}};
    while (!stack.empty()) {
      const Range r = stack.back();
      stack.pop_back();
      if (r.lo >= prefix || !(max_end_[r.node] >= ce)) continue;
      if (r.node >= leaves_) {
        out.push_back(order_[r.lo]);
        continue;
      }
      const std::size_t mid = (r.lo + r.hi) / 2;
      stack.push_back({2 * r.node + 1, mid, r.hi});
      stack.push_back({2 * r.node, r.lo, mid});
    }
    std::sort(out.begin(), out.end());
  }

 private:
  std::vector<double> edges_;
  std::vector<std::size_t> order_;
  std::vector<double> sorted_starts_;
  std::size_t leaves_ = 1;
  std::vector<double> max_end_;
};

}  // namespace

std::shared_ptr<std::vector<EnvPtr>> split(const EnvPtr& env, const std::vector<double>& starts,
                                           const std::vector<double>& ends) {
  require_envelope(env, "split");
  const std::size_t n = starts.size();
  if (ends.size() != n) throw std::runtime_error("starts and ends must have the same size.");
  auto result = std::make_shared<std::vector<EnvPtr>>(n);

  if (n == 1) {
    if (starts[0] > env->start() || env->end() > ends[0]) {
      throw std::runtime_error("Block can not cover the envelope!");
    }
    (*result)[0] = env;
    return result;
  }

  std::vector<SumBuilder> blocks(n);

  // Each member is checked against the windows in logarithmic time; the
  // outcome is that of testing every window in turn: a member cut by any
  // window edge is an error, one held by no window too, and every window that
  // holds a member receives it, members in their order.
  const WindowIndex windows(starts, ends);
  std::vector<std::size_t> holders;
  auto place = [&](const EnvPtr& member) {
    const double cs = member->start();
    const double ce = member->end();
    if (windows.cuts(cs, ce)) {
      throw std::runtime_error("Block can not cover the envelope! Block edge falls in env duration.");
    }
    windows.holding(cs, ce, holders);
    if (holders.empty()) throw std::runtime_error("There is env not in any block!");
    for (std::size_t i : holders) blocks[i].append(member);
  };
  if (env->sums_children()) {
    const std::size_t count = env->child_count();
    for (std::size_t i = 0; i < count; ++i) place(env->child(i));
  } else {
    place(env);
  }

  const bool complex = env->is_complex();
  for (std::size_t i = 0; i < n; ++i) {
    if (blocks[i].size() == 0) {
      // The placeholder sits at the window's start, which must be a time.
      if (!std::isfinite(starts[i])) throw std::runtime_error("Window start is not finite.");
      blocks[i].append(std::make_shared<Rect>(starts[i], 0.0, 0.0f));
    }
    EnvPtr block = blocks[i].build();
    if (complex && !block->is_complex()) block = scale(block, std::complex<float>(1.0f, 0.0f));
    (*result)[i] = block;
  }
  return result;
}

}  // namespace divu
