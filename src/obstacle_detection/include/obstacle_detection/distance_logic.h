// rangecast's arithmetic, without ROS: scans to sectors, which ranges may be
// sent, the virtual wall and the pose delta.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace obstacle_detection
{

// Every range rangecast sends declares these limits.
constexpr float kMinRange_m = 0.2f;
constexpr float kMaxRange_m = 10.0f;

// One distance per distance-sensor topic: index i goes to
// "mavros/distance_sensor/sonar_<i+1>_sub".
constexpr std::size_t kSectorCount = 6;
using Sectors = std::array<float, kSectorCount>;
// Marks a sector that has no sensor.
constexpr float kNoSensor_m = -1.0f;
// Ranges a Guidance or Maxbotix scan must hold; shorter scans are ignored.
constexpr std::size_t kScanRanges = 5;
// Ranges of a "sonar_sensor_sub" scan that become distance-sensor ranges.
constexpr std::size_t kSonarScanRangesUsed = 5;

// DJI Guidance scan [r0..r4] -> [r1, r2, none, r4, r0, r3]; empty when short.
std::optional<Sectors> guidanceSectors(const std::vector<float>& ranges_m);
// Maxbotix scan [r0..r4] -> [r0, r1, r2, r3, none, r4]; empty when short.
std::optional<Sectors> maxbotixSectors(const std::vector<float>& ranges_m);

// What a sensor reading (a sector of a Guidance or Maxbotix scan, or a range
// of a "sonar_sensor_sub" scan) sends to the autopilot, which takes distances
// only within [kMinRange_m, kMaxRange_m] (MAVLink carries them as 16-bit
// centimetres). Nothing for NaN or a reading at or below the minimum range
// (no measurement: too close to tell, or a sector without a sensor); the
// maximum range for a reading at or beyond it, +inf included: nothing within
// range, said as a distance sensor says it, so the sector reads clear rather
// than going stale.
std::optional<float> sendableRange_m(float reading_m);

// Distance along the heading to a wall across the local x axis,
// `wall_distance_m` beyond the first x position (float32 sum, as the wall is
// kept); empty when the wall is off (distance not positive), when the vehicle
// faces away from it (cos(yaw) <= 0) or when an input is NaN. A wall passed or
// closer than the minimum range reads the minimum range; one beyond the
// maximum range (far ahead, or seen almost side-on) reads the maximum range.
std::optional<float> virtualWallRange_m(float wall_distance_m, float initial_x_m, double x_m, double yaw_rad);

// The nearer of two optional distances.
std::optional<float> nearer(std::optional<float> a, std::optional<float> b);

struct Vector3
{
  double x = 0.0, y = 0.0, z = 0.0;
};

// Above indoor flight and above what Guidance's vision-based velocity
// reaches: a velocity beyond it is a faulty reading, and is never integrated.
// It bounds a pose delta to 0.8 m per 0.04 s step.
constexpr double kMaxPlausibleSpeed_mps = 20.0;

// Finite, and its magnitude at most kMaxPlausibleSpeed_mps.
bool isPlausibleVelocity(const Vector3& velocity_mps);

// Distance travelled in `step_s` at a velocity going from `previous_mps` to
// `current_mps` (trapezoid).
Vector3 trapezoidDelta_m(const Vector3& previous_mps, const Vector3& current_mps, double step_s);

}  // namespace obstacle_detection
