#pragma once
#include <memory>
#include <vector>

#include "core/envelope.hpp"

namespace divu {

// A primitive whose record is more than a list of numbers (sampled data, a
// frozen span). It declares
//   struct Params { ...; template <class A> void fields(A& a) { a(start)(dt)...; } };
// a constructor from Params and params(); its record, its reader entry and
// its copy follow from them, and the reader constructs through the public
// constructor, so that every check and derived field runs.
template <class S, class Base = Envelope>
class RecordShape : public Base {
 public:
  using Base::Base;

  EnvPtr rebuild(std::vector<EnvPtr>) const override { return std::make_shared<S>(self().params()); }
  void write_record(RecordWriter& out) const override {
    auto p = self().params();
    p.fields(out);
  }
  static EnvPtr read(RecordReader& in) {
    typename S::Params p{};
    p.fields(in);
    return std::make_shared<S>(p);
  }

 private:
  const S& self() const { return static_cast<const S&>(*this); }
};

}  // namespace divu
