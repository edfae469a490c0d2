// padded_window, and the compiled side of Program and compile_program
// (src/python/divudezid_udi/_program.py): a library of waveforms held for
// Python, compiling into it, rendering a playlist, its DAC codes, and a
// library rebuilt from a pickle.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/decode.hpp"
#include "ops/dac.hpp"
#include "ops/padded_extent.hpp"
#include "ops/program.hpp"
#include "python/arguments.hpp"
#include "python/dac_scale_arg.hpp"
#include "python/out_array.hpp"
#include "python/params.hpp"
#include "python/pybind11.hpp"
#include "python/register.hpp"
#include "python/released.hpp"

namespace divu {

namespace {

using c64 = std::complex<float>;

// The largest peak magnitude a waveform may have: 1, up to the rounding of
// its normalisation.
constexpr double PEAK_LIMIT = 1 + 0x1p-20;

// Reads an int parameter and throws a ValueError naming owner and parameter when it is below 1.
// Callers rely on this: restore_library takes a remainder by the granularity, which must not be
// zero.
int positive_arg(const Param<int>& p, const char* owner, const char* param) {
  const int v = p.take(owner, param);
  if (v < 1) {
    throw py::value_error(std::string(owner) + " parameter " + param + " must be at least 1, not " +
                          std::to_string(v) + ".");
  }
  return v;
}

// A library of waveforms as Python holds it: the table and, made on first
// request, read-only arrays of its entries, so that every program of one
// library shows the same array objects.
struct LibraryHandle {
  // The list mirrors a prefix of the table: arrays[i] is a view of waveform i. It may be shorter
  // than the table, and library_arrays extends it in order.
  std::shared_ptr<WaveLibrary> library;
  py::list arrays;
};
using HandlePtr = std::shared_ptr<LibraryHandle>;

// The arrays built here look straight into memory shared with the library or the compiled rows, so
// a write from Python would change those samples or plays in place.
void make_read_only(py::array& a) { a.attr("setflags")(py::arg("write") = false); }

// A waveform as a read-only array over the library's own copy of its
// samples; the array holds a share of them, so that it outlives the library.
template <class T>
py::array waveform_array(const typename WaveformTable<T>::Entry& entry) {
  using Holder = std::shared_ptr<const Waveform<T>>;
  // The holder is a heap copy of the shared pointer, which the capsule deletes when numpy drops
  // the array. The unique_ptr frees it if making the capsule throws; it is released only once the
  // capsule owns it, so it is deleted once.
  auto holder = std::make_unique<Holder>(entry);
  py::capsule owner(holder.get(), [](void* p) { delete static_cast<Holder*>(p); });
  holder.release();
  // Passing the capsule as base makes pybind11 wrap the samples without copying them.
  py::array a(py::dtype::of<T>(), {static_cast<py::ssize_t>(entry->samples.size())},
              {static_cast<py::ssize_t>(sizeof(T))}, entry->samples.data(), owner);
  make_read_only(a);
  return a;
}

// Appends arrays for waveforms have to count - 1. With have = 2 and count = 5 it adds waveforms 2,
// 3 and 4, so list positions stay equal to waveform indices.
template <class T>
void add_arrays(LibraryHandle& h, std::size_t have, std::size_t count) {
  const auto entries = h.library->table<T>().prefix(count);
  for (std::size_t i = have; i < count; ++i) h.arrays.append(waveform_array<T>(entries[i]));
}

// Returns the arrays of the first count waveforms, making those not yet made. If the list holds
// five and count is 3, nothing is created and the first three existing objects are returned, even
// though the library has grown since.
py::tuple library_arrays(LibraryHandle& h, std::size_t count) {
  const std::size_t have = static_cast<std::size_t>(py::len(h.arrays));
  if (count > have) {
    if (h.library->complex()) {
      add_arrays<c64>(h, have, count);
    } else {
      add_arrays<float>(h, have, count);
    }
  }
  py::tuple out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = h.arrays[i];
  return out;
}

// The fields are packed without padding: index at byte 0, waveform at 8, gain at 12, so a row
// takes 16 bytes when real and 20 when complex. Play<T> must keep this layout, because
// playlist_rows casts the buffer to it.
py::dtype playlist_dtype(bool complex) {
  py::list fields;
  fields.append(py::make_tuple("index", "<i8"));
  fields.append(py::make_tuple("waveform", "<i4"));
  fields.append(py::make_tuple("gain", complex ? "<c8" : "<f4"));
  return py::dtype::from_args(fields);
}

// The plays as a read-only structured array over the compiled rows.
template <class T>
py::array playlist_array(std::shared_ptr<std::vector<Play<T>>> plays, bool complex) {
  using Holder = std::shared_ptr<std::vector<Play<T>>>;
  // The row count and data pointer are read before plays is moved into the holder, which leaves
  // plays null. Moving the shared pointer does not move the vector, so data stays valid.
  const auto rows = static_cast<py::ssize_t>(plays->size());
  void* data = plays->data();
  auto holder = std::make_unique<Holder>(std::move(plays));
  py::capsule owner(holder.get(), [](void* p) { delete static_cast<Holder*>(p); });
  holder.release();
  py::array a(playlist_dtype(complex), {rows}, {static_cast<py::ssize_t>(sizeof(Play<T>))}, data, owner);
  make_read_only(a);
  return a;
}

// A playlist read back: an array of this library's kind, as compiling gives it.
template <class T>
const Play<T>* playlist_rows(const py::array& playlist, const char* owner) {
  const bool complex = !std::is_same<T, float>::value;
  // The cast below depends on this check: an equal dtype gives the field types and offsets, and
  // contiguity puts row r at rows[r]. The pointer borrows from playlist, so it may be used only
  // while that array is alive.
  if (!playlist.dtype().equal(playlist_dtype(complex)) || playlist.ndim() != 1 ||
      !(playlist.flags() & py::array::c_style)) {
    throw py::value_error(std::string(owner) + ": the playlist must be a C-contiguous 1-D array of dtype " +
                          std::string(py::str(playlist_dtype(complex))) + ".");
  }
  return static_cast<const Play<T>*>(playlist.data());
}

// Compiling into an existing library requires the same kind of samples and the same grid, since
// its waveforms were cut for them. Resolutions are compared exactly, without a tolerance.
void check_library(const WaveLibrary& lib, bool complex, const ProgramGrid& grid) {
  const std::string what = "compile_program parameter library";
  if (lib.complex() != complex) {
    throw py::value_error(what + " holds " + (lib.complex() ? "complex" : "real") +
                          " waveforms, but the envelope is " + (complex ? "complex" : "real") + ".");
  }
  const ProgramGrid& g = lib.grid();
  if (g.resolution != grid.resolution) {
    // Python's format writes the resolutions here because std::to_string prints six decimals and
    // would show 1e-10 as 0.000000.
    throw py::value_error(std::string(py::str("{} was compiled on a grid of resolution {}, not {}.")
                                          .format(what, g.resolution, grid.resolution)));
  }
  if (g.granularity != grid.granularity || g.min_length != grid.min_length) {
    throw py::value_error(what + " was compiled with granularity " + std::to_string(g.granularity) +
                          " and min_length " + std::to_string(g.min_length) + ", not " +
                          std::to_string(grid.granularity) + " and " + std::to_string(grid.min_length) + ".");
  }
}

// Compiles with the interpreter lock released, then builds the Python results with it held again.
// The returned tuple carries the handle itself, so the caller keeps the library, new or passed in,
// alive along with the playlist.
template <class T>
py::tuple compile_into(const AbstractEnvelope& env, WaveCache& wc, const HandlePtr& handle, long long gap) {
  WaveLibrary& lib = *handle->library;
  CompiledProgram<T> p = rendering([&] { return compile_program<T>(env, wc, lib, gap); });
  py::array playlist = playlist_array<T>(std::move(p.plays), !std::is_same<T, float>::value);
  return py::make_tuple(py::cast(handle), playlist, p.first_index, p.size, p.waveform_count);
}

py::tuple py_compile(const EnvPtr& env_arg, const CacheArg& wc, const Param<int>& granularity,
                     const Param<int>& min_length, const Param<int>& gap_arg, const py::object& library) {
  const char* owner = "compile_program";
  const EnvPtr& env = envelope_arg(env_arg, owner);
  ProgramGrid grid;
  // The resolution comes from the cache rather than from the caller, so the library's grid and the
  // cache used for compiling agree.
  grid.resolution = wc->resolution_value;
  grid.granularity = positive_arg(granularity, owner, "granularity");
  grid.min_length = positive_arg(min_length, owner, "min_length");
  const int gap = gap_arg.take(owner, "gap");
  // Unlike the two grid parameters, a gap of 0 is accepted.
  if (gap < 0) {
    throw py::value_error("compile_program parameter gap must not be negative, not " + std::to_string(gap) +
                          ".");
  }
  const bool complex = env->is_complex();
  HandlePtr handle;
  // Without a library a fresh one is made for this envelope's kind and grid. With one, the handle
  // is shared and the compile goes into the same table, after check_library has accepted it.
  if (library.is_none()) {
    handle = std::make_shared<LibraryHandle>();
    handle->library = std::make_shared<WaveLibrary>(complex, grid);
  } else {
    handle = library.cast<HandlePtr>();
    check_library(*handle->library, complex, grid);
  }
  // The sample type follows the envelope, and by now the library is known to be of that kind too,
  // so table<T> is asked for the matching type.
  return complex ? compile_into<c64>(*env, *wc, handle, gap) : compile_into<float>(*env, *wc, handle, gap);
}

template <class T>
void render_rows(const WaveLibrary& lib, std::size_t count, const py::array& playlist, long long first,
                 std::size_t size, long long lo, std::size_t total, void* data) {
  // The playlist is checked here, before the lock is released, because the check touches Python
  // objects and may throw. The work below uses plain pointers and numbers.
  const Play<T>* rows = playlist_rows<T>(playlist, "Program.render");
  const auto n = static_cast<std::size_t>(playlist.size());
  // hi is one past the program's last grid index: first = 100 and size = 50 give 150.
  const long long hi = first + static_cast<long long>(size);
  without_gil([&] {
    auto* o = static_cast<T*>(data);
    // The target may be a caller's array with old contents or a newly allocated, uninitialised
    // one, so all total samples are zeroed before the plays are rendered.
    std::fill(o, o + total, T(0));
    render_program<T>(lib, count, rows, n, first, hi, lo, total, o);
  });
}

// Program.render: the decode's window rules over the program's extent.
py::tuple py_render(const HandlePtr& handle, std::size_t count, const py::array& playlist, long long first,
                    std::size_t size, const py::object& start, const py::object& end, const py::object& out) {
  const char* owner = "Program.render";
  const WaveLibrary& lib = *handle->library;
  if (start.is_none() != end.is_none())
    throw py::value_error("Program.render takes both start and end, or neither.");
  // This cache is made just to turn grid indices into times at the library's resolution; the
  // rendering below does not use it.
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
    // lo is the grid index of the first output sample. With first = 100, a window padded by 10
    // samples in front starts at 90, and one that cuts 30 off the front starts at 130.
    lo = first + static_cast<long long>(w.cut_front) - static_cast<long long>(w.pad_front);
  }
  const bool complex = lib.complex();
  py::array target;
  if (out.is_none()) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(total)};
    target = py::array(complex ? py::dtype::of<c64>() : py::dtype::of<float>(), shape);
  } else {
    const OutArray o = out_array(out, complex, owner);
    // The size must match exactly; a larger array is refused rather than filled in part.
    if (o.size != total) {
      throw py::value_error(std::string(owner) + " parameter out must have " + std::to_string(total) +
                            " samples, not " + std::to_string(o.size) + ".");
    }
    target = o.array;
  }
  if (complex) {
    render_rows<c64>(lib, count, playlist, first, size, lo, total, target.mutable_data());
  } else {
    render_rows<float>(lib, count, playlist, first, size, lo, total, target.mutable_data());
  }
  return py::make_tuple(t, target);
}

