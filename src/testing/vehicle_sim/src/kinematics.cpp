/*
 * Stateless motion, heading and naming helpers for the simulated vehicle. step_toward and
 * bound_velocity limit motion in NED metres, with horizontal and vertical caps applied separately.
 * wrap_pi and step_yaw keep headings in (-pi, pi] and turn them at a bounded rate. local_to_geo
 * and geo_to_local convert NED offsets to and from geographic positions about an origin on a
 * sphere. The rest map a Flavour to mode names, autopilot codes and DJI flight status values.
 */
#include "vehicle_sim/kinematics.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <zarl_common/mavlink.h>

namespace vehicle_sim
{
namespace
{
const double kEarthRadiusM = 6371000.0;
const double kDegToRad = M_PI / 180.0;
}  // namespace

Ned step_toward(const Ned& from, const Ned& to, double max_horizontal_mps, double max_vertical_mps, double dt_s,
                double residual_m)
{
  const double dn = to.north - from.north;
  const double de = to.east - from.east;
  const double dd = to.down - from.down;
  const double distance = std::sqrt(dn * dn + de * de + dd * dd);
  // Returns `from` unchanged when already within residual_m, when distance is NaN (the negated
  // comparison catches it) or when dt_s is not positive.
  if (!(distance > residual_m) || dt_s <= 0.0)
    return from;

  // Vector to the stop point, `residual_m` before the target on the straight line.
  const double reach = (distance - residual_m) / distance;
  Ned move{dn * reach, de * reach, dd * reach};

  const double horizontal = std::hypot(move.north, move.east);
  const double vertical = std::fabs(move.down);
  // One factor scales the whole move, so the direction is kept and the tighter cap wins: from the
  // origin to (10,0,0) with residual 1, 2 m/s horizontal and dt 0.5, the move is (9,0,0), the
  // factor is 1/9 and the result is (1,0,0).
  double factor = 1.0;
  if (horizontal > max_horizontal_mps * dt_s)
    factor = std::min(factor, max_horizontal_mps * dt_s / horizontal);
  if (vertical > max_vertical_mps * dt_s)
    factor = std::min(factor, max_vertical_mps * dt_s / vertical);

  return Ned{from.north + move.north * factor, from.east + move.east * factor, from.down + move.down * factor};
}

Ned bound_velocity(const Ned& velocity, double max_horizontal_mps, double max_vertical_mps)
{
  Ned out = velocity;
  const double horizontal = std::hypot(velocity.north, velocity.east);
  // Horizontal speed is scaled as a vector, but down is clamped on its own, so the direction can
  // change: (3,4,-5) with caps 2.5 and 2 gives (1.5,2,-2).
  if (horizontal > max_horizontal_mps && horizontal > 0.0)
  {
    out.north *= max_horizontal_mps / horizontal;
    out.east *= max_horizontal_mps / horizontal;
  }
  if (std::fabs(velocity.down) > max_vertical_mps)
    out.down = std::copysign(max_vertical_mps, velocity.down);
  return out;
}

double wrap_pi(double angle_rad)
{
  if (!std::isfinite(angle_rad))
    return 0.0;
  // A zero or negative remainder gets 2pi added, so the result lies in (-pi, pi]: -pi becomes pi,
  // and 3pi/2 becomes -pi/2.
  double a = std::fmod(angle_rad + M_PI, 2.0 * M_PI);
  if (a <= 0.0)
    a += 2.0 * M_PI;
  return a - M_PI;
}

double step_yaw(double yaw_rad, double target_rad, double max_rate_radps, double dt_s)
{
  // The error goes the short way round: from yaw 3.0 to target -3.0 it is about +0.28, so the yaw
  // turns positive through pi. Within one step's limit it snaps to the target.
  const double error = wrap_pi(target_rad - yaw_rad);
  const double limit = max_rate_radps * dt_s;
  if (std::fabs(error) <= limit)
    return wrap_pi(target_rad);
  return wrap_pi(yaw_rad + std::copysign(limit, error));
}

Geo local_to_geo(const Geo& origin, const Ned& local)
{
  Geo out;
  // Flat approximation about the origin: metres become degrees through the sphere radius, with
  // east scaled by the cosine of the origin's latitude. Altitude is up, so down is subtracted.
  // geo_to_local inverts this for the same origin.
  out.latitude_deg = origin.latitude_deg + (local.north / kEarthRadiusM) / kDegToRad;
  out.longitude_deg =
      origin.longitude_deg + (local.east / (kEarthRadiusM * std::cos(origin.latitude_deg * kDegToRad))) / kDegToRad;
  out.altitude_m = origin.altitude_m - local.down;
  return out;
}

Ned geo_to_local(const Geo& origin, const Geo& point)
{
  Ned out;
  out.north = (point.latitude_deg - origin.latitude_deg) * kDegToRad * kEarthRadiusM;
  out.east = (point.longitude_deg - origin.longitude_deg) * kDegToRad * kEarthRadiusM *
             std::cos(origin.latitude_deg * kDegToRad);
  out.down = origin.altitude_m - point.altitude_m;
  return out;
}

bool is_known_mode(Flavour flavour, const std::string& mode)
{
  static const std::set<std::string> px4 = {
      "MANUAL",       "ACRO",      "ALTCTL",       "POSCTL",       "OFFBOARD",
      "STABILIZED",   "RATTITUDE", "AUTO.MISSION", "AUTO.LOITER",  "AUTO.RTL",
      "AUTO.LAND",    "AUTO.RTGS", "AUTO.READY",   "AUTO.TAKEOFF", "AUTO.FOLLOW_TARGET",
      "AUTO.PRECLAND"};
  static const std::set<std::string> apm = {
      "STABILIZE", "ACRO", "ALT_HOLD", "AUTO",    "GUIDED", "LOITER", "RTL",        "CIRCLE",       "LAND",     "DRIFT",
      "SPORT",     "FLIP", "AUTOTUNE", "POSHOLD", "BRAKE",  "THROW",  "AVOID_ADSB", "GUIDED_NOGPS", "SMART_RTL"};
  // Lookups are exact and case-sensitive; Dji has no set, so every mode is unknown for it.
  switch (flavour)
  {
    case Flavour::Px4:
      return px4.count(mode) > 0;
    case Flavour::Apm:
      return apm.count(mode) > 0;
    case Flavour::Dji:
      return false;
  }
  return false;
}

ModeBehaviour mode_behaviour(const std::string& mode)
{
  // Does not depend on the flavour; any mode not listed here, AUTO.MISSION included, counts as
  // Hold.
  if (mode == "OFFBOARD" || mode == "GUIDED")
    return ModeBehaviour::Api;
  if (mode == "AUTO.TAKEOFF")
    return ModeBehaviour::TakeOff;
  if (mode == "AUTO.LAND" || mode == "LAND")
    return ModeBehaviour::Land;
  if (mode == "AUTO.RTL" || mode == "RTL" || mode == "SMART_RTL")
    return ModeBehaviour::Return;
  return ModeBehaviour::Hold;
}

std::string api_mode_name(Flavour flavour)
{
  // Any flavour but Apm, Dji included, gets the PX4 name; the four functions below do the same.
  return flavour == Flavour::Apm ? zarl_common::APM_MODE_GUIDED : zarl_common::PX4_MODE_OFFBOARD;
}

std::string hold_mode_name(Flavour flavour)
{
  return flavour == Flavour::Apm ? zarl_common::APM_MODE_LOITER : zarl_common::PX4_MODE_LOITER;
}

std::string land_mode_name(Flavour flavour)
{
  return flavour == Flavour::Apm ? zarl_common::APM_MODE_LAND : zarl_common::PX4_MODE_LAND;
}

std::string return_mode_name(Flavour flavour)
{
  return flavour == Flavour::Apm ? zarl_common::APM_MODE_RTL : zarl_common::PX4_MODE_RTL;
}

std::string mission_mode_name(Flavour flavour)
{
  return flavour == Flavour::Apm ? zarl_common::APM_MODE_AUTO : zarl_common::PX4_MODE_MISSION;
}

unsigned char mav_autopilot_code(Flavour flavour)
{
  switch (flavour)
  {
    case Flavour::Px4:
      return 12;
    case Flavour::Apm:
      return 3;
    case Flavour::Dji:
      return 0;
  }
  return 0;
}

unsigned char dji_flight_status(bool legacy_firmware, bool armed, bool landed, bool taking_off, bool landing)
{
  // Legacy firmware has separate values for take-off and landing, with take-off checked first.
  // Newer firmware only tells ground, split by armed, from airborne, and ignores taking_off and
  // landing.
  if (legacy_firmware)
  {
    if (taking_off)
      return 2;
    if (landing)
      return 4;
    return landed ? 1 : 3;
  }
  if (landed)
    return armed ? 1 : 0;
  return 2;
}

}  // namespace vehicle_sim
