#pragma once
#include <memory>
#include <string>

#include "core/abstract_envelope.hpp"
#include "core/wave_cache.hpp"
#include "python/params.hpp"
#include "python/pybind11.hpp"

namespace divu {

// The binding layer lets None through as an empty pointer; refuse it here.
inline const EnvPtr& envelope_arg(const EnvPtr& env, const char* function, const char* arg = "env") {
  if (!env) {
    throw py::type_error(std::string(function) + "(): argument '" + arg + "' must be an envelope, not None");
  }
  return env;
}

// A real number given as a Python object where None means something else
// (a window bound, a time): read as a Param<double> reads it.
inline double real_arg(py::handle value, const char* owner, const char* param) {
  py::detail::make_caster<Param<double>> caster;
  if (!caster.load(value, true)) {
    throw py::type_error(std::string(owner) + " parameter " + param + " must be a real number, not " +
                         Py_TYPE(value.ptr())->tp_name + ".");
  }
  return py::detail::cast_op<const Param<double>&>(caster).take(owner, param);
}

// A WaveCache argument (self included): its holder, which exists only once
// __init__ ran. Python can make an instance without calling __init__; such
// an instance holds no cache and is refused before anything is read.
struct CacheArg {
  std::shared_ptr<WaveCache> cache;
  WaveCache& operator*() const { return *cache; }
  WaveCache* operator->() const { return cache.get(); }
};

}  // namespace divu

namespace pybind11 {
namespace detail {

template <>
struct type_caster<divu::CacheArg> {
  PYBIND11_TYPE_CASTER(divu::CacheArg, const_name("divudezid_udi.WaveCache"));

  bool load(handle src, bool) {
    const type_info* info = get_type_info(typeid(divu::WaveCache));
    if (!info || !src || !PyObject_TypeCheck(src.ptr(), info->type)) return false;
    auto v_h = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(info);
    if (!v_h || !v_h.holder_constructed()) {
      throw type_error("WaveCache is not initialised: call WaveCache(resolution).");
    }
    value.cache = v_h.template holder<std::shared_ptr<divu::WaveCache>>();
    return true;
  }

  static handle cast(const divu::CacheArg& src, return_value_policy policy, handle parent) {
    return type_caster<std::shared_ptr<divu::WaveCache>>::cast(src.cache, policy, parent);
  }
};

}  // namespace detail
}  // namespace pybind11
