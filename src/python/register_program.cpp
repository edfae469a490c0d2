// to_dac, padded_window, and the compiled helpers of Program and
// compile_program (src/python/divudezid_udi/_program.py).
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/decode.hpp"
#include "ops/dac.hpp"
#include "ops/program.hpp"
#include "python/arguments.hpp"
#include "python/out_array.hpp"
#include "python/params.hpp"
#include "python/pybind11.hpp"
#include "python/register.hpp"
#include "python/released.hpp"

namespace divu {

// DAC codes handed to and from Python: typed for the signatures as int16
// arrays, read as any object so that nothing is converted on the way in.
struct Int16Array {
  py::object array;
};
struct Int16Out {
  py::object array;
};

}  // namespace divu

namespace pybind11 {
namespace detail {

template <>
struct type_caster<divu::Int16Array> {
  PYBIND11_TYPE_CASTER(divu::Int16Array, const_name("numpy.typing.NDArray[numpy.int16]"));
  bool load(handle, bool) { return false; }
  static handle cast(const divu::Int16Array& src, return_value_policy, handle) { return src.array.inc_ref(); }
};

template <>
struct type_caster<divu::Int16Out> {
  PYBIND11_TYPE_CASTER(divu::Int16Out, const_name("numpy.typing.NDArray[numpy.int16] | None"));
  bool load(handle src, bool) {
    if (!src) return false;
    value.array = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const divu::Int16Out& src, return_value_policy, handle) { return src.array.inc_ref(); }
};

}  // namespace detail
}  // namespace pybind11