// The largest magnitude, which for a complex sample is its modulus: 3+4i counts as 5. An empty
// vector gives 0. A NaN is passed over, because std::max keeps m when the comparison is false, so
// finiteness has to be checked separately.
template <class T>
double peak_of(const std::vector<T>& samples) {
  double m = 0;
  for (const T& v : samples) m = std::max(m, static_cast<double>(std::abs(v)));
  return m;
}

// Program.to_dac: every play within full scale, then each waveform's codes
// at a full scale of 1 (the gains go to the instrument's gain registers,
// divided by full_scale).
template <class T>
py::tuple program_codes(const WaveLibrary& lib, std::size_t count, const py::array& playlist,
                        DacScale scale) {
  const char* owner = "Program.to_dac";
  // The library may hold more waveforms than this program uses, so only its first count entries
  // are read and converted.
  const auto entries = lib.table<T>().prefix(count);
  std::vector<double> peaks(count);
  // Each peak is found once per waveform, so checking a row costs one product however often its
  // waveform is played.
  for (std::size_t i = 0; i < count; ++i) peaks[i] = peak_of(entries[i]->samples);
  const Play<T>* rows = playlist_rows<T>(playlist, owner);
  const auto n = static_cast<std::size_t>(playlist.size());
  const double m = scale.max_code();
  std::size_t bad = 0, first_bad = 0;
  for (std::size_t r = 0; r < n; ++r) {
    const auto w = static_cast<std::size_t>(rows[r].waveform);
    // The index is tested before peaks[w] is read.
    if (rows[r].waveform < 0 || w >= count) {
      throw py::value_error(std::string(owner) + ": playlist row " + std::to_string(r) + " names waveform " +
                            std::to_string(rows[r].waveform) + ", which the program does not hold.");
    }
    // The code of the play's largest sample, as to_dac would round it.
    const double amplitude = static_cast<double>(std::abs(rows[r].gain)) * peaks[w];
    // The comparison is made after rounding, so an overshoot of under half a code passes. If m is
    // 32767 and full_scale is 1, an amplitude of 1.00001 gives 32767.33 and rounds to 32767, while
    // 1.00002 gives 32767.66 and is refused. The negated form also refuses NaN.
    if (!(std::nearbyint(amplitude / scale.full_scale * m) <= m)) {
      if (!bad) first_bad = r;
      ++bad;
    }
  }
  // The loop runs to the end before throwing, so the message can give the number of offending rows
  // as well as the first.
  if (bad) {
    const Play<T>& p = rows[first_bad];
    const auto w = static_cast<std::size_t>(p.waveform);
    throw py::value_error(std::string(
        py::str(
            "{}: playlist row {} plays waveform {} (peak {}) with gain {}, beyond full scale {} ({} of {} "
            "rows do); lower the amplitudes or raise full_scale.")
            .format(owner, first_bad, p.waveform, peaks[w], py::cast(p.gain), scale.full_scale, bad, n)));
  }
  const bool complex = !std::is_same<T, float>::value;
  const DacScale unit{1.0, scale.bits};
  py::tuple out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& s = entries[i]->samples;
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(s.size())};
    // Complex codes get a second axis of length 2, real part then imaginary part.
    if (complex) shape.push_back(2);
    py::array codes(py::dtype::of<std::int16_t>(), shape);
    auto* c = static_cast<std::int16_t*>(codes.mutable_data());
    // The standard lets a complex<float> array be read as alternating real and imaginary floats.
    // Three complex samples therefore give k = 6 codes, which fill the 3 by 2 array in order.
    const auto* parts = reinterpret_cast<const float*>(s.data());
    const std::size_t k = s.size() * (complex ? 2 : 1);
    // Peaks a hair above 1 (the rounding of their normalisation) still
    // round to the top code.
    const DacScan scan = without_gil([&] { return dac_codes(parts, k, unit, c); });
    if (scan.beyond || scan.nan) {
      throw py::value_error(std::string(owner) + ": waveform " + std::to_string(i) +
                            " exceeds a peak magnitude of 1.");
    }
    out[i] = codes;
  }
  return out;
}

