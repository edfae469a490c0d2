#include "core/envelope.hpp"
#include "core/wave_cache.hpp"
#include "python/arguments.hpp"
#include "python/register.hpp"

namespace divu {

void register_cache(py::module_& m) {
  py::class_<WaveCache>(m, "WaveCache",
                        "Cache for waveforms. The same envelope might yield both real and complex "
                        "wave data which will be cached separately.")
      .def(py::init<double>(), py::arg("resolution"))
      .def(
          "resolution", [](const WaveCache& wc) { return cache_arg(wc).resolution(); },
          "Get the resolution of the cache.")
      .def("__repr__", [](const WaveCache& wc) { return cache_arg(wc).to_string(); });
}

void register_envelope_bases(py::module_& m) {
  using Self = const EnvPtr&;
  py::class_<AbstractEnvelope, EnvPtr>(m, "AbstractEnvelope")
      .def("start", [](Self self) { return self->start(); })
      .def("end", [](Self self) { return self->end(); })
      .def("is_complex", [](Self self) { return self->is_complex(); })
      .def("copy", [](Self self) { return self->copy(); })
      .def("__copy__", [](Self self) { return self->copy(); })
      .def("__add__", [](Self self, double x) { return (*self) + x; }, py::is_operator())
      .def("__add__", [](Self self, const EnvPtr& other) { return (*self) + envelope_arg(other, "__add__", "other"); },
           py::is_operator())
      .def("__radd__", [](Self self, double x) { return (*self) + x; }, py::is_operator())
      .def("__radd__", [](Self self, const EnvPtr& other) { return (*self) + envelope_arg(other, "__radd__", "other"); },
           py::is_operator())
      .def("__iadd__", [](Self self, const EnvPtr& other) { return (*self) += envelope_arg(other, "__iadd__", "other"); },
           py::is_operator())
      .def("__mul__", [](Self self, float x) { return (*self) * x; }, py::is_operator())
      .def("__mul__", [](Self self, std::complex<float> z) { return (*self) * z; }, py::is_operator())
      .def("__rmul__", [](Self self, float x) { return (*self) * x; }, py::is_operator())
      .def("__rmul__", [](Self self, std::complex<float> z) { return (*self) * z; }, py::is_operator())
      .def("__rshift__", [](Self self, double x) { return (*self) >> x; }, py::is_operator())
      .def("__repr__", [](Self self) { return self->to_string(); });

  py::class_<Envelope, AbstractEnvelope, std::shared_ptr<Envelope>>(m, "Envelope");
}

}  // namespace divu
