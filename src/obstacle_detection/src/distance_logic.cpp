/*
 * Pure conversions behind the node: two sensors' scans become six-sector arrays, raw readings
 * become ranges the autopilot accepts, the virtual wall becomes a range along the heading, and
 * velocities become position steps. Nothing here keeps state, so each function can be tested alone
 * with plain numbers.
 */
#include "obstacle_detection/distance_logic.h"

#include <cmath>

namespace obstacle_detection
{

std::optional<Sectors> guidanceSectors(const std::vector<float>& r)
{
  if (r.size() < kScanRanges)
    return std::nullopt;
  // Scan ranges 1, 2, 4, 0 and 3 fill sectors 0, 1, 3, 4 and 5; sector 2 gets kNoSensor_m, and
  // ranges past the fifth are ignored.
  return Sectors{r[1], r[2], kNoSensor_m, r[4], r[0], r[3]};
}

std::optional<Sectors> maxbotixSectors(const std::vector<float>& r)
{
  if (r.size() < kScanRanges)
    return std::nullopt;
  return Sectors{r[0], r[1], r[2], r[3], kNoSensor_m, r[4]};
}

// At or below the minimum is no measurement; at or above the maximum means nothing within range
// and goes out as the maximum.
std::optional<float> sendableRange_m(float reading_m)
{
  if (!(reading_m > kMinRange_m))
    return std::nullopt;  // NaN too
  if (reading_m >= kMaxRange_m)
    return kMaxRange_m;
  return reading_m;
}

std::optional<float> virtualWallRange_m(float wall_distance_m, float initial_x_m, double x_m, double yaw_rad)
{
  if (!(wall_distance_m > 0.0f))
    return std::nullopt;
  const double cos_yaw = std::cos(yaw_rad);
  if (!(cos_yaw > 0.0))
    return std::nullopt;                                 // facing away from the wall, or along it
  const float wall_x_m = initial_x_m + wall_distance_m;  // float32 on purpose: the wall as it is kept
  // Example: a wall 5 m from start x 2 sits at x 7; from x 4 at yaw pi/3 (cosine 0.5) the range
  // along the heading is (7 - 4) / 0.5 = 6 m.
  const double range_m = (static_cast<double>(wall_x_m) - x_m) / cos_yaw;
  if (std::isnan(range_m))
    return std::nullopt;
  // A wall reached or passed gives zero or less, sent as the minimum.
  if (range_m < kMinRange_m)
    return kMinRange_m;
  if (range_m > kMaxRange_m)
    return kMaxRange_m;
  return static_cast<float>(range_m);
}

std::optional<float> nearer(std::optional<float> a, std::optional<float> b)
{
  if (!a)
    return b;
  if (!b)
    return a;
  return *a < *b ? a : b;
}

bool isPlausibleVelocity(const Vector3& v)
{
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
    return false;
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) <= kMaxPlausibleSpeed_mps;
}

Vector3 trapezoidDelta_m(const Vector3& previous_mps, const Vector3& current_mps, double step_s)
{
  Vector3 delta;
  // From 1 m/s to 3 m/s over 0.04 s: (1 + 3) / 2 * 0.04 = 0.08 m.
  delta.x = (previous_mps.x + current_mps.x) * 0.5 * step_s;
  delta.y = (previous_mps.y + current_mps.y) * 0.5 * step_s;
  delta.z = (previous_mps.z + current_mps.z) * 0.5 * step_s;
  return delta;
}

}  // namespace obstacle_detection