// A library rebuilt from a program's waveforms (unpickling): checked, and
// kept in the order given.
template <class T>
void restore_waveform(WaveLibrary& lib, const py::array& a, std::size_t i) {
  // Copies the samples into a vector the library will own, so later changes to the caller's array
  // do not reach it. The caller has already checked dtype, shape and contiguity, on which the byte
  // copy relies.
  const auto n = static_cast<std::size_t>(a.size());
  std::vector<T> samples(n);
  if (n) std::memcpy(samples.data(), a.data(), n * sizeof(T));
  auto* parts = reinterpret_cast<float*>(samples.data());
  // Real and imaginary parts are visited separately: the bound is n floats for real samples and 2n
  // for complex ones.
  for (std::size_t j = 0; j < n * sizeof(T) / sizeof(float); ++j) {
    if (!std::isfinite(parts[j]))
      throw py::value_error("Program waveform " + std::to_string(i) + " is not finite.");
    // -0 as +0, as compiling stores it.
    parts[j] = parts[j] + 0.0f;
  }
  // This must follow the finiteness loop, since peak_of passes over NaN.
  if (!(peak_of(samples) <= PEAK_LIMIT)) {
    throw py::value_error("Program waveform " + std::to_string(i) + " exceeds a peak magnitude of 1.");
  }
  // Playlist rows name waveforms by index, so waveform i of the tuple has to land at index i of
  // the new table.
  lib.table<T>().append(std::move(samples));
}

