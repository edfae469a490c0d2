#pragma once
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/envelope.hpp"
#include "core/field.hpp"
#include "core/validate.hpp"

namespace divu {

// What every primitive shape derives from its field list. A shape S declares
//   static constexpr EnvKind KIND;                 its kind byte
//   static constexpr const char* NAME, *DOC, *INIT_DOC;
//   static constexpr auto fields();                its parameters, in the
//                                                  order of its constructor
// and calls check_fields() in its constructor once its members are set. Its
// record, its reader entry, its copy, its checks and its cache key follow from
// the list, and the reader constructs through the public constructor, so that
// every check and derived field runs.
template <class S, class Base = Envelope>
class Shape : public Base {
 public:
  // The constructor's arguments that make this shape again, as a tuple.
  auto values() const { return values_of(std::make_index_sequence<field_count()>{}); }
  template <class Values>
  static std::shared_ptr<S> make(const Values& v) {
    return std::apply([](const auto&... each) { return std::make_shared<S>(each...); }, v);
  }
  static constexpr std::size_t field_count() { return std::tuple_size<decltype(S::fields())>::value; }

  EnvPtr rebuild(std::vector<EnvPtr>) const override { return make(values()); }
  void write_record(RecordWriter& out) const override {
    for_each_field(S::fields(), [&](const auto& f) { out(self().*f.member); });
  }
  static EnvPtr read(RecordReader& in) {
    typename FieldValues<decltype(S::fields())>::type v{};
    std::apply([&](auto&... each) { (in(each), ...); }, v);
    return make(v);
  }

 protected:
  using Base::Base;

  // Checks every parameter in the order of the fields (the first refused
  // names itself), keys the cache by those with a key slot, and sets the kind.
  void check_fields() {
    const S& s = self();
    std::vector<double> exact;
    std::vector<long long> shown;
    for_each_field(S::fields(), [&](const auto& f) {
      const auto value = s.*f.member;
      check_one(f.check, f.name, value, f.quantum);
      if (f.key_slot < 0) return;
      const auto slot = static_cast<std::size_t>(f.key_slot);
      if (exact.size() <= slot) {
        exact.resize(slot + 1);
        shown.resize(slot + 1);
      }
      exact[slot] = static_cast<double>(value);
      shown[slot] = quantize(static_cast<double>(value), f.quantum);
    });
    this->key = std::make_shared<const ShapeKey>(exact, shown);
    this->kind = S::KIND;
  }

 private:
  const S& self() const { return static_cast<const S&>(*this); }

  template <std::size_t... I>
  auto values_of(std::index_sequence<I...>) const {
    constexpr auto fields = S::fields();
    return typename FieldValues<decltype(S::fields())>::type{self().*std::get<I>(fields).member...};
  }

  static void check_one(Check check, const char* param, double value, double quantum) {
    switch (check) {
      case Check::none:
      case Check::power:
      case Check::amplitude:
        return;
      case Check::finite:
        return require_finite(S::NAME, param, value);
      case Check::keyed:
        return require_keyed(S::NAME, param, value, quantum);
      case Check::extent:
        return require_extent(S::NAME, param, value, quantum);
    }
  }
  static void check_one(Check check, const char* param, int value, double) {
    if (check == Check::power) require_power(S::NAME, param, value);
  }
  static void check_one(Check check, const char*, float value, double) {
    if (check == Check::amplitude) require_amplitude(S::NAME, value);
  }
  static void check_one(Check, const char*, bool, double) {}
};

}  // namespace divu
