#include "python/register.hpp"

PYBIND11_MODULE(divudezid_udi, m) {
  m.doc() = "Envelops impelemented in C++.";
  m.attr("__version__") = DIVU_VERSION;
  divu::register_cache(m);
  divu::register_envelope_bases(m);
  divu::register_shapes(m);
  divu::register_composites(m);
  divu::register_decode(m);
  divu::register_persist(m);
  divu::register_ops(m);
  divu::register_mixing(m);
}
