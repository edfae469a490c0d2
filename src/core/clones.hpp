#pragma once

// Sample loops compiled once per instruction set and picked at load time.
// Off where the sanitizers instrument the code and for compilers without
// target_clones; a loop then has one plain version.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define DIVU_HAS_CLONES 1
#define DIVU_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define DIVU_HAS_CLONES 0
#define DIVU_TARGET_CLONES(...)
#endif

// The usual set: AVX2 and the baseline.
#define DIVU_CLONES DIVU_TARGET_CLONES("avx2", "default")

// Loops of 64-byte vectors (eight doubles), which AVX-512 holds in one
// register: AVX-512 too.
// DIVU_WITHOUT_AVX512 leaves the AVX-512 versions out: a test build then runs
// the AVX2 ones on a machine that has both.
#if defined(DIVU_WITHOUT_AVX512)
#define DIVU_WIDE_CLONES DIVU_TARGET_CLONES("avx2", "default")
#define DIVU_AVX512_VERSION(...)
#else
#define DIVU_WIDE_CLONES DIVU_TARGET_CLONES("avx512f", "avx2", "default")
#define DIVU_AVX512_VERSION(...) __VA_ARGS__
#endif

// The same sets for a loop of approximations that may fuse multiply-adds
// (see multiply_add.hpp): name##_body<true> where the set has the fused
// operation, name##_body<false> elsewhere. The body must be always_inline,
// so that the fused operations compile inside these versions. The fused
// versions lie in a section of their own, so that a check of the built
// module can tell them from code that must not fuse, stripped or not.
#if DIVU_HAS_CLONES
#define DIVU_FUSED_VERSIONS(ret, name, params, args)                                                         \
  DIVU_AVX512_VERSION([[gnu::target("avx512f,fma"), gnu::section("divu_fused")]] ret name params {           \
    return name##_body<true> args;                                                                           \
  })                                                                                                         \
  [[gnu::target("avx2,fma"), gnu::section("divu_fused")]] ret name params { return name##_body<true> args; } \
  [[gnu::target("default")]] ret name params { return name##_body<false> args; }
#else
#define DIVU_FUSED_VERSIONS(ret, name, params, args) \
  ret name params { return name##_body<false> args; }
#endif
