/*
 * Computes the per-axis goal errors and the single weighted error compared against a goal's
 * tolerance, converts NED goals into the ENU DJI setpoint axes, picks the setpoint kind the loop
 * streams, and lists the goal fields that cannot be flown. The functions share no state.
 * goal_reached takes the sum_sq_error that either error function produces.
 */
#include "navigation_util/goal_error.h"

#include <cmath>

#include <zarl_common/numbers.h>

namespace navigation_util
{

// A value the autopilot receives as float32 must stay finite there.
using zarl_common::fits_float32;

namespace
{

constexpr double TWO_PI = 2.0 * M_PI;

// Appends a field name only when its check failed, comma-separated. For example, a failing x and a
// failing tolerance give "pose.position.x, tolerance".
void note_fault(std::string& faults, bool ok, const char* field)
{
  if (ok)
    return;
  if (!faults.empty())
    faults += ", ";
  faults += field;
}

}  // namespace

PositionErrors position_errors(const PositionTarget& target, const PositionMeasurement& measured)
{
  PositionErrors errors;
  errors.position_m.x = target.position_ned_m.x - measured.position_ned_m.x;
  errors.position_m.y = target.position_ned_m.y - measured.position_ned_m.y;
  errors.position_m.z = target.position_ned_m.z - measured.position_ned_m.z;
  // Wrapping keeps the shortest turn. A target of 3.0 and a measured -3.0 give 6.0, which becomes
  // about -0.283.
  errors.yaw_rad = wrap_angle_rad(target.yaw_rad - measured.yaw_rad);

  // A weight of 0 drops the x, y and yaw terms, so only the z error remains.
  const double w = target.xy_valid ? 1.0 : 0.0;
  const Vec3& e = errors.position_m;
  // float32 on purpose: the yaw term is formed in single precision.
  const float yaw_term = YAW_ERROR_WEIGHT * errors.yaw_rad * errors.yaw_rad;
  // For errors (3, 4, 0) and a yaw error of 0.1, the yaw term is 1 and the sum is 9 + 16 + 1 = 26,
  // so sum_sq_error is about 5.10.
  const double sum = w * e.x * e.x + w * e.y * e.y + e.z * e.z + w * static_cast<double>(yaw_term);
  errors.sum_sq_error = static_cast<float>(std::sqrt(sum));
  return errors;
}

VelocityErrors velocity_errors(const VelocityTarget& target, const VelocityMeasurement& measured)
{
  VelocityErrors errors;
  errors.linear.x = target.linear.x - measured.velocity_ned_m_s.x;
  errors.linear.y = target.linear.y - measured.velocity_ned_m_s.y;
  // Here the target z is a position to hold, so it is compared with the measured position, not the
  // vertical velocity.
  errors.linear.z = target.alt_rate_invalid ? target.linear.z - measured.position_ned_m.z
                                            : target.linear.z - measured.velocity_ned_m_s.z;
  errors.yaw_rate_rad_s = target.yaw_rate_rad_s - measured.yaw_rate_rad_s;

  const Vec3& f = errors.linear;
  const double r = errors.yaw_rate_rad_s;
  // The yaw-rate term carries the same weight of 100, and no axis is masked here.
  const double sum = f.x * f.x + f.y * f.y + f.z * f.z + static_cast<double>(YAW_ERROR_WEIGHT) * r * r;
  errors.sum_sq_error = static_cast<float>(std::sqrt(sum));
  return errors;
}

bool goal_reached(bool evaluated_since_acceptance, float sum_sq_error, float tolerance)
{
  // NaN compares false, so a non-finite error or tolerance never counts as reached.
  return evaluated_since_acceptance && sum_sq_error < tolerance;
}

float wrap_angle_rad(float angle_rad)
{
  // std::remainder subtracts the nearest multiple of 2*pi, computed in double. For example, 4.0
  // becomes about -2.283.
  return static_cast<float>(std::remainder(static_cast<double>(angle_rad), TWO_PI));
}

float clamp_dji_offset_m(double error_m)
{
  // For example, 3.5 gives 2.0 and -0.7 is unchanged. NaN fails both comparisons and passes
  // through as NaN.
  if (error_m > DJI_OFFSET_LIMIT_M)
    return static_cast<float>(DJI_OFFSET_LIMIT_M);
  if (error_m < -DJI_OFFSET_LIMIT_M)
    return static_cast<float>(-DJI_OFFSET_LIMIT_M);
  return static_cast<float>(error_m);
}

// Yaw 0 (north) gives a heading of 1.5708, and a yaw of pi/2 (east) gives about 0.
std::array<float, 4> dji_position_axes(const Vec3& stored_error_ned_m, double goal_z_ned_m, float goal_yaw_rad)
{
  // NED in, ENU out: east = NED y, north = NED x, up = -NED z.
  return {clamp_dji_offset_m(stored_error_ned_m.y), clamp_dji_offset_m(stored_error_ned_m.x),
          -static_cast<float>(goal_z_ned_m), static_cast<float>(DJI_NORTH_HEADING_RAD - goal_yaw_rad)};
}

// The yaw rate is negated because a positive NED yaw turns clockwise seen from above and a
// positive ENU yaw turns counterclockwise.
std::array<float, 4> dji_velocity_axes(const Vec3& goal_linear_ned, float goal_yaw_rate_rad_s)
{
  // NED in, ENU out.
  return {static_cast<float>(goal_linear_ned.y), static_cast<float>(goal_linear_ned.x),
          -static_cast<float>(goal_linear_ned.z), -goal_yaw_rate_rad_s};
}

bool all_finite(const std::array<float, 4>& axes)
{
  for (float axis : axes)
    if (!std::isfinite(axis))
      return false;
  return true;
}

// Position wins when both goals are active. With neither active, the current mode is kept, so the
// stream continues after a goal ends.
StreamMode next_stream_mode(StreamMode current, bool position_goal_active, bool velocity_goal_active)
{
  if (position_goal_active)
    return StreamMode::POSITION;
  if (velocity_goal_active)
    return StreamMode::VELOCITY;
  return current;
}

std::string position_goal_fault(const Vec3& position_ned_m, double qx, double qy, double qz, double qw, float tolerance)
{
  std::string faults;
  note_fault(faults, fits_float32(position_ned_m.x), "pose.position.x");
  note_fault(faults, fits_float32(position_ned_m.y), "pose.position.y");
  note_fault(faults, fits_float32(position_ned_m.z), "pose.position.z");
  const bool orientation_finite = std::isfinite(qx) && std::isfinite(qy) && std::isfinite(qz) && std::isfinite(qw);
  note_fault(faults, orientation_finite, "pose.orientation");
  // The length is tested only for finite components: a zero quaternion gives 0, and qx = 1e200
  // squares to infinity, and both are reported.
  if (orientation_finite)
  {
    const double length2 = qx * qx + qy * qy + qz * qz + qw * qw;
    note_fault(faults, length2 > 0.0 && std::isfinite(length2), "pose.orientation (zero or unbounded length)");
  }
  // Only finiteness is required here; goal_reached itself never succeeds for a tolerance of 0 or
  // less.
  note_fault(faults, std::isfinite(tolerance), "tolerance");
  return faults;
}

// Each of the six twist components and the tolerance is checked, and names accumulate in this
// fixed order.
std::string velocity_goal_fault(const Vec3& linear, const Vec3& angular, float tolerance)
{
  std::string faults;
  note_fault(faults, fits_float32(linear.x), "twist.linear.x");
  note_fault(faults, fits_float32(linear.y), "twist.linear.y");
  note_fault(faults, fits_float32(linear.z), "twist.linear.z");
  note_fault(faults, fits_float32(angular.x), "twist.angular.x");
  note_fault(faults, fits_float32(angular.y), "twist.angular.y");
  note_fault(faults, fits_float32(angular.z), "twist.angular.z");
  note_fault(faults, std::isfinite(tolerance), "tolerance");
  return faults;
}

}  // namespace navigation_util
