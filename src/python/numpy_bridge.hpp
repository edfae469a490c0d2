#pragma once
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/sample_buffer.hpp"
#include "python/pybind11.hpp"

namespace divu {

// Hands decoded samples to numpy without copying: the array's base is a
// capsule holding one share of their owner.
template <typename T>
py::array_t<T> buffer_to_array(SampleBuffer<T> samples) {
  using Holder = std::shared_ptr<void>;
  auto holder = std::make_unique<Holder>(std::move(samples.owner));
  py::capsule owner(holder.get(), [](void* p) { delete static_cast<Holder*>(p); });
  holder.release();
  return py::array_t<T>({static_cast<py::ssize_t>(samples.size)}, {static_cast<py::ssize_t>(sizeof(T))},
                        samples.data, owner);
}

template <typename T, int Flags>
void check_c_contiguous(const py::array_t<T, Flags>& a) {
  if (!(a.flags() & py::array::c_style)) {
    throw std::runtime_error("NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray");
  }
}

// All elements of a contiguous array, in memory order.
template <typename T, int Flags>
std::vector<T> array_to_vector(const py::array_t<T, Flags>& a) {
  check_c_contiguous(a);
  // numpy arrays need not be aligned for their element type: copy bytes.
  std::vector<T> out(static_cast<std::size_t>(a.size()));
  if (!out.empty()) std::memcpy(out.data(), a.data(), out.size() * sizeof(T));
  return out;
}

}  // namespace divu
