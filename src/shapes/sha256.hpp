#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace divu {

// SHA-256 as FIPS 180-4 defines it; used to identify sampled waveforms.
class SHA256 {
 public:
  SHA256();
  void update(const unsigned char* data, std::size_t length);
  void update(const void* data, std::size_t length) {
    update(static_cast<const unsigned char*>(data), length);
  }
  // Writes the 32-byte digest; the object is spent afterwards.
  void final(unsigned char digest[32]);

  static std::string toHex(const unsigned char* digest);

 private:
  void transform();

  static const std::uint32_t k_[64];
  std::uint32_t state_[8];
  unsigned char block_[64];
  std::size_t block_len_;
  std::uint64_t bit_len_;
};

}  // namespace divu