HandlePtr restore_library(bool complex, const Param<double>& resolution, const Param<int>& granularity,
                          const Param<int>& min_length, const py::tuple& arrays) {
  const char* owner = "Program";
  ProgramGrid grid;
  // The resolution goes through a WaveCache, as it does in py_compile, so a restored library holds
  // the value that check_library's exact comparison expects.
  grid.resolution = WaveCache(resolution.take(owner, "resolution")).resolution_value;
  grid.granularity = positive_arg(granularity, owner, "granularity");
  grid.min_length = positive_arg(min_length, owner, "min_length");
  auto handle = std::make_shared<LibraryHandle>();
  handle->library = std::make_shared<WaveLibrary>(complex, grid);
  const py::dtype want = complex ? py::dtype::of<c64>() : py::dtype::of<float>();
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (!py::isinstance<py::array>(arrays[i])) {
      throw py::value_error("Program waveform " + std::to_string(i) + " must be a numpy array.");
    }
    // ensure copies an array that is not contiguous and returns a null object when it cannot
    // convert, hence the !a test before the dtype is read.
    const py::array a = py::array::ensure(arrays[i], py::array::c_style);
    if (!a || !a.dtype().equal(want) || a.ndim() != 1) {
      throw py::value_error("Program waveform " + std::to_string(i) + " must be a 1-D " +
                            (complex ? "complex64" : "float32") + " array.");
    }
    const auto n = static_cast<std::size_t>(a.size());
    // With granularity 16 and min_length 32, a waveform of 48 samples passes, while 40 (no
    // multiple) and 16 (too short) are refused.
    if (n == 0 || n % static_cast<std::size_t>(grid.granularity) != 0 ||
        n < static_cast<std::size_t>(grid.min_length)) {
      throw py::value_error(
          "Program waveform " + std::to_string(i) +
          " must hold a non-zero multiple of the granularity, at least min_length samples.");
    }
    if (complex) {
      restore_waveform<c64>(*handle->library, a, i);
    } else {
      restore_waveform<float>(*handle->library, a, i);
    }
  }
  return handle;
}

