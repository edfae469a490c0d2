// Memory floor of a pulse-train render, built and run by bench.py.
//
// The least work any renderer of a cached pulse train must do: zero-fill a
// complex64 output, then one accumulate pass that adds a cached shape times a
// precomputed complex scale at every placement (std::complex<float> product,
// the same expression and order as the module's own accumulate loop). No
// graph, no cache lookups, no allocations per placement.
//
// Usage: floor MODE N_OUT N_PLACE STRIDE LEN REPEATS CLOCK
//   MODE     warm  - one output buffer, touched before timing and reused;
//            fresh - new memory for every output (mmap with huge-page advice),
//                    its first touch timed with the fill.
//   N_OUT    samples in the output
//   N_PLACE  number of placements; placement i starts at sample i * STRIDE
//   LEN      samples in the cached shape
//   REPEATS  timed repeats; every time (seconds) is printed as one JSON line
//   CLOCK    cpu  - CPU time of this thread (kernel time of its page faults
//                   included), steady on a shared machine;
//            wall - elapsed time
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using c64 = std::complex<float>;

struct Job {
  std::size_t n_out = 0;
  std::size_t n_place = 0;
  std::size_t stride = 0;
  std::size_t len = 0;
  std::vector<c64> shape;
  std::vector<c64> scales;
  std::vector<std::size_t> offsets;
};

// Keeps the compiler from dropping the passes whose result nobody reads.
volatile float g_sink = 0.0f;

__attribute__((noinline)) void render(const Job& job, c64* out) {
  std::fill(out, out + job.n_out, c64(0.0f, 0.0f));
  const c64* shape = job.shape.data();
  const std::size_t len = job.len;
  for (std::size_t p = 0; p < job.n_place; ++p) {
    const c64 scale = job.scales[p];
    c64* o = out + job.offsets[p];
    for (std::size_t j = 0; j < len; ++j) o[j] = shape[j] * scale + o[j];
  }
}

float checksum(const Job& job, const c64* out) {
  float s = 0.0f;
  const std::size_t step = std::max<std::size_t>(1, job.n_out / 97);
  for (std::size_t i = 0; i < job.n_out; i += step) s += std::abs(out[i]);
  return s;
}

bool g_cpu_clock = true;

double now() {
  timespec ts{};
  clock_gettime(g_cpu_clock ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

c64* fresh_buffer(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(2);
  }
  madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<c64*>(p);
}

std::size_t parse(const char* text, const char* what) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "floor: bad %s '%s'\n", what, text);
    std::exit(2);
  }
  return static_cast<std::size_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: floor warm|fresh N_OUT N_PLACE STRIDE LEN REPEATS cpu|wall\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode != "warm" && mode != "fresh") {
    std::fprintf(stderr, "floor: mode must be warm or fresh\n");
    return 2;
  }
  Job job;
  job.n_out = parse(argv[2], "N_OUT");
  job.n_place = parse(argv[3], "N_PLACE");
  job.stride = parse(argv[4], "STRIDE");
  job.len = parse(argv[5], "LEN");
  const std::size_t repeats = std::max<std::size_t>(1, parse(argv[6], "REPEATS"));
  const std::string clock = argv[7];
  if (clock != "cpu" && clock != "wall") {
    std::fprintf(stderr, "floor: clock must be cpu or wall\n");
    return 2;
  }
  g_cpu_clock = clock == "cpu";
  if (job.n_place && (job.n_place - 1) * job.stride + job.len > job.n_out) {
    std::fprintf(stderr, "floor: placements do not fit the output\n");
    return 2;
  }

  // A DRAG-like cached shape and unit-modulus scales; the values only need to
  // be ordinary finite numbers.
  job.shape.resize(job.len);
  for (std::size_t j = 0; j < job.len; ++j) {
    const double x = (static_cast<double>(j) - 0.5 * static_cast<double>(job.len)) / 8.0;
    const double g = std::exp(-0.5 * x * x);
    job.shape[j] = c64(static_cast<float>(g), static_cast<float>(-0.5 * x * g));
  }
  job.scales.resize(job.n_place);
  job.offsets.resize(job.n_place);
  unsigned long long state = 0x9e3779b97f4a7c15ULL;
  for (std::size_t p = 0; p < job.n_place; ++p) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double phi = static_cast<double>(state >> 11) * (6.283185307179586 / 9007199254740992.0);
    job.scales[p] = c64(static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi)));
    job.offsets[p] = p * job.stride;
  }

  const std::size_t bytes = std::max<std::size_t>(1, job.n_out) * sizeof(c64);
  std::vector<double> times;
  times.reserve(repeats);
  float sum = 0.0f;
  if (mode == "warm") {
    std::vector<c64> out(std::max<std::size_t>(1, job.n_out));
    render(job, out.data());  // touch every page before timing
    for (std::size_t r = 0; r < repeats; ++r) {
      const double a = now();
      render(job, out.data());
      times.push_back(now() - a);
      sum += checksum(job, out.data());
    }
  } else {
    for (std::size_t r = 0; r < repeats; ++r) {
      const double a = now();
      c64* out = fresh_buffer(bytes);
      render(job, out);
      times.push_back(now() - a);
      sum += checksum(job, out);
      munmap(out, bytes);
    }
  }
  g_sink = sum;

  std::printf("{\"mode\": \"%s\", \"checksum\": %.6g, \"times\": [", mode.c_str(),
              static_cast<double>(sum));
  for (std::size_t r = 0; r < times.size(); ++r) std::printf("%s%.9g", r ? ", " : "", times[r]);
  std::printf("]}\n");
  return 0;
}
