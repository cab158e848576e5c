// ArduPilot's own steps: its take-off climb, its return mode's name, and the
// geofence through the bridge's geofence services.

#include "autopilot/autopilot.h"

#include <mavros_msgs/GeofencePull.h>
#include <mavros_msgs/GeofencePush.h>

#include "io/mission_calls.h"
#include "io/nav_answer.h"
#include "rules/mission_rules.h"

using mission::call_once;

namespace navigation_api
{

std::string ArduPilotAutopilot::arm_refusal_text() const
{
  return "System CANNOT be ARMED. REJECTING Takeoff command";
}

std::optional<flight_rules::TakeoffClimb> ArduPilotAutopilot::takeoff_climb() const
{
  // Climbs in GUIDED and stays there at the height.
  return flight_rules::TakeoffClimb{MODE_API, false};
}

// Refusals are checked in order: the general fence checks first, then the ArduPilot-specific ones
// only when those passed, so the answer carries the first refusal found. An empty latitude list
// passes both and is pushed as is, which clears the fence.
void ArduPilotAutopilot::set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res)
{
  std::string refusal = mission::check_fence_request(req.min_alt, req.max_alt, req.lat, req.lng, false);
  if (refusal.empty() && req.lat.empty())
  {
    nav_log(Level::INFO, "Geofence polygon array is empty. Sending geofence clear command.");
  }
  if (refusal.empty())
  {
    refusal = mission::check_ardupilot_fence(req.lat, req.lng);
  }
  if (!refusal.empty())
  {
    answer(res, false, Level::ERROR, refusal);
    return;
  }
  mavros_msgs::GeofencePush push;
  push.request.lat = req.lat;
  push.request.lng = req.lng;
  // Success is judged by push.response.success alone, which a freshly built ROS response holds as
  // false until the bridge answers otherwise.
  call_once(link_.nh, "mavros/geofence/push", push);
  if (!push.response.success)
  {
    answer(res, false, Level::ERROR, "Geofence could not be set. Unknown error occured");
    return;
  }
  // The count comes from the bridge's answer and also picks the text: a count of 0 reports the
  // fence as cleared, any other count as set.
  res.count = push.response.count;
  answer(res, true, Level::INFO, push.response.count != 0 ? "Geofence is set" : "Geofence is cleared");
}

void ArduPilotAutopilot::get_geofence(core_api::GeofenceGet::Response& res)
{
  mavros_msgs::GeofencePull pull;
  // As with the push, only pull.response.success decides; on failure nothing from the pull is
  // copied into the answer.
  call_once(link_.nh, "mavros/geofence/pull", pull);
  if (!pull.response.success)
  {
    answer(res, false, Level::ERROR, "Geofence could not be retrieved. Unknown error occured");
    return;
  }
  res.count = pull.response.count;
  res.lat = pull.response.lat;
  res.lng = pull.response.lng;
  answer(res, true, Level::INFO, "Geofence is retrieved");
}

std::string ArduPilotAutopilot::link_hint() const
{
  return " Failed. Could not communicate with autopilot, make sure these parameters are set correctly: "
         "SERIAL2_BAUD=921, SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1";
}

}  // namespace navigation_api
