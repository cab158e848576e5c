/*
 * Maps a flight mode string to a unified "SOURCE|MODE" name. The vehicle type decides LOITER and
 * BRAKE, whose meaning differs between fixed-wing and other vehicles. An unknown mode keeps its
 * text after "UNMAPPED|".
 */
#include "core_api_nodes/setup_api/unified_mode.h"

#include <initializer_list>

namespace setup_api
{

namespace
{
// Matches are exact and case-sensitive; there is no prefix matching here.
bool is_one_of(const std::string& mode, std::initializer_list<const char*> names)
{
  for (const char* name : names)
  {
    if (mode == name)
      return true;
  }
  return false;
}
}  // namespace

std::string unified_mode_name(const std::string& mode, uint8_t mav_type)
{
  const bool fixed_wing = mav_type == MAV_TYPE_FIXED_WING;

  // First matching row wins; the order matters (AUTO.* before the AUTO
  // prefix, the fixed-wing LOITER before the multicopter one).
  if (is_one_of(mode, {"MANUAL", "STABILIZE", "STABILIZED"}))
    return "RC|MANUAL";
  if (is_one_of(mode, {"ALTCTL", "ALT_HOLD"}))
    return "RC|ALTCTL";
  if (is_one_of(mode, {"POSCTL", "POSHOLD"}))
    return "RC|POSCTL";
  if (is_one_of(mode, {"AUTO.LAND", "LAND"}))
    return "API|LAND";
  if (mode == "AUTO.TAKEOFF")
    return "API|TAKEOFF";
  if (is_one_of(mode, {"AUTO.MISSION", "AUTO"}))
    return "API|WAYPOINT";
  if (is_one_of(mode, {"AUTO.RTL", "RTL"}))
    return "API|RTL";
  // LOITER on a non-fixed-wing vehicle falls through to RC|LOITER, while BRAKE on a fixed-wing
  // reaches UNMAPPED|BRAKE.
  if (mode == "AUTO.LOITER" || (mode == "LOITER" && fixed_wing) || (mode == "BRAKE" && !fixed_wing))
    return "API|HOLD";
  // Any AUTO-prefixed name not matched above becomes API|AUTO.
  if (mode.compare(0, 4, "AUTO") == 0)
    return "API|AUTO";
  if (is_one_of(mode, {"OFFBOARD", "GUIDED"}))
    return "API|POSCTL";
  if (mode == "LOITER")
    return "RC|LOITER";
  // For example, "ACRO" gives "UNMAPPED|ACRO".
  return "UNMAPPED|" + mode;
}

}  // namespace setup_api