namespace divu {

namespace {

using c64 = std::complex<float>;

// ------------------------------------------------------------------ to_dac

DacScale dac_scale(const Param<double>& full_scale, const Param<int>& bits, const char* owner) {
  const double fs = full_scale.take(owner, "full_scale");
  if (!(fs > 0) || !std::isfinite(fs))
    throw py::value_error(std::string(owner) + " parameter full_scale must be positive and finite.");
  const int b = bits.take(owner, "bits");
  if (b < 2 || b > 16) throw py::value_error(std::string(owner) + " parameter bits must be from 2 to 16.");
  return {fs, b};
}

// The wave's samples as parts of float32 or float64 (complex ones are
// interleaved I and Q), C-contiguous.
struct DacInput {
  py::array array;
  bool complex = false;
  bool wide = false;
  std::size_t samples = 0;
};

DacInput dac_input(const py::array& wave) {
  const char kind = wave.dtype().kind();
  const auto item = wave.dtype().itemsize();
  DacInput in;
  if ((kind == 'f' && (item == 4 || item == 8)) || (kind == 'c' && (item == 8 || item == 16))) {
    in.complex = kind == 'c';
    in.wide = item == (in.complex ? 16 : 8);
  } else {
    throw py::type_error("to_dac parameter wave must hold float32 or complex64 samples (or float64, "
                         "complex128), not " +
                         std::string(py::str(wave.dtype())) + ".");
  }
  if (wave.ndim() != 1)
    throw py::value_error("to_dac parameter wave must be a 1-D array, not " + std::to_string(wave.ndim()) + "-D.");
  in.array = py::array::ensure(wave, py::array::c_style);
  if (!in.array) throw py::error_already_set();
  in.samples = static_cast<std::size_t>(in.array.size());
  return in;
}

std::string shape_text(std::size_t n, bool complex) {
  return "(" + std::to_string(n) + (complex ? ", 2)" : ",)");
}

py::array dac_output(const py::object& out, const DacInput& in) {
  const std::size_t parts = in.complex ? 2 : 1;
  if (out.is_none()) {
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(in.samples)};
    if (in.complex) shape.push_back(2);
    return py::array(py::dtype::of<std::int16_t>(), shape);
  }
  const std::string what = "to_dac parameter out";
  if (!py::isinstance<py::array>(out))
    throw py::type_error(what + " must be a numpy array, not " + Py_TYPE(out.ptr())->tp_name + ".");
  py::array a = py::reinterpret_borrow<py::array>(out);
  if (!a.dtype().equal(py::dtype::of<std::int16_t>()))
    throw py::value_error(what + " must be an int16 array, not " + std::string(py::str(a.dtype())) + ".");
  const bool fits = in.complex ? (a.ndim() == 2 && a.shape(0) == static_cast<py::ssize_t>(in.samples) &&
                                  a.shape(1) == 2)
                               : (a.ndim() == 1 && a.shape(0) == static_cast<py::ssize_t>(in.samples));
  if (!fits) {
    std::string shape = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(a.shape(d));
    shape += a.ndim() == 1 ? ",)" : ")";
    throw py::value_error(what + " must have shape " + shape_text(in.samples, in.complex) + " (the wave is " +
                          (in.complex ? "complex" : "real") + "), not " + shape + ".");
  }
  if (!(a.flags() & py::array::c_style)) throw py::value_error(what + " must be C-contiguous.");
  if (!a.writeable()) throw py::value_error(what + " must be writeable.");
  const auto* o = static_cast<const char*>(a.data());
  const auto* w = static_cast<const char*>(in.array.data());
  const std::size_t ob = in.samples * parts * sizeof(std::int16_t);
  const std::size_t wb = static_cast<std::size_t>(in.array.nbytes());
  if (ob && wb && o < w + wb && w < o + ob) throw py::value_error(what + " must not share memory with wave.");
  return a;
}

py::object dac_value(const DacInput& in, std::size_t i) {
  return in.array.attr("__getitem__")(py::int_(i));
}

Int16Array py_to_dac(const py::array& wave, const Param<double>& full_scale, const Param<int>& bits,
                     const std::string& clip, const Int16Out& out_arg) {
  const char* owner = "to_dac";
  const DacScale scale = dac_scale(full_scale, bits, owner);
  const bool saturate = clip == "saturate";
  if (!saturate && clip != "raise") {
    throw py::value_error("to_dac parameter clip must be 'raise' or 'saturate', not " +
                          std::string(py::repr(py::str(clip))) + ".");
  }
  const DacInput in = dac_input(wave);
  py::array out = dac_output(out_arg.array, in);
  const std::size_t parts = in.complex ? 2 : 1;
  const std::size_t n = in.samples * parts;
  auto* codes = static_cast<std::int16_t*>(out.mutable_data());
  const void* data = in.array.data();
  const auto scan = without_gil([&] {
    return in.wide ? dac_codes(static_cast<const double*>(data), n, scale, codes)
                   : dac_codes(static_cast<const float*>(data), n, scale, codes);
  });
  if (scan.nan || scan.beyond) {
    const DacFaults f = without_gil([&] {
      return in.wide ? dac_faults(static_cast<const double*>(data), n, parts, scale)
                     : dac_faults(static_cast<const float*>(data), n, parts, scale);
    });
    if (f.first_nan != SIZE_MAX) {
      throw py::value_error("to_dac parameter wave holds NaN (the first at index " + std::to_string(f.first_nan) +
                            "): it has no code.");
    }
    const py::object fs = py::float_(scale.full_scale);
    if (!saturate) {
      throw py::value_error(std::string(py::str("to_dac: {} samples lie beyond full scale {} (the first at index "
                                                "{}: {}); pass clip='saturate' to saturate them.")
                                            .format(f.beyond, fs, f.first_beyond, dac_value(in, f.first_beyond))));
    }
    const std::string message =
        py::str("to_dac saturated {} samples beyond full scale {}.").format(f.beyond, fs);
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
  }
  return {std::move(out)};
}

// ------------------------------------------------------------------ programs

int positive_arg(const Param<int>& p, const char* owner, const char* param) {
  const int v = p.take(owner, param);
  if (v < 1) throw py::value_error(std::string(owner) + " parameter " + param + " must be at least 1.");
  return v;
}

// A library of waveforms as Python holds it: the table and, made on first
// request, read-only arrays of its entries, so that every program of one
// library shows the same array objects.
struct LibraryHandle {
  std::shared_ptr<WaveLibrary> library;
  py::list arrays;
};
using HandlePtr = std::shared_ptr<LibraryHandle>;

void make_read_only(py::array& a) { a.attr("setflags")(py::arg("write") = false); }

template <class T>
py::array waveform_array(const typename WaveformTable<T>::Entry& entry) {
  using Holder = std::shared_ptr<const Waveform<T>>;
  auto holder = std::make_unique<Holder>(entry);
  py::capsule owner(holder.get(), [](void* p) { delete static_cast<Holder*>(p); });
  holder.release();
  py::array a(py::dtype::of<T>(), {static_cast<py::ssize_t>(entry->samples.size())},
              {static_cast<py::ssize_t>(sizeof(T))}, entry->samples.data(), owner);
  make_read_only(a);
  return a;
}

py::tuple library_arrays(LibraryHandle& h, std::size_t count) {
  const bool complex = h.library->complex();
  const std::size_t have = static_cast<std::size_t>(py::len(h.arrays));
  if (count > have) {
    if (complex) {
      const auto entries = h.library->table<c64>().prefix(count);
      for (std::size_t i = have; i < count; ++i) h.arrays.append(waveform_array<c64>(entries[i]));
    } else {
      const auto entries = h.library->table<float>().prefix(count);
      for (std::size_t i = have; i < count; ++i) h.arrays.append(waveform_array<float>(entries[i]));
    }
  }
  py::tuple out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = h.arrays[i];
  return out;
}

py::dtype playlist_dtype(bool complex) {
  py::list fields;
  fields.append(py::make_tuple("index", "<i8"));
  fields.append(py::make_tuple("waveform", "<i4"));
  fields.append(py::make_tuple("gain", complex ? "<c8" : "<f4"));
  return py::dtype::from_args(fields);
}

template <class T>
py::array playlist_array(std::shared_ptr<std::vector<Play<T>>> plays, bool complex) {
  using Holder = std::shared_ptr<std::vector<Play<T>>>;
  const auto rows = static_cast<py::ssize_t>(plays->size());
  void* data = plays->data();
  auto holder = std::make_unique<Holder>(std::move(plays));
  py::capsule owner(holder.get(), [](void* p) { delete static_cast<Holder*>(p); });
  holder.release();
  py::array a(playlist_dtype(complex), {rows}, {static_cast<py::ssize_t>(sizeof(Play<T>))}, data, owner);
  make_read_only(a);
  return a;
}

// A playlist read back: the array of this library's kind, as compile gives it.
template <class T>
const Play<T>* playlist_rows(const py::array& playlist, const char* owner) {
  const bool complex = !std::is_same<T, float>::value;
  if (!playlist.dtype().equal(playlist_dtype(complex)) || playlist.ndim() != 1 ||
      !(playlist.flags() & py::array::c_style)) {
    throw py::value_error(std::string(owner) + ": the playlist must be a 1-D array of dtype " +
                          std::string(py::str(playlist_dtype(complex))) + ".");
  }
  return static_cast<const Play<T>*>(playlist.data());
}

void check_library(const WaveLibrary& lib, bool complex, const ProgramGrid& grid) {
  const char* what = "compile_program parameter library";
  if (lib.complex() != complex) {
    throw py::value_error(std::string(what) + " holds " + (lib.complex() ? "complex" : "real") +
                          " waveforms, but the envelope is " + (complex ? "complex" : "real") + ".");
  }
  const ProgramGrid& g = lib.grid();
  if (g.resolution != grid.resolution) {
    throw py::value_error(std::string(py::str("{} was compiled on a grid of resolution {}, not {}.")
                                          .format(what, g.resolution, grid.resolution)));
  }
  if (g.granularity != grid.granularity || g.min_length != grid.min_length) {
    throw py::value_error(std::string(what) + " was compiled with granularity " + std::to_string(g.granularity) +
                          " and min_length " + std::to_string(g.min_length) + ", not " +
                          std::to_string(grid.granularity) + " and " + std::to_string(grid.min_length) + ".");
  }
}

py::tuple py_compile(const EnvPtr& env_arg, const CacheArg& wc, const Param<int>& granularity,
                     const Param<int>& min_length, const Param<int>& gap_arg, const py::object& library) {
  const char* owner = "compile_program";
  const EnvPtr& env = envelope_arg(env_arg, owner);
  ProgramGrid grid;
  grid.resolution = wc->resolution_value;
  grid.granularity = positive_arg(granularity, owner, "granularity");
  grid.min_length = positive_arg(min_length, owner, "min_length");
  const int gap = gap_arg.take(owner, "gap");
  if (gap < 0) throw py::value_error("compile_program parameter gap must not be negative.");
  const bool complex = env->is_complex();
  HandlePtr handle;
  if (library.is_none()) {
    handle = std::make_shared<LibraryHandle>();
    handle->library = std::make_shared<WaveLibrary>(complex, grid);
  } else {
    handle = library.cast<HandlePtr>();
    check_library(*handle->library, complex, grid);
  }
  WaveLibrary& lib = *handle->library;
  py::array playlist;
  long long first;
  std::size_t size, count;
  if (complex) {
    auto p = rendering([&] { return compile_program<c64>(*env, *wc, lib, gap); });
    playlist = playlist_array<c64>(std::move(p.plays), true);
    first = p.first_index;
    size = p.size;
    count = p.waveform_count;
  } else {
    auto p = rendering([&] { return compile_program<float>(*env, *wc, lib, gap); });
    playlist = playlist_array<float>(std::move(p.plays), false);
    first = p.first_index;
    size = p.size;
    count = p.waveform_count;
  }
  return py::make_tuple(py::cast(handle), playlist, first, size, count);
}

// Program.render: the decode's window rules over the program's extent.
py::tuple py_render(const HandlePtr& handle, std::size_t count, const py::array& playlist, long long first,
                    std::size_t size, const py::object& start, const py::object& end, const py::object& out) {
  const char* owner = "Program.render";
  const WaveLibrary& lib = *handle->library;
  if (start.is_none() != end.is_none())
    throw py::value_error("Program.render takes both start and end, or neither.");
  const WaveCache grid(lib.grid().resolution);
  const double t_first = grid.grid_time(first);
  double t = t_first;
  long long lo = first;
  std::size_t total = size;
  if (!start.is_none()) {
    const double a = real_arg(start, owner, "start"), b = real_arg(end, owner, "end");
    const WindowLayout w = window_layout(t_first, size, a, b, grid);
    t = w.start;
    total = w.total();
    lo = first + static_cast<long long>(w.cut_front) - static_cast<long long>(w.pad_front);
  }
  const bool complex = lib.complex();
  py::array target;
  if (out.is_none()) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(total)};
    target = py::array(complex ? py::dtype::of<c64>() : py::dtype::of<float>(), shape);
  } else {
    const OutArray o = out_array(out, complex, owner);
    if (o.size != total) {
      throw py::value_error(std::string(owner) + " parameter out must have " + std::to_string(total) +
                            " samples, not " + std::to_string(o.size) + ".");
    }
    target = o.array;
  }
  const long long hi = first + static_cast<long long>(size);
  void* data = target.mutable_data();
  if (complex) {
    const Play<c64>* rows = playlist_rows<c64>(playlist, owner);
    const auto n = static_cast<std::size_t>(playlist.size());
    without_gil([&] {
      auto* o = static_cast<c64*>(data);
      std::fill(o, o + total, c64(0));
      render_program<c64>(lib, count, rows, n, first, hi, lo, total, o);
    });
  } else {
    const Play<float>* rows = playlist_rows<float>(playlist, owner);
    const auto n = static_cast<std::size_t>(playlist.size());
    without_gil([&] {
      auto* o = static_cast<float*>(data);
      std::fill(o, o + total, 0.0f);
      render_program<float>(lib, count, rows, n, first, hi, lo, total, o);
    });
  }
  return py::make_tuple(t, target);
}

