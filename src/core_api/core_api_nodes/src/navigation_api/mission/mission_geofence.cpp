// helmsman's geofence services ("navigation/geofence_set",
// "navigation/geofence_get"). The steps are the autopilot's own (autopilot/):
// on PX4 a text file written over the bridge's file services, on ArduPilot
// the bridge's geofence services, refused on DJI.
#include "node/navigation_api.h"

#include "io/nav_answer.h"

using navigation_api::Level;
using navigation_api::nav_log;

bool NavigationAPI::geofence_set_impl(core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res,
                                      const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Set Geofence command received");
  res.success = false;
  res.count = 0;
  // One set at a time: the autopilot's file sequence (or upload) of one
  // fence never interleaves with another's.
  std::lock_guard<std::mutex> one_at_a_time(geofence_mutex_);
  current_autopilot().set_geofence(req, res);
  return true;
}

bool NavigationAPI::geofence_get_impl(core_api::GeofenceGet::Request& /*req*/, core_api::GeofenceGet::Response& res,
                                      const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Get Geofence command received");
  res.success = false;
  current_autopilot().get_geofence(res);
  return true;
}
