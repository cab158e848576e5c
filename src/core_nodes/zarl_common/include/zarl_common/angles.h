// The system's one degree-to-radian constant. Plain C++.
#pragma once

namespace zarl_common
{

// Degrees to radians as the autopilot's own code writes it: this truncated
// value, not pi/180, so that conversions reproduce the autopilot's numbers
// (its map projection, its heading in degrees) exactly.
constexpr double DEG_TO_RAD = 0.01745329251994;

}  // namespace zarl_common
