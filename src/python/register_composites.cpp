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
void register_composite(py::module_& m, const char* name, const char* expected) {
  py::class_<T, AbstractEnvelope, std::shared_ptr<T>> cls(m, name);
  add_pickling<T>(cls, expected);
}
}  // namespace

void register_composites(py::module_& m) {
  register_composite<MixExp>(m, "MixExp", "MixExp");
  register_composite<EnvMix>(m, "EnvMix", "EnvMix");
  register_composite<EnvShift>(m, "EnvShift", "EnvShift");
  register_composite<RealEnvProd>(m, "RealEnvProd", "EnvProd<REAL>");
  register_composite<ComplexEnvProd>(m, "COMPLEXEnvProd", "EnvProd<COMPLEX>");
  register_composite<EnvSum>(m, "EnvSum", "EnvSum");
}

}  // namespace divu
