#pragma once
#include <complex>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace divu {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the serialized form stores raw little-endian values");

// Node numbers in the serialized form.
using SVIT = std::uint32_t;

// Appends the raw bytes of a value.
template <class T>
void append_value(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "raw values only");
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Reads the raw bytes of a value at pos and moves pos past them; input that
// ends early is refused, never read past.
template <class T>
T deserialize_value(const std::string& data, std::size_t& pos) {
  static_assert(std::is_trivially_copyable<T>::value, "raw values only");
  if (pos > data.size() || data.size() - pos < sizeof(T)) {
    throw std::runtime_error("Serialized envelope is truncated.");
  }
  T value;
  std::memcpy(&value, data.data() + pos, sizeof(T));
  pos += sizeof(T);
  return value;
}

// Record builder: kind byte, then fields in order.
class RecordWriter {
 public:
  explicit RecordWriter(std::uint8_t kind) { append_value(bytes_, kind); }
  template <class T>
  RecordWriter& put(const T& value) {
    append_value(bytes_, value);
    return *this;
  }
  RecordWriter& put_flag(bool flag) { return put(static_cast<std::uint8_t>(flag ? 1 : 0)); }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace divu
