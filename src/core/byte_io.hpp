#pragma once
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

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

// The two archives of a record's field list: a node kind writes and reads its
// record with one function, `template <class A> void fields(A& a)`, that
// names its fields in order: a(x)(y)(z). Flags are one byte, integers 32 bits.
class RecordWriter {
 public:
  explicit RecordWriter(std::string& out) : out_(out) {}

  // The number of references the writer emits after this record: a sum
  // writes it as its count, so that both agree while the sum grows.
  std::size_t references = 0;

  template <class T>
  RecordWriter& operator()(const T& value) {
    append_value(out_, value);
    return *this;
  }
  RecordWriter& operator()(const bool& flag) {
    append_value(out_, static_cast<std::uint8_t>(flag ? 1 : 0));
    return *this;
  }
  RecordWriter& operator()(const int& value) {
    append_value(out_, static_cast<std::int32_t>(value));
    return *this;
  }
  // A flag whose reader takes any non-zero byte for true.
  RecordWriter& loose_flag(const bool& flag) { return (*this)(flag); }
  // A sample count, then the samples' raw bytes.
  template <class T>
  RecordWriter& samples(const std::shared_ptr<std::vector<T>>& values) {
    (*this)(static_cast<std::uint64_t>(values->size()));
    out_.append(reinterpret_cast<const char*>(values->data()), values->size() * sizeof(T));
    return *this;
  }

 private:
  std::string& out_;
};

class RecordReader {
 public:
  RecordReader(const std::string& data, std::size_t& pos, std::uint64_t& claimed)
      : data_(data), pos_(pos), claimed_(claimed) {}

  template <class T>
  RecordReader& operator()(T& value) {
    value = deserialize_value<T>(data_, pos_);
    return *this;
  }
  // Written as 0 or 1; any other byte is corruption.
  RecordReader& operator()(bool& flag) {
    const auto b = deserialize_value<std::uint8_t>(data_, pos_);
    if (b > 1) throw std::runtime_error("Serialized envelope has an invalid flag byte.");
    flag = b == 1;
    return *this;
  }
  RecordReader& operator()(int& value) {
    value = deserialize_value<std::int32_t>(data_, pos_);
    return *this;
  }
  RecordReader& loose_flag(bool& flag) {
    flag = deserialize_value<std::uint8_t>(data_, pos_) != 0;
    return *this;
  }
  template <class T>
  RecordReader& samples(std::shared_ptr<std::vector<T>>& values) {
    const auto count = deserialize_value<std::uint64_t>(data_, pos_);
    // The count is checked against the bytes that follow before anything is sized.
    if (count > (data_.size() - pos_) / sizeof(T))
      throw std::runtime_error("Serialized envelope is truncated.");
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
    values = std::make_shared<std::vector<T>>(static_cast<std::size_t>(count));
    if (bytes) std::memcpy(values->data(), data_.data() + pos_, bytes);
    pos_ += bytes;
    sample_bytes_ += bytes;
    return *this;
  }
  // Child references claimed so far must fit in what is left of the input.
  void claim_references(std::uint64_t count) {
    const std::uint64_t room = (data_.size() - pos_) / sizeof(SVIT);
    if (count > room || claimed_ > room - count) {
      throw std::runtime_error("Serialized envelope is truncated.");
    }
    claimed_ += count;
  }
  // Bytes of sample data read so far (the rest of the input is structure).
  std::uint64_t sample_bytes() const { return sample_bytes_; }

 private:
  const std::string& data_;
  std::size_t& pos_;
  std::uint64_t& claimed_;
  std::uint64_t sample_bytes_ = 0;
};

}  // namespace divu
