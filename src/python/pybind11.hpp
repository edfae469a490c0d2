#pragma once
// The one way the bindings include pybind11 and its alias; the project's
// casters of parameters are in python/params.hpp.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

namespace py = pybind11;
