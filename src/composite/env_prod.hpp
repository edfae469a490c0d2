#pragma once
#include <type_traits>

#include "composite/unary.hpp"

namespace divu {

// Child envelope times a constant real (T = float) or complex factor.
template <class T>
class EnvProd : public UnaryComposite {
 public:
  T factor;

  static constexpr bool complex_factor = !std::is_same<T, float>::value;

  EnvProd(EnvPtr env_, T factor_);
  // An empty product, linked later by the reader of the serialized form.
  explicit EnvProd(T factor_);

  // The record: whether the factor is complex (any non-zero byte reads as
  // yes), then the factor.
  struct Params {
    bool complex;
    T factor;
    template <class A>
    void fields(A& a) {
      a.loose_flag(complex)(factor);
    }
  };

  std::string label() const override { return "EnvProd"; }
  EnvPtr rebuild(std::vector<EnvPtr> children) const override;
  void write_record(RecordWriter& out) const override;
  void links_done() override;
  // This product times c: one product over the same child, the factors
  // multiplied in single precision.
  EnvPtr times(float c) const;
  EnvPtr times(const std::complex<float>& c) const;

  void finish(LazyArray<float>& lazy, WaveCache& wc, double t) const override;
  void finish(LazyArray<std::complex<float>>& lazy, WaveCache& wc, double t) const override;
  bool place_step(PlaceState<float>& s, WaveCache& wc, double t) const override;
  bool place_step(PlaceState<std::complex<float>>& s, WaveCache& wc, double t) const override;

  // The step on a complex placement, which may have steps left for later
  // (place_step's, for trains that place their terms without nodes).
  static bool step_placement(PlaceState<std::complex<float>>& s, T factor) {
    // After a rotation left for later, the factor waits with it.
    if (defer_factor(s, std::complex<float>(factor), !complex_factor)) return true;
    apply_deferred(s);
    return scale_placement(s, factor);
  }

  // The step itself, for trains that place their terms without nodes.
  // Inline: a train applies it to every pulse.
  static bool scale_placement(PlaceState<float>& s, T factor) {
    if constexpr (complex_factor) {
      (void)s;
      (void)factor;
      return false;
    } else {
      scale_by(s.p.scale, factor);
      return true;
    }
  }
  static bool scale_placement(PlaceState<std::complex<float>>& s, T factor) {
    if constexpr (complex_factor) {
      s.p.scale = s.p.scale * factor;
    } else {
      scale_by(s.p.scale, factor);
    }
    return true;
  }

 private:
  // Whether the samples of the child times the factor can leave float32.
  bool overflows() const;
};

using RealEnvProd = EnvProd<float>;
using ComplexEnvProd = EnvProd<std::complex<float>>;

// Folding differs between the two instantiations.
template <>
EnvPtr EnvProd<float>::times(float c) const;
template <>
EnvPtr EnvProd<std::complex<float>>::times(float c) const;
template <>
EnvPtr EnvProd<float>::times(const std::complex<float>& c) const;
template <>
EnvPtr EnvProd<std::complex<float>>::times(const std::complex<float>& c) const;

// A new product env * c, not folded.
EnvPtr make_product(const EnvPtr& env, float c);
EnvPtr make_product(const EnvPtr& env, const std::complex<float>& c);

extern template class EnvProd<float>;
extern template class EnvProd<std::complex<float>>;

// The reader entry of both products (one kind byte).
EnvPtr read_env_prod(RecordReader& in);

}  // namespace divu
