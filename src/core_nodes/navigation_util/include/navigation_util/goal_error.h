// Goal arithmetic of the goal execution server: error metrics, the success
// test, the DJI setpoint axes and the goal value checks. No ROS handles here.
//
// Frames: goals, telemetry and errors are local NED (metres, radians, m/s);
// only the DJI setpoint axes are ENU.
#pragma once

#include <array>
#include <string>

namespace navigation_util
{

struct Vec3
{
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Weight of the yaw (or yaw-rate) error against the metric errors.
constexpr float YAW_ERROR_WEIGHT = 100.0f;
// Limit of the DJI position offsets, metres.
constexpr double DJI_OFFSET_LIMIT_M = 2.0;
// ENU heading of NED yaw 0 (north); kept at this value, not pi/2.
constexpr double DJI_NORTH_HEADING_RAD = 1.5708;

// ---- position goals ---------------------------------------------------------

struct PositionTarget
{
  Vec3 position_ned_m;
  float yaw_rad = 0.0f;
  bool xy_valid = true;  // false: only the z error counts
};

struct PositionMeasurement
{
  Vec3 position_ned_m;
  float yaw_rad = 0.0f;  // 0 while no attitude is known
};

struct PositionErrors
{
  Vec3 position_m;            // target minus measured, NED
  float yaw_rad = 0.0f;       // target minus measured heading, wrapped to [-pi, pi]
  float sum_sq_error = 0.0f;  // sqrt of the weighted sum of squares
};

PositionErrors position_errors(const PositionTarget& target, const PositionMeasurement& measured);

// ---- velocity goals ---------------------------------------------------------

struct VelocityTarget
{
  // x, y: NED velocity; z: NED vertical velocity, or NED z position to hold
  // when alt_rate_invalid is set.
  Vec3 linear;
  float yaw_rate_rad_s = 0.0f;
  bool alt_rate_invalid = false;
};

struct VelocityMeasurement
{
  Vec3 position_ned_m;
  Vec3 velocity_ned_m_s;
  float yaw_rate_rad_s = 0.0f;  // 0 while no IMU rate is known
};

struct VelocityErrors
{
  Vec3 linear;  // velocity error per axis; z is a position error with alt_rate_invalid
  float yaw_rate_rad_s = 0.0f;
  float sum_sq_error = 0.0f;
};

VelocityErrors velocity_errors(const VelocityTarget& target, const VelocityMeasurement& measured);

// ---- success test -----------------------------------------------------------

// A goal is reached once its error has been evaluated at least once since it
// was accepted and the last error is strictly below the tolerance. A tolerance
// of 0 or less is never met; neither is a non-finite error.
bool goal_reached(bool evaluated_since_acceptance, float sum_sq_error, float tolerance);

// ---- angles -----------------------------------------------------------------

// Wraps an angle into [-pi, pi].
float wrap_angle_rad(float angle_rad);

// ---- DJI setpoint axes (ENU) ------------------------------------------------

// Offset limit applied to a stored position error, metres.
float clamp_dji_offset_m(double error_m);

// [east offset, north offset, up, ENU heading]: the clamped stored y and x
// errors (NED y is east, x is north), the negated goal z and 1.5708 - goal yaw.
std::array<float, 4> dji_position_axes(const Vec3& stored_error_ned_m, double goal_z_ned_m, float goal_yaw_rad);

// [east velocity, north velocity, up velocity, ENU yaw rate] from a NED goal.
std::array<float, 4> dji_velocity_axes(const Vec3& goal_linear_ned, float goal_yaw_rate_rad_s);

bool all_finite(const std::array<float, 4>& axes);

// ---- stream selection -------------------------------------------------------

// Which setpoint the 5 Hz loop streams: none before the first goal, then the
// active goal's kind (position first), kept while no goal is active.
enum class StreamMode
{
  NONE,
  POSITION,
  VELOCITY
};

StreamMode next_stream_mode(StreamMode current, bool position_goal_active, bool velocity_goal_active);

// ---- goal value checks ------------------------------------------------------

// Names of the goal fields that cannot be flown; empty when the goal is sound.
// Values streamed to DJI as float32 must also fit a float32.
std::string position_goal_fault(const Vec3& position_ned_m, double qx, double qy, double qz, double qw,
                                float tolerance);
std::string velocity_goal_fault(const Vec3& linear, const Vec3& angular, float tolerance);

}  // namespace navigation_util
