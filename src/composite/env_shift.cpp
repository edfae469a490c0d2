/*
 * Moves a child envelope in time by recording the offset in fields of the base class; nothing here
 * touches samples.
 */
#include "composite/env_shift.hpp"

namespace divu {

EnvShift::EnvShift(EnvPtr env_, double shift_in)
    : UnaryComposite(std::move(env_), "EnvShift"), shift(shift_in) {
  kind = KIND_ENV_SHIFT;
  shift_ = shift;
  shifts_ = true;
  fix_span();
}

EnvShift::EnvShift(double shift_in) : shift(shift_in) {
  kind = KIND_ENV_SHIFT;
  shift_ = shift;
  shifts_ = true;
}

EnvPtr EnvShift::read(RecordReader& in) {
  Params p{};
  p.fields(in);
  in.claim_references(1);
  return std::make_shared<EnvShift>(p.shift);
}

EnvPtr EnvShift::rebuild(std::vector<EnvPtr> children) const {
  return std::make_shared<EnvShift>(std::move(children.at(0)), shift);
}

void EnvShift::write_record(RecordWriter& out) const {
  Params p{shift};
  p.fields(out);
}

// Offsets add up in a new node and this one stays unchanged: shift 3 moved by 2 gives 5 over the
// same child.
EnvPtr EnvShift::later(double dt) const { return std::make_shared<EnvShift>(env, shift + dt); }

}  // namespace divu
