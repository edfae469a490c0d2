#pragma once
#include "composite/unary.hpp"

namespace divu {

// Child envelope moved later in time by `shift`.
class EnvShift : public UnaryComposite {
 public:
  double shift;

  EnvShift(EnvPtr env_, double shift_);
  // An empty shift, linked later by the reader of the serialized form.
  explicit EnvShift(double shift_);

  struct Params {
    double shift;
    template <class A>
    void fields(A& a) {
      a(shift);
    }
  };
  static EnvPtr read(RecordReader& in);

  std::string label() const override { return "EnvShift"; }
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  void write_record(RecordWriter& out) const override;
  // This shift moved later by dt: one shift over the same child.
  EnvPtr later(double dt) const;
};

}  // namespace divu
