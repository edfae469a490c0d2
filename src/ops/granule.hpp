#pragma once

namespace divu {

// Multiples of the granularity: a mask when it is a power of two (the usual
// case), a division otherwise.
class Granule {
 public:
  explicit Granule(long long g) : g_(g), mask_((g & (g - 1)) == 0 ? g - 1 : -1) {}
  // How far a lies past the multiple at or before it.
  long long rem(long long a) const {
    if (mask_ >= 0) return a & mask_;
    const long long r = a % g_;
    return r < 0 ? r + g_ : r;
  }
  // The least multiple at or after a non-negative a.
  long long up(long long a) const { return a + (rem(a) ? g_ - rem(a) : 0); }
  long long size() const { return g_; }

 private:
  long long g_;
  long long mask_;
};

}  // namespace divu
