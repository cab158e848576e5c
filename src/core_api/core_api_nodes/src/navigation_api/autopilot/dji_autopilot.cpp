// DJI's steps: take-off, landing and return home through DJI's task control;
// no geofence.

#include "autopilot/autopilot.h"

#include "io/flight_commands.h"
#include "io/nav_answer.h"

namespace fc = flight_commands;

namespace navigation_api
{

// Ignores the take-off numbers and never raises the take-off flag, because DJI's task flies its
// own climb. Returning false after the answer makes the take-off handler stop without answering
// again.
bool DjiAutopilot::send_takeoff(const TakeoffCommand& /*command*/, flight_checks::FlagGuard& /*taking_off*/,
                                core_api::TakeOff::Response& res)
{
  if (!fc::dji_task(link_.nh, fc::DJI_TASK_TAKEOFF))
  {
    answer(res, false, Level::FATAL, "DJI Autopilot rejected TakeOff command");
    return false;
  }
  nav_log(Level::INFO, "Takeoff command accepted by DJI Autopilot");
  return true;
}

// Ends the take-off timeout's text when the vehicle is still disarmed, after "Seems like vehicle
// is still in disarmed state."
std::string DjiAutopilot::still_disarmed_advice() const
{
  return "Make sure throttle stick is exactly at center.";
}

std::optional<flight_rules::TakeoffClimb> DjiAutopilot::takeoff_climb() const
{
  // DJI's take-off task flies its own climb; the final hold only cancels the
  // goals, which leaves the task alone.
  return std::nullopt;
}

// Only logs on acceptance. The landing handler gives the answer afterwards, either at once for an
// asynchronous call or after its wait.
bool DjiAutopilot::send_land(core_api::Land::Response& res)
{
  if (!fc::dji_task(link_.nh, fc::DJI_TASK_LAND))
  {
    answer(res, false, Level::FATAL, "DJI Autopilot rejected Land command");
    return false;
  }
  nav_log(Level::INFO, "Land command accepted by DJI");
  return true;
}

// Answers both outcomes itself, since the handler returns straight after this step.
void DjiAutopilot::return_to_launch(core_api::RTL::Response& res)
{
  if (fc::dji_task(link_.nh, fc::DJI_TASK_GO_HOME))
  {
    answer(res, true, Level::INFO, "RTH command accepted by DJI");
  }
  else
  {
    answer(res, false, Level::FATAL, "DJI Autopilot rejected RTH command");
  }
}

// Refuses every request without reading it.
void DjiAutopilot::set_geofence(const core_api::GeofenceSet::Request& /*req*/, core_api::GeofenceSet::Response& res)
{
  answer(res, false, Level::ERROR, "Geofence could not be set. API not supported for DJI");
}

void DjiAutopilot::get_geofence(core_api::GeofenceGet::Response& res)
{
  answer(res, false, Level::ERROR, "Geofence could not be retrieved. API not supported for DJI");
}

// Appended to the command's name when the autopilot's telemetry is missing, hence the leading
// space. The log line uses this same text.
std::string DjiAutopilot::link_hint() const
{
  return " Failed. Could not communicate with DJI autopilot, make sure launch file at "
         "/zarl/zarlos/zarlcore/share/dji_sdk/launch/sdk.launch has correct parameters";
}

}  // namespace navigation_api
