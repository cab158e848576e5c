// The MAVLink steps shared by PX4 and ArduPilot, the texts of a MAVLink
// autopilot that has not told its kind yet, and the choice of the object.

#include "autopilot/autopilot.h"

#include <limits>

#include "flight/flag_guard.h"
#include "io/flight_commands.h"
#include "io/nav_answer.h"
#include "rules/mode_class.h"

namespace fc = flight_commands;

namespace navigation_api
{

Autopilot& Autopilots::of(bool is_dji, uint8_t mavlink_kind)
{
  if (is_dji)
  {
    return dji_;
  }
  switch (mavlink_kind)
  {
    case AUTOPILOT_PX4:
      return px4_;
    case AUTOPILOT_ARDUPILOT:
      return ardupilot_;
    default:
      return untold_;
  }
}

bool MavlinkAutopilot::send_takeoff(const TakeoffCommand& command, flight_checks::FlagGuard& taking_off,
                                    core_api::TakeOff::Response& res)
{
  // Raised before the command: the autopilot reports its own take-off mode
  // at once, and the vehicle-state rules must take that for this take-off
  // (granting access) rather than cancel its goal.
  taking_off.raise();
  fc::CommandLongParams takeoff;
  takeoff.param4 = static_cast<float>(command.yaw_rad);
  takeoff.param5 = std::numeric_limits<float>::quiet_NaN();  // MAVLink: not set
  takeoff.param6 = std::numeric_limits<float>::quiet_NaN();
  takeoff.param7 = static_cast<float>(command.altitude_m);
  if (!fc::command_long(link_.clients.command, fc::MAV_CMD_NAV_TAKEOFF, takeoff))
  {
    answer(res, false, Level::FATAL, "Autopilot rejected TakeOff command");
    return false;
  }
  return true;
}

std::string MavlinkAutopilot::still_disarmed_advice() const
{
  return "Try arming with RC.";
}

std::optional<flight_rules::TakeoffClimb> MavlinkAutopilot::takeoff_climb() const
{
  // PX4's way (and the guess for a kind not told yet): the climb in its
  // take-off mode, which it leaves for its hold mode at the height.
  return flight_rules::TakeoffClimb{MODE_TAKEOFF, true};
}

bool MavlinkAutopilot::send_land(core_api::Land::Response& res)
{
  if (!fc::command_long(link_.clients.command, fc::MAV_CMD_NAV_LAND, fc::CommandLongParams()))
  {
    answer(res, false, Level::FATAL, "Could not send Land command to autopilot ..try again");
    return false;
  }
  return true;
}

void MavlinkAutopilot::return_to_launch(core_api::RTL::Response& res)
{
  if (fc::set_mode(link_.clients.set_mode, rtl_mode()))
  {
    answer(res, true, Level::INFO, "RTL Triggered by ZarlAPI");
  }
  else
  {
    answer(res, false, Level::ERROR, "Vehicle rejected RTL command");
  }
}

void MavlinkAutopilot::set_geofence(const core_api::GeofenceSet::Request& /*req*/, core_api::GeofenceSet::Response& res)
{
  res.message = nav_answer(Level::FATAL, "Geofence Set" + link_hint(), "Nav: Geofence Set" + link_hint_log());
}

void MavlinkAutopilot::get_geofence(core_api::GeofenceGet::Response& res)
{
  res.message = nav_answer(
      Level::FATAL,
      "Geofence could not be retrieved. Could not communicate with autopilot, make sure these parameters are set "
      "correctly for (PX4): SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, "
      "SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1",
      "Nav: Geofence could not be retrieved. Could not communicate with autopilot, make sure these parameters are "
      "set correctly for (PX4):SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for "
      "(APM):SERIAL2_BAUD=921, SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1");
}

std::string MavlinkAutopilot::link_hint() const
{
  return " Failed. Could not communicate with autopilot, make sure these parameters are set correctly: "
         "SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, "
         "SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1";
}

std::string MavlinkAutopilot::link_hint_log() const
{
  return " Failed. Could not communicate with autopilot, make sure these parameters are set correctly for "
         "(PX4):SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, "
         "SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1";
}

}  // namespace navigation_api
