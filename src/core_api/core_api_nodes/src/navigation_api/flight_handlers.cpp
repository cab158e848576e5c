// helmsman: motion commands (arm, disarm, access request, take-off, land,
// position, global position and velocity set, position hold, RTL, streamed
// setpoints).
//
// Each handler has the form xxx_impl(request, response, context). The ROS
// entry points pass an external context built from the caller id; the node's
// own sub-steps call the handlers in-process with nested_context(), which
// skips the command mutex (command_lock) the caller already holds; the REST
// bridge is context.is_rest_bridge(global_namespace()).
//
// Goals go through send_position_goal / send_velocity_goal, which refuse with
// goal_refusal_text when goalrunner is not connected or a number is not
// finite. A sender waits for its own goal with pos_client->wait_for_end(ticket,
// ...), cancels only its own goal with pos_client->cancel(ticket), and reads
// the goal it sent last with vel_client->last_goal() (the held altitude of
// velocity commands). The end of a REST take-off: pass a DoneCallback that, on
// SUCCEEDED, does post_to_spinner([this] { end_rest_takeoff(); }).
// Telemetry: take_snapshot(); hold: hold_position_nested().
//
// These commands are not available yet: each answers a clear error.

#include "core_api_nodes/navigation_api/nav_answer.h"
#include "core_api_nodes/navigation_api/navigation_api.h"

using navigation_api::answer;
using navigation_api::Level;

namespace {

template <class Response>
bool not_available(Response& res, const char* command)
{
  answer(res, false, Level::ERROR, std::string(command) + " is not available in this build of helmsman");
  return true;
}

}  // namespace

bool NavigationAPI::arm_impl(core_api::Arm::Request&, core_api::Arm::Response& res, const CallContext&)
{
  return not_available(res, "Arm");
}

bool NavigationAPI::disarm_impl(core_api::Disarm::Request&, core_api::Disarm::Response& res, const CallContext&)
{
  return not_available(res, "Disarm");
}

bool NavigationAPI::access_request_impl(core_api::AccessRequest::Request&, core_api::AccessRequest::Response& res,
                                        const CallContext&)
{
  return not_available(res, "API access request");
}

bool NavigationAPI::take_off_impl(core_api::TakeOff::Request&, core_api::TakeOff::Response& res,
                                  const CallContext&)
{
  return not_available(res, "Takeoff");
}

bool NavigationAPI::land_impl(core_api::Land::Request&, core_api::Land::Response& res, const CallContext&)
{
  return not_available(res, "Land");
}

bool NavigationAPI::position_set_impl(core_api::PositionSet::Request&, core_api::PositionSet::Response& res,
                                      const CallContext&)
{
  return not_available(res, "Position Set");
}

bool NavigationAPI::position_set_global_impl(core_api::PositionSetGlobal::Request&,
                                             core_api::PositionSetGlobal::Response& res, const CallContext&)
{
  return not_available(res, "Position Set Global");
}

bool NavigationAPI::velocity_set_impl(core_api::VelocitySet::Request&, core_api::VelocitySet::Response& res,
                                      const CallContext&)
{
  return not_available(res, "Velocity Set");
}

bool NavigationAPI::position_hold_impl(core_api::PositionHold::Request&, core_api::PositionHold::Response& res,
                                       const CallContext&)
{
  return not_available(res, "Position Hold");
}

bool NavigationAPI::rtl_impl(core_api::RTL::Request&, core_api::RTL::Response& res, const CallContext&)
{
  return not_available(res, "RTL");
}

void NavigationAPI::positionSetTopicCb(const geometry_msgs::TwistStampedConstPtr&)
{
  navigation_api::nav_log(Level::ERROR, "Streamed position setpoints are not available in this build of helmsman");
}
