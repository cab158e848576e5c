/*
 * Reduces the autopilot's mode name, from PX4 or ArduPilot, to a ModeClass and picks the mode
 * names the node asks for. vehicle_mode_class tests the name top-down, so the order decides shared
 * names. The specific AUTO.* names come before the "AUTO" prefix catch-all, and LOITER and BRAKE
 * are split by whether the vehicle is a fixed wing. The remaining predicates compare classes to
 * judge whether a requested switch took effect and how a take-off is going.
 */
#include "rules/mode_class.h"

namespace navigation_api
{

int vehicle_mode_class(bool has_state, const std::string& mode, uint8_t mav_type)
{
  if (!has_state)
  {
    return MODE_UNKNOWN;
  }
  const bool fixed_wing = (mav_type == MAV_TYPE_FIXED_WING);
  // LOITER on a non-fixed-wing vehicle is a pilot mode; on a fixed wing it falls through to hold
  // below.
  if (mode == "MANUAL" || mode == "STABILIZE" || mode == "ALTCTL" || mode == "POSCTL" || mode == "ALT_HOLD" ||
      mode == "POSHOLD" || (mode == "LOITER" && !fixed_wing))
  {
    return MODE_RC;
  }
  if (mode == "AUTO.TAKEOFF")
  {
    return MODE_TAKEOFF;
  }
  if (mode == "AUTO.LAND" || mode == "LAND")
  {
    return MODE_LAND;
  }
  if (mode == "AUTO.RTL" || mode == "RTL")
  {
    return MODE_RTL;
  }
  if (mode == "AUTO.MISSION")
  {
    return MODE_MISSION;
  }
  // BRAKE on a fixed wing matches nothing and ends as MODE_UNKNOWN.
  if (mode == "AUTO.LOITER" || (fixed_wing && mode == "LOITER") || (!fixed_wing && mode == "BRAKE"))
  {
    return MODE_HOLD;
  }
  // Example: "AUTO.PRECLAND" gives MODE_AUTO. This must stay after the AUTO.* checks, or those
  // names would land here.
  if (mode.compare(0, 4, "AUTO") == 0)
  {
    return MODE_AUTO;
  }
  if (mode == "OFFBOARD" || mode == "GUIDED")
  {
    return MODE_API;
  }
  return MODE_UNKNOWN;
}

std::string mission_mode_name(uint8_t autopilot)
{
  return autopilot == AUTOPILOT_ARDUPILOT ? zarl_common::APM_MODE_AUTO : zarl_common::PX4_MODE_MISSION;
}

std::string hold_mode_name(uint8_t autopilot, bool has_state, uint8_t mav_type)
{
  if (autopilot == AUTOPILOT_ARDUPILOT)
  {
    // Without a state the frame is unknown, so LOITER is asked for.
    return (has_state && mav_type != MAV_TYPE_FIXED_WING) ? zarl_common::APM_MODE_BRAKE : zarl_common::APM_MODE_LOITER;
  }
  return zarl_common::PX4_MODE_LOITER;
}

std::string api_mode_name(uint8_t autopilot)
{
  return autopilot == AUTOPILOT_ARDUPILOT ? zarl_common::APM_MODE_GUIDED : zarl_common::PX4_MODE_OFFBOARD;
}

bool mode_switch_reached(int requested_class, int current_class)
{
  switch (requested_class)
  {
    case MODE_MISSION:
      // The autopilot may pass through its take-off or another AUTO mode.
      return current_class == MODE_MISSION || current_class == MODE_TAKEOFF || current_class == MODE_AUTO;
    case MODE_HOLD:
      return current_class == MODE_HOLD;
    case MODE_API:
      return current_class == MODE_API;
    // Any other requested class, such as MODE_RC, never counts as reached.
    default:
      return false;
  }
}

bool known_airborne_mode(int mode_class)
{
  return mode_class == MODE_RC || mode_class == MODE_MISSION || mode_class == MODE_AUTO || mode_class == MODE_UNKNOWN;
}

bool taken_over_from_takeoff(int mode_class)
{
  return mode_class == MODE_RC || mode_class == MODE_LAND || mode_class == MODE_RTL || mode_class == MODE_MISSION ||
         mode_class == MODE_AUTO;
}

}  // namespace navigation_api
