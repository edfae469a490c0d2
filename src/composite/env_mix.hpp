#pragma once
#include "composite/mix_exp.hpp"
#include "composite/unary.hpp"

namespace divu {

// An envelope times its MixExp, folded lazily at render time.
class EnvMix : public UnaryComposite {
 public:
  std::shared_ptr<MixExp> mix_exp;

  EnvMix(const EnvPtr& env, double df, double phase, bool dynamical);
  // An empty mix, linked later by the reader of the serialized form.
  EnvMix();
  ~EnvMix() override;

  // No fields: the record is its two references, the child and the MixExp.
  static EnvPtr read(RecordReader& in);

  std::string label() const override { return "EnvMix"; }
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  void write_record(RecordWriter&) const override {}
  std::size_t reference_count() const override { return 2; }
  const AbstractEnvelope* reference(std::size_t i) const override;
  void set_reference(std::size_t i, EnvPtr node) override;
  // mix() freezes the oscillation's span from the envelope's: a read EnvMix
  // whose spans differ would render the phasors off their samples and make a
  // copy differ from the original.
  void check_span(const Span& span, bool known) const override;

  void finish(LazyArray<std::complex<float>>& lazy, WaveCache& wc, double t) const override;
  bool place_step(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const override;
};

}  // namespace divu
