// Cost of fresh oscillation tables (fill_phasors, fill_sweep_phasors) against
// the memory floor of writing the same bytes. `make bench` builds it (the target
// divu_bench_phasor_tables of the C++ test build) and runs it.
// Usage: divu_bench_phasor_tables [REPEATS]   (best of REPEATS runs of a few
// ms each)
#include <time.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/phasors.hpp"

namespace {

using c64 = std::complex<float>;
constexpr double TWO_PI = 6.283185307179586;

struct Case {
  const char* name;
  std::size_t n;
  double r, df;
};

// A sweep table: n elements on a grid r, element 0 at tau = -lead r - offset,
// a sweep over `span` elements (T = span r).
struct SweepCase {
  const char* name;
  std::size_t n;
  double lead, r, offset, f0, f1, span;
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

volatile float g_sink = 0;

// Best time per call of f over `repeats` runs of about 2 ms each.
template <class F>
double best_ns(F&& f, int repeats) {
  int calls = 1;
  for (;;) {
    const double t0 = now();
    for (int i = 0; i < calls; ++i) f();
    if (now() - t0 > 2e-3) break;
    calls *= 2;
  }
  double best = 1e300;
  for (int rep = 0; rep < repeats; ++rep) {
    const double t0 = now();
    for (int i = 0; i < calls; ++i) f();
    best = std::min(best, (now() - t0) / calls);
  }
  return best * 1e9;
}

// The floor: copying the bytes of n elements from a warm table.
double floor_ns(std::size_t n, int repeats) {
  std::vector<c64> out(n + 16);
  std::vector<c64> src(n + 16, c64(1, 0));
  return best_ns(
      [&] {
        std::memcpy(out.data(), src.data(), n * sizeof(c64));
        g_sink = g_sink + out[n / 2].real();
      },
      repeats);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 200;
  const Case cases[] = {
      {"25MHz_readout P=80", 8242, 0.5, 0.025},
      {"P=20", 8242, 0.5, 0.1},
      {"P=40", 8242, 0.5, 0.05},
      {"P=1000", 8242, 0.5, 0.002},
      {"P=1024", 8242, 1.0, 1.0 / 1024},
      {"P=2048", 8242, 0.5, 1.0 / 1024},
      {"3_of_8", 8242, 0.5, 0.75},
      {"P=80 long", 100000, 0.5, 0.025},
      {"non_periodic", 8242, 0.5, 0.0371},
      {"short_drag", 60, 0.5, 0.013},
      {"short_drag_40", 40, 0.5, 0.013},
      {"short_drag_16", 16, 0.5, 0.013},
      {"short_periodic", 60, 0.5, 0.025},
  };
  // Chirps: the sweep over the whole table, from a sub-grid offset, with a
  // lead before it, over part of the table (the end frequency after it),
  // downward and through zero, of one frequency, and very short or long.
  const SweepCase sweep_cases[] = {
      {"sweep", 8242, 0, 0.5, 0.0, 0.01, 0.05, 8242},
      {"sweep long", 100000, 0, 0.5, 0.0, 0.01, 0.05, 100000},
      {"sweep offset", 8242, 0, 0.5, 0.137, 0.01, 0.05, 8242},
      {"sweep lead", 8242, 300, 0.5, 0.21, 0.01, 0.05, 7000},
      {"sweep part", 8242, 100, 0.5, 0.0, 0.01, 0.05, 3000},
      {"sweep down", 8242, 0, 0.5, 0.3, 0.05, -0.03, 8242},
      {"sweep flat", 8242, 7, 0.5, 0.1, 0.037, 0.037, 8242},
      {"sweep short T", 8242, 4000, 0.5, 0.0, 0.01, 0.05, 3},
      {"sweep long T", 8242, 0, 0.5, 0.0, 0.01, 0.05, 1e7},
      {"sweep short", 200, 0, 0.5, 0.0, 0.01, 0.05, 200},
  };
  std::printf("%-20s %8s %12s %10s %12s %8s\n", "case", "n", "ns/table", "ns/elem", "floor ns", "ratio");
  for (const Case& c : cases) {
    std::vector<c64> out(c.n + 16);
    const double w = -TWO_PI * c.df;
    const double t = best_ns(
        [&] {
          divu::fill_phasors(out.data(), c.n, c.r, w);
          g_sink = g_sink + out[c.n / 2].real();
        },
        repeats);
    const double floor = floor_ns(c.n, repeats);
    std::printf("%-20s %8zu %12.1f %10.3f %12.1f %8.2f\n", c.name, c.n, t, t / static_cast<double>(c.n),
                floor, t / floor);
  }
  for (const SweepCase& c : sweep_cases) {
    std::vector<c64> out(c.n + 16);
    const divu::Sweep s = divu::Sweep::of(c.lead, c.r, c.offset, c.f0, c.f1, c.span * c.r);
    const double t = best_ns(
        [&] {
          divu::fill_sweep_phasors(out.data(), c.n, s);
          g_sink = g_sink + out[c.n / 2].real();
        },
        repeats);
    const double floor = floor_ns(c.n, repeats);
    std::printf("%-20s %8zu %12.1f %10.3f %12.1f %8.2f\n", c.name, c.n, t, t / static_cast<double>(c.n),
                floor, t / floor);
  }
  return 0;
}
