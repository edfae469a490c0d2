#include "python/register.hpp"

// The compiled part of the package divudezid_udi. Classes and functions are
// made while the module calls itself divudezid_udi, so that they report that
// module, as pickles, reprs and the signatures in docstrings name them.
PYBIND11_MODULE(_core, m) {
  const py::object own_name = m.attr("__name__");
  m.attr("__name__") = "divudezid_udi";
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
  divu::register_dac(m);
  divu::register_program(m);
  m.attr("__name__") = own_name;
}
