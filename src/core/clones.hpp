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
#define DIVU_WIDE_CLONES DIVU_TARGET_CLONES("avx512f", "avx2", "default")
