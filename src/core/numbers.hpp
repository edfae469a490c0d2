#pragma once

namespace divu {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

}  // namespace divu
