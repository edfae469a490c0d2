#pragma once
#include "python/pybind11.hpp"

namespace divu {

// One registration function per area, called by the module entry in order.
void register_cache(py::module_& m);
void register_envelope_bases(py::module_& m);
void register_shapes(py::module_& m);
void register_composites(py::module_& m);
void register_decode(py::module_& m);
void register_persist(py::module_& m);
void register_ops(py::module_& m);
void register_mixing(py::module_& m);
void register_dac(py::module_& m);
void register_program(py::module_& m);

}  // namespace divu