std::tuple<double, double> py_padded_window(const EnvPtr& env_arg, const CacheArg& wc,
                                            const Param<int>& granularity, const Param<int>& min_length) {
  const char* owner = "padded_window";
  const EnvPtr& env = envelope_arg(env_arg, owner);
  const long long g = positive_arg(granularity, owner, "granularity");
  const long long least = positive_arg(min_length, owner, "min_length");
  // The layout is read with the interpreter lock released; the parameters were converted before
  // this point, and their errors raised.
  const Layout l = reading_graph([&] { return layout(env, *wc, nullptr); });
  // The layout's first time is a grid time, index times resolution.
  const long long first = std::llround(l.t_first / wc->resolution_value);
  // a and b are grid indices, converted back by the same cache, so both ends of the window are
  // grid times.
  const auto [a, b] = padded_extent(first, l.n, g, least);
  return {wc->grid_time(a), wc->grid_time(b)};
}

}  // namespace

// Binds these functions for Python. The underscored ones have no default arguments, so their
// caller must pass each one, with None for an absent library, start, end or out.
void register_program(py::module_& m) {
  m.def("padded_window", &py_padded_window,
        "The window (start, end) of grid times that holds every sample of env, whose first grid index is a "
        "multiple of granularity and whose sample count is a multiple of granularity, at least min_length.",
        py::arg("env"), py::arg("wc"), py::arg("granularity") = 1, py::arg("min_length") = 1);

  // No constructor is bound, so Python obtains a library from _compile_program or
  // _restore_library. Its length is that of the whole table, which can exceed the count belonging
  // to one program.
  py::class_<LibraryHandle, HandlePtr>(m, "_WaveLibrary")
      .def_property_readonly("complex", [](const LibraryHandle& h) { return h.library->complex(); })
      .def_property_readonly("resolution",
                             [](const LibraryHandle& h) { return h.library->grid().resolution; })
      .def_property_readonly("granularity",
                             [](const LibraryHandle& h) { return h.library->grid().granularity; })
      .def_property_readonly("min_length",
                             [](const LibraryHandle& h) { return h.library->grid().min_length; })
      .def("__len__", [](const LibraryHandle& h) { return h.library->size(); })
      .def("arrays", &library_arrays, py::arg("count"));
  m.def("_restore_library", &restore_library, py::arg("complex"), py::arg("resolution"),
        py::arg("granularity"), py::arg("min_length"), py::arg("arrays"));
  m.def("_compile_program", &py_compile, py::arg("env"), py::arg("wc"), py::arg("granularity"),
        py::arg("min_length"), py::arg("gap"), py::arg("library"));
  m.def("_render_program", &py_render, py::arg("library"), py::arg("count"), py::arg("playlist"),
        py::arg("first"), py::arg("size"), py::arg("start"), py::arg("end"), py::arg("out"));
  m.def(
      "_program_codes",
      [](const HandlePtr& h, std::size_t count, const py::array& playlist, const Param<double>& full_scale,
         const Param<int>& bits) {
        // The scale is built from the Python parameters once, before the library's kind selects
        // the sample type.
        const DacScale scale = dac_scale_arg(full_scale, bits, "Program.to_dac");
        return h->library->complex() ? program_codes<c64>(*h->library, count, playlist, scale)
                                     : program_codes<float>(*h->library, count, playlist, scale);
      },
      py::arg("library"), py::arg("count"), py::arg("playlist"), py::arg("full_scale"), py::arg("bits"));
}

}  // namespace divu