template <class T>
float entry_peak(const Waveform<T>& w) {
  double m = 0;
  for (const T& v : w.samples) m = std::max(m, static_cast<double>(std::abs(v)));
  return static_cast<float>(m);
}

// Program.to_dac: every play within full scale, then each waveform's codes.
template <class T>
py::tuple program_codes(const WaveLibrary& lib, std::size_t count, const py::array& playlist, DacScale scale) {
  const char* owner = "Program.to_dac";
  const auto entries = lib.table<T>().prefix(count);
  std::vector<double> peaks(count);
  for (std::size_t i = 0; i < count; ++i) peaks[i] = entry_peak(*entries[i]);
  const Play<T>* rows = playlist_rows<T>(playlist, owner);
  const auto n = static_cast<std::size_t>(playlist.size());
  const double m = scale.max_code();
  std::size_t bad = 0, first_bad = 0;
  for (std::size_t r = 0; r < n; ++r) {
    const auto w = static_cast<std::size_t>(rows[r].waveform);
    if (w >= count) throw py::value_error("Program.to_dac: playlist row " + std::to_string(r) + " names waveform " +
                                          std::to_string(rows[r].waveform) + ", which the program does not hold.");
    const double amplitude = static_cast<double>(std::abs(rows[r].gain)) * peaks[w];
    if (std::nearbyint(amplitude / scale.full_scale * m) > m) {
      if (!bad) first_bad = r;
      ++bad;
    }
  }
  if (bad) {
    const Play<T>& p = rows[first_bad];
    throw py::value_error(std::string(
        py::str("{}: playlist row {} plays waveform {} (peak {}) with gain {}, beyond full scale {} ({} of {} "
                "rows do); lower the amplitudes or raise full_scale.")
            .format(owner, first_bad, p.waveform, peaks[static_cast<std::size_t>(p.waveform)], py::cast(p.gain),
                    scale.full_scale, bad, n)));
  }
  const DacScale unit{1.0, scale.bits};
  py::tuple out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& s = entries[i]->samples;
    const bool complex = !std::is_same<T, float>::value;
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(s.size())};
    if (complex) shape.push_back(2);
    py::array codes(py::dtype::of<std::int16_t>(), shape);
    auto* c = static_cast<std::int16_t*>(codes.mutable_data());
    const auto* parts = reinterpret_cast<const float*>(s.data());
    const std::size_t k = s.size() * (complex ? 2 : 1);
    // Peaks of 1 give in-range codes: a hair above 1 still rounds to the top code.
    without_gil([&] { dac_codes(parts, k, unit, c); });
    out[i] = codes;
  }
  return out;
}

