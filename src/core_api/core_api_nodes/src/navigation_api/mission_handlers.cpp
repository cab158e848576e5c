// helmsman: mission commands (home position, waypoint missions, geofence,
// onboard scripts). Same handler form as flight_handlers.cpp.
//
// These commands are not available yet: each answers a clear error.

#include "core_api_nodes/navigation_api/nav_answer.h"
#include "core_api_nodes/navigation_api/navigation_api.h"

using navigation_api::answer;
using navigation_api::Level;

namespace {

// Every handler below refuses through this helper, which writes success false, level ERROR and a
// message naming the command, for example "Waypoint Get is not available in this build of
// helmsman".
template <class Response>
bool not_available(Response& res, const char* command)
{
  answer(res, false, Level::ERROR, std::string(command) + " is not available in this build of helmsman");
  // The refusal is carried by the response that answer() filled; serve() in navigation_api.cpp
  // discards this return value and always answers the ROS call.
  return true;
}

}  // namespace

// Request and call context are left unnamed because no input changes the answer, so every caller
// gets the same refusal whatever it sends.
bool NavigationAPI::set_home_impl(core_api::SetHome::Request&, core_api::SetHome::Response& res, const CallContext&)
{
  // The command text matches the label serve() gives this command, so an exception and a refusal
  // name it the same way.
  return not_available(res, "Set Home-Position");
}

bool NavigationAPI::waypoint_set_impl(core_api::WaypointSet::Request&, core_api::WaypointSet::Response& res,
                                      const CallContext&)
{
  return not_available(res, "Waypoint Set");
}

bool NavigationAPI::waypoint_get_impl(core_api::WaypointGet::Request&, core_api::WaypointGet::Response& res,
                                      const CallContext&)
{
  return not_available(res, "Waypoint Get");
}

bool NavigationAPI::waypoint_clear_impl(core_api::WaypointClear::Request&, core_api::WaypointClear::Response& res,
                                        const CallContext&)
{
  return not_available(res, "Waypoint Clear");
}

bool NavigationAPI::waypoint_set_current_impl(core_api::WaypointSetCurrent::Request&,
                                              core_api::WaypointSetCurrent::Response& res, const CallContext&)
{
  return not_available(res, "Waypoint Set Current");
}

bool NavigationAPI::waypoint_execute_impl(core_api::WaypointExecute::Request&,
                                          core_api::WaypointExecute::Response& res, const CallContext&)
{
  return not_available(res, "Waypoint Execute");
}

bool NavigationAPI::waypoint_pause_impl(core_api::WaypointPause::Request&, core_api::WaypointPause::Response& res,
                                        const CallContext&)
{
  return not_available(res, "Waypoint Pause");
}

bool NavigationAPI::geofence_set_impl(core_api::GeofenceSet::Request&, core_api::GeofenceSet::Response& res,
                                      const CallContext&)
{
  return not_available(res, "Geofence Set");
}

bool NavigationAPI::geofence_get_impl(core_api::GeofenceGet::Request&, core_api::GeofenceGet::Response& res,
                                      const CallContext&)
{
  return not_available(res, "Geofence Get");
}

// ExecScript refuses here as well, so this handler never starts an onboard script.
bool NavigationAPI::exec_script_impl(core_api::ExecScript::Request&, core_api::ExecScript::Response& res,
                                     const CallContext&)
{
  return not_available(res, "ExecScript");
}
