// Nanoseconds per call of the complex sample loops (core/kernels.cpp), for a
// warm readout: a cached real shape as complex samples (zero imaginary parts)
// times a scale and unit-phasor tables. `make bench` builds it (the target
// divu_bench_kernels of the C++ test build) and runs it:
//
//   divu_bench_kernels [MISALIGN_BYTES [REPEATS [OUT_MISALIGN_BYTES]]]
//
// MISALIGN_BYTES (default 16, what the allocator usually gives) is how far
// the inputs start past a 64-byte boundary, OUT_MISALIGN_BYTES the output
// (default the same). Each figure is the best of REPEATS timed batches
// (default 400), so that a busy shared machine shows its quiet moments.
//
// The rows: eval0, eval1, eval2 are eval_samples with no, one and two
// factors; write1 is write_samples with one factor, fused0 and fused1 are
// write_finite_scaled without and with the factor (both adding into the
// first half of the output); floor is a plain pass over the memory of eval1
// (two arrays read, one written), and "x floor" divides by it.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/kernels.hpp"

namespace {

using divu::c64;

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// n complex numbers starting `misalign` bytes past a 64-byte boundary.
struct Array {
  std::vector<unsigned char> bytes;
  c64* data;
  Array(std::size_t n, std::size_t misalign) : bytes(n * sizeof(c64) + 64 + misalign) {
    auto p = reinterpret_cast<std::uintptr_t>(bytes.data());
    p = (p + 63) / 64 * 64 + misalign;
    data = reinterpret_cast<c64*>(p);
  }
};

// The least a pass over that memory costs: one addition per float, in the
// widest vectors the machine has.
__attribute__((target_clones("avx512f", "avx2", "default"))) void floor_pass(float* __restrict out,
                                                                             const float* __restrict x,
                                                                             const float* __restrict f,
                                                                             std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) out[j] = x[j] + f[j];
}

// Each call through std::function, as a caller in another unit would make it:
// inlined here, GCC rebuilds the complex scale before every call with two
// 4-byte stores and an 8-byte load, a stalled store forwarding that callers
// holding a scale in memory do not pay.
double best_ns(const std::function<void()>& call, std::size_t n, std::size_t repeats) {
  // Batches of about 20 µs of work, so that the clock's cost does not show.
  const std::size_t inner = std::max<std::size_t>(1, 20000 / (n / 4 + 20));
  for (std::size_t k = 0; k < inner * 4; ++k) call();
  double best = 1e30;
  for (std::size_t r = 0; r < repeats; ++r) {
    const double t0 = now();
    for (std::size_t k = 0; k < inner; ++k) call();
    best = std::min(best, (now() - t0) / static_cast<double>(inner));
  }
  return best * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t misalign = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::size_t repeats = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400;
  const std::size_t out_misalign = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : misalign;
  if (misalign % sizeof(float) != 0 || misalign >= 64 || out_misalign % sizeof(float) != 0 ||
      out_misalign >= 64) {
    std::fprintf(stderr, "kernels: the misalignments must be multiples of 4 below 64\n");
    return 2;
  }
  std::printf("inputs %zu, output %zu bytes past a 64-byte boundary, best of %zu batches\n", misalign,
              out_misalign, repeats);
  std::printf("%-9s %8s %12s %10s %9s\n", "loop", "n", "ns/call", "ns/sample", "x floor");
  const c64 scale(0.8f, 0.3f);
  for (const std::size_t n : {std::size_t{64}, std::size_t{512}, std::size_t{8242}, std::size_t{100000}}) {
    Array base(n, misalign), table(n, misalign), table2(n, misalign), out(n, out_misalign);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = (static_cast<double>(i) - n / 2.0) / (n / 6.0 + 1.0);
      base.data[i] = c64(static_cast<float>(std::exp(-t * t)), 0.0f);
      table.data[i] = std::polar(1.0f, 0.157f * static_cast<float>(i));
      table2.data[i] = std::polar(1.0f, -0.031f * static_cast<float>(i));
    }
    const c64* one[] = {table.data};
    const c64* two[] = {table.data, table2.data};
    const std::size_t added = n / 2;
    double floor = 0;
    auto row = [&](const char* name, const std::function<void()>& call) {
      // The write loops add into out: each row starts from zeros, so that no
      // value grows far.
      std::fill(out.data, out.data + n, c64(0.0f, 0.0f));
      const double ns = best_ns(call, n, repeats);
      if (floor == 0) floor = ns;
      std::printf("%-9s %8zu %12.1f %10.4f %9.2f\n", name, n, ns, ns / static_cast<double>(n), ns / floor);
    };
    row("floor", [&] {
      floor_pass(reinterpret_cast<float*>(out.data), reinterpret_cast<const float*>(base.data),
                 reinterpret_cast<const float*>(table.data), 2 * n);
    });
    row("eval1", [&] { divu::eval_samples(out.data, base.data, n, scale, one, 1); });
    row("eval0", [&] { divu::eval_samples(out.data, base.data, n, scale, nullptr, 0); });
    row("eval2", [&] { divu::eval_samples(out.data, base.data, n, scale, two, 2); });
    row("write1", [&] { divu::write_samples(out.data, base.data, n, added, scale, one, 1); });
    row("fused1", [&] { divu::write_finite_scaled(out.data, base.data, n, added, scale, table.data); });
    row("fused0", [&] { divu::write_finite_scaled(out.data, base.data, n, added, scale); });
  }
  return 0;
}
