// helmsman: whether a vehicle answers at all, and when the node is ready.
//
// With no bridge (or no DJI node) running, nothing arrives on the vehicle
// state topic: the node warns a few seconds after start, then rarely, and the
// access request says that no vehicle answers instead of a refusal. Once the
// node takes commands it logs one readiness line.

#include <cmath>

#include "io/nav_answer.h"
#include "node/navigation_api.h"

using navigation_api::answer;
using navigation_api::Level;
using navigation_api::nav_log;

namespace
{

const char* const MAVLINK_STATE_TOPIC = "mavros/state";
const char* const DJI_STATUS_TOPIC = "dji_sdk/flight_status";

}  // namespace

void NavigationAPI::vehicleWatchCb(const ros::TimerEvent& /*event*/)
{
  const ros::Time now = ros::Time::now();
  if (vehicle_heard_ || now.isZero())
  {
    return;  // a vehicle answers, or simulated time has not started
  }
  int silent_s = 0;
  {
    std::lock_guard<std::mutex> lock(vehicle_watch_mutex_);
    if (!no_vehicle_warnings_.due(now.toSec()))
    {
      return;
    }
    silent_s = static_cast<int>(std::lround(no_vehicle_warnings_.silent_s(now.toSec())));
  }
  nav_log(Level::WARN, "No vehicle answers: " + no_vehicle_text(silent_s));
}

std::string NavigationAPI::no_vehicle_text(int silent_s) const
{
  const std::string topic = nh_.resolveName(is_dji_ ? DJI_STATUS_TOPIC : MAVLINK_STATE_TOPIC);
  const std::string silence = silent_s > 0 ? " for " + std::to_string(silent_s) + " s" : "";
  const std::string peer = is_dji_ ? "DJI's node (dji_sdk)" : "the autopilot bridge (MAVROS)";
  return "nothing on " + topic + silence + ". Is " + peer + " running in the namespace " + nh_.getNamespace() + "?";
}

bool NavigationAPI::access_request_checked(core_api::AccessRequest::Request& req,
                                           core_api::AccessRequest::Response& res, const CallContext& ctx)
{
  if (req.enable_access && !api_access_ && !vehicle_heard_)
  {
    nav_log(Level::INFO, "API access request command received");
    answer(res, false, Level::FATAL, "API access not granted: no vehicle answers, " + no_vehicle_text(0));
    return true;
  }
  return access_request_impl(req, res, ctx);
}

void NavigationAPI::announce_ready_if_due()
{
  const bool rc_ready = is_dji_ || rc_configuration_told_;
  if (!started_ || !rc_ready || ready_told_.exchange(true))
  {
    return;
  }
  nav_log(Level::INFO, is_dji_ ? "Ready for commands: goal servers up, DJI version query done"
                               : "Ready for commands: goal servers up, RC calibration read");
}
