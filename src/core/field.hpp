#pragma once
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace divu {

// How a shape parameter is checked when the shape is made.
enum class Check : std::uint8_t {
  none,       // a flag: every value is valid
  finite,     // a finite number
  keyed,      // finite, and its key (value / quantum) fits 64 bits
  extent,     // a width or a length: keyed and not negative
  power,      // an integer power: not negative
  amplitude,  // a finite float32
};

// One constructor parameter of a shape: its name, the member that holds it,
// how it is checked, where it enters the cache key, what it means (with its
// unit) and a valid value. A shape lists its fields once, in the order of its
// constructor's arguments; its record, reader, copy, checks and cache key and
// its Python constructor, properties and params() all follow that list.
template <class C, class M>
struct Field {
  using Value = M;

  const char* name;
  M C::*member;
  const char* meaning;
  double example;
  Check check = Check::none;
  double quantum = 1.0;  // of the key and of the range check
  int key_slot = -1;     // position in the cache key; -1: not part of it

  constexpr Field finite() const { return with(Check::finite, quantum); }
  constexpr Field keyed(double q) const { return with(Check::keyed, q); }
  constexpr Field extent(double q) const { return with(Check::extent, q); }
  constexpr Field power() const { return with(Check::power, 1.0); }
  constexpr Field amplitude() const { return with(Check::amplitude, quantum); }
  // The parameter decides the unit samples: it enters the cache key at this
  // position (the order in which the cache lists a vector's features).
  constexpr Field key(int slot) const {
    Field f = *this;
    f.key_slot = slot;
    return f;
  }

 private:
  constexpr Field with(Check c, double q) const {
    Field f = *this;
    f.check = c;
    f.quantum = q;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(const char* name, M C::*member, const char* meaning, double example) {
  return Field<C, M>{name, member, meaning, example};
}

// Calls f(field) for each field of a list, in order.
template <class Fields, class F>
constexpr void for_each_field(const Fields& fields, F&& f) {
  std::apply([&](const auto&... each) { (f(each), ...); }, fields);
}

// The value types of a field list, as a tuple: the constructor's arguments.
template <class Fields>
struct FieldValues;
template <class... F>
struct FieldValues<std::tuple<F...>> {
  using type = std::tuple<typename F::Value...>;
};

}  // namespace divu
