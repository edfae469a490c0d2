#pragma once
#include <complex>
#include <cstddef>

namespace divu {

// o[0, n) = v: a flat top, most of a long pulse's samples, written with the
// widest stores the machine has from a 64-byte boundary on (a wide store
// across two cache lines costs two), complex samples as 64-bit patterns (the
// compiler would store a complex value part by part).
void fill_run(float* o, std::size_t n, float v);
void fill_run(std::complex<float>* o, std::size_t n, std::complex<float> v);

}  // namespace divu