// A library rebuilt from a program's waveforms (unpickling): checked, and
// kept in the order given.
HandlePtr restore_library(bool complex, double resolution, const Param<int>& granularity,
                          const Param<int>& min_length, const py::tuple& arrays) {
  const char* owner = "Program";
  ProgramGrid grid;
  grid.resolution = WaveCache(resolution).resolution_value;
  grid.granularity = positive_arg(granularity, owner, "granularity");
  grid.min_length = positive_arg(min_length, owner, "min_length");
  auto handle = std::make_shared<LibraryHandle>();
  handle->library = std::make_shared<WaveLibrary>(complex, grid);
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const py::array a = py::array::ensure(arrays[i], py::array::c_style);
    const py::dtype want = complex ? py::dtype::of<c64>() : py::dtype::of<float>();
    if (!a || !a.dtype().equal(want) || a.ndim() != 1) {
      throw py::value_error("Program waveform " + std::to_string(i) + " must be a 1-D " +
                            (complex ? "complex64" : "float32") + " array.");
    }
    const auto n = static_cast<std::size_t>(a.size());
    if (n == 0 || n % static_cast<std::size_t>(grid.granularity) != 0 ||
        n < static_cast<std::size_t>(grid.min_length)) {
      throw py::value_error("Program waveform " + std::to_string(i) +
                            " must hold a non-zero multiple of the granularity, at least min_length samples.");
    }
    auto fill = [&](auto tag) {
      using T = decltype(tag);
      std::vector<T> samples(n);
      std::memcpy(samples.data(), a.data(), n * sizeof(T));
      auto* parts = reinterpret_cast<float*>(samples.data());
      for (std::size_t j = 0; j < n * sizeof(T) / sizeof(float); ++j) {
        if (!std::isfinite(parts[j])) throw py::value_error("Program waveform " + std::to_string(i) + " is not finite.");
        parts[j] = parts[j] + 0.0f;
      }
      handle->library->table<T>().append(std::move(samples));
    };
    if (complex) {
      fill(c64());
    } else {
      fill(0.0f);
    }
  }
  return handle;
}

}  // namespace

