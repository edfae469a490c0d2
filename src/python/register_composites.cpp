// The composite classes and the parts a user reads back from them.
#include <complex>

#include "composite/env_prod.hpp"
#include "composite/env_shift.hpp"
#include "composite/env_sum.hpp"
#include "composite/mix.hpp"
#include "python/pickling.hpp"
#include "python/register.hpp"

namespace divu {

namespace {
// Composites have no Python constructor: operators, functions and unpickling make them.
template <class T>
py::class_<T, AbstractEnvelope, std::shared_ptr<T>> register_composite(py::module_& m, const char* name,
                                                                       const char* expected) {
  py::class_<T, AbstractEnvelope, std::shared_ptr<T>> cls(m, name);
  add_pickling<T>(cls, expected);
  return cls;
}
}  // namespace

void register_composites(py::module_& m) {
  // The oscillation of a mix, read back through an EnvMix.
  auto mix_exp = register_composite<MixExp>(m, "MixExp", "MixExp");
  mix_exp.def_property_readonly("df", [](const std::shared_ptr<MixExp>& self) { return self->df; });
  mix_exp.def_property_readonly("phase", [](const std::shared_ptr<MixExp>& self) { return self->phase; });
  mix_exp.def_property_readonly("dynamical",
                                [](const std::shared_ptr<MixExp>& self) { return self->dynamical; });

  auto sum = register_composite<EnvSum>(m, "EnvSum", "EnvSum");
  sum.def("__len__", [](const std::shared_ptr<EnvSum>& self) { return self->child_count(); });
  sum.def("__getitem__", [](const std::shared_ptr<EnvSum>& self, py::ssize_t i) {
    const auto n = static_cast<py::ssize_t>(self->child_count());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw py::index_error("EnvSum index out of range");
    return self->child(static_cast<std::size_t>(i));
  });
  // A snapshot of the terms: `s += x` during the loop cannot disturb it.
  sum.def("__iter__", [](const std::shared_ptr<EnvSum>& self) {
    // By index, each term copied before Python runs: a `+=` that Python code
    // runs meanwhile may move the store, never the terms below this count.
    py::list terms;
    const std::size_t n = self->child_count();
    for (std::size_t i = 0; i < n; ++i) {
      EnvPtr term = self->child(i);
      terms.append(py::cast(term));
    }
    return py::iterator(terms.attr("__iter__")());
  });
  // An envelope is true whatever its number of terms, as before sums had a length.
  sum.def("__bool__", [](const std::shared_ptr<EnvSum>&) { return true; });

  auto shift = register_composite<EnvShift>(m, "EnvShift", "EnvShift");
  shift.def_property_readonly("env", [](const std::shared_ptr<EnvShift>& self) { return self->env; });
  shift.def_property_readonly("shift", [](const std::shared_ptr<EnvShift>& self) { return self->shift; });

  auto real_prod = register_composite<RealEnvProd>(m, "RealEnvProd", "EnvProd<REAL>");
  real_prod.def_property_readonly("env", [](const std::shared_ptr<RealEnvProd>& self) { return self->env; });
  real_prod.def_property_readonly(
      "factor", [](const std::shared_ptr<RealEnvProd>& self) { return static_cast<double>(self->factor); });
  auto complex_prod = register_composite<ComplexEnvProd>(m, "COMPLEXEnvProd", "EnvProd<COMPLEX>");
  complex_prod.def_property_readonly("env",
                                     [](const std::shared_ptr<ComplexEnvProd>& self) { return self->env; });
  complex_prod.def_property_readonly("factor", [](const std::shared_ptr<ComplexEnvProd>& self) {
    return std::complex<double>(self->factor);
  });

  auto env_mix = register_composite<EnvMix>(m, "EnvMix", "EnvMix");
  env_mix.def_property_readonly("env", [](const std::shared_ptr<EnvMix>& self) { return self->env; });
  env_mix.def_property_readonly("df", [](const std::shared_ptr<EnvMix>& self) { return self->mix_exp->df; });
  env_mix.def_property_readonly("phase",
                                [](const std::shared_ptr<EnvMix>& self) { return self->mix_exp->phase; });
  env_mix.def_property_readonly("dynamical",
                                [](const std::shared_ptr<EnvMix>& self) { return self->mix_exp->dynamical; });
}

}  // namespace divu