void register_program(py::module_& m) {
  m.def("to_dac", &py_to_dac,
        "The samples as DAC codes in int16: round-half-to-even of x / full_scale * (2**(bits-1) - 1); "
        "shape (n,) for a real wave, (n, 2) with I and Q for a complex one.",
        py::arg("wave"), py::arg("full_scale"), py::arg("bits") = 16, py::arg("clip") = "raise", py::kw_only(),
        py::arg("out") = py::none());
  m.def(
      "padded_window",
      [](const EnvPtr& env_arg, const CacheArg& wc, const Param<int>& granularity, const Param<int>& min_length) {
        const char* owner = "padded_window";
        const EnvPtr& env = envelope_arg(env_arg, owner);
        const long long g = positive_arg(granularity, owner, "granularity");
        const long long least = positive_arg(min_length, owner, "min_length");
        const Layout l = without_gil([&] { return layout(env, *wc, nullptr); });
        const long long first = std::llround(l.t_first / wc->resolution_value);
        const auto [a, b] = padded_extent(first, l.n, g, least);
        return std::make_tuple(wc->grid_time(a), wc->grid_time(b));
      },
      "The window (start, end) of grid times that holds every sample of env, starts on a grid index that is a "
      "multiple of granularity and holds a multiple of granularity samples, at least min_length.",
      py::arg("env"), py::arg("wc"), py::arg("granularity") = 1, py::arg("min_length") = 1);

  py::class_<LibraryHandle, HandlePtr>(m, "_WaveLibrary")
      .def_property_readonly("complex", [](const LibraryHandle& h) { return h.library->complex(); })
      .def_property_readonly("resolution", [](const LibraryHandle& h) { return h.library->grid().resolution; })
      .def_property_readonly("granularity", [](const LibraryHandle& h) { return h.library->grid().granularity; })
      .def_property_readonly("min_length", [](const LibraryHandle& h) { return h.library->grid().min_length; })
      .def("__len__", [](const LibraryHandle& h) { return h.library->size(); })
      .def("arrays", &library_arrays, py::arg("count"));
  m.def("_restore_library", &restore_library, py::arg("complex"), py::arg("resolution"), py::arg("granularity"),
        py::arg("min_length"), py::arg("arrays"));
  m.def("_compile_program", &py_compile, py::arg("env"), py::arg("wc"), py::arg("granularity"),
        py::arg("min_length"), py::arg("gap"), py::arg("library"));
  m.def("_render_program", &py_render, py::arg("library"), py::arg("count"), py::arg("playlist"),
        py::arg("first"), py::arg("size"), py::arg("start"), py::arg("end"), py::arg("out"));
  m.def(
      "_program_codes",
      [](const HandlePtr& h, std::size_t count, const py::array& playlist, const Param<double>& full_scale,
         const Param<int>& bits) {
        const DacScale scale = dac_scale(full_scale, bits, "Program.to_dac");
        return h->library->complex() ? program_codes<c64>(*h->library, count, playlist, scale)
                                     : program_codes<float>(*h->library, count, playlist, scale);
      },
      py::arg("library"), py::arg("count"), py::arg("playlist"), py::arg("full_scale"), py::arg("bits"));
}

}  // namespace divu
