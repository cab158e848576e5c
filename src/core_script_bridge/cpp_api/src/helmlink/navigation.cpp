// libhelmlink: construction and the command methods, each one blocking call
// of one of helmsman's "navigation/" services.
#include "cpp_api/navigation.h"

#include <limits>
#include <utility>

#include <core_api/Arm.h>
#include <core_api/AttitudeSet.h>
#include <core_api/Disarm.h>
#include <core_api/Land.h>
#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>
#include <core_api/PositionSetGlobal.h>
#include <core_api/RTL.h>
#include <core_api/TakeOff.h>
#include <core_api/UserModeNameSetReset.h>
#include <core_api/VelocitySet.h>
#include <core_api/WaypointClear.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointPause.h>
#include <core_api/WaypointSet.h>
#include <core_api/WaypointSetCurrent.h>

#include "../common/delivery_gate.h"
#include "../common/library_threads.h"
#include "../common/onboard_ros.h"

namespace
{

// Used by command() when its nav_logger flag is set, and by the waypoint methods' DEBUG lines on
// success.
const char* const kNavLogger = "Nav";  // "ros.cpp_api.Nav"

}  // namespace

// ============================================================================
// Wiring

Navigation::Navigation()
{
  // A null namespace makes start_ros_if_needed read the one from core_api's namespace file, but
  // only when ROS is not yet initialised.
  start(nullptr);
}

Navigation::Navigation(std::string name_space)
{
  // The pointer is to this constructor's own parameter, which outlives the start() call that reads
  // it.
  start(&name_space);
}

// The order matters: callbacks are cleared and the gate exists before any subscription can
// deliver, ROS is started before the node handle is made, and the spinner starts only once the
// node handle exists.
void Navigation::start(const std::string* name_space)
{
  // Kinds the app never registered stay null, so deliver() skips them.
  sys_callbacks.fill(nullptr);
  delivery_gate = std::make_shared<cpp_api::detail::DeliveryGate>();
  // Empty when ROS had already been initialised elsewhere; start_ros_if_needed then changes
  // nothing.
  global_namespace = cpp_api::detail::start_ros_if_needed(name_space);
  node_handle = boost::make_shared<ros::NodeHandle>();
  // Two threads serve ROS's global queue, so a handler running an app function does not hold back
  // every other delivery.
  spinner.reset(new cpp_api::detail::QueueSpinner(2));
  // With queue size 1 only the newest list waits to be handled; waypointsListCb stores it for
  // print_all_waypoints.
  waypoint_list_sub = node_handle->subscribe(
      "mavros/mission/waypoints", 1, cpp_api::detail::through_gate(delivery_gate, this, &Navigation::waypointsListCb));
}

Navigation::~Navigation()
{
  // First the gate: no handler reaches this object from here on, and those
  // running on other threads (with the app functions they call) have
  // returned, except app functions blocked destroying another object (see
  // DeliveryGate::close). Ending the subscriptions alone would not do: a
  // delivery that another thread has already taken off the queue still runs
  // after they have ended. A handler still running touches no member once
  // its app function returns. Then the handles into ROS, and the spinner
  // (inside an app function both end on the library's own thread, see
  // library_threads.h).
  delivery_gate->close();
  // Everything the object holds in ROS is moved here, so end_handles alone decides whether it ends
  // at once or on the library's own thread.
  cpp_api::detail::RosHandles handles;
  {
    // The registration methods change these members under the same mutex.
    std::lock_guard<std::mutex> lock(members_mutex);
    handles.subscribers.swap(user_subscribers);
    handles.publishers.swap(user_publishers);
    // Each slot is swapped for an empty subscriber, including slots of kinds never registered.
    for (ros::Subscriber& subscriber : sys_subscribers)
      handles.subscribers.push_back(std::exchange(subscriber, ros::Subscriber()));
  }
  // The waypoint subscription is outside the lock because only the constructor and destructor
  // touch it.
  handles.subscribers.push_back(std::exchange(waypoint_list_sub, ros::Subscriber()));
  // The node handle goes with the subscriptions, so it ends after them and on the same thread.
  handles.node_handle.swap(node_handle);
  cpp_api::detail::end_handles(std::move(handles));
  // The spinner is stopped only after the handles are handed off.
  spinner->stop();
}

// ============================================================================
// Commands

// One call of `service_name`: 0 when helmsman answered success, else 1 with
// one ERROR line saying why, behind `failure_text` when one is given (on the
// "Nav" logger when `nav_logger`).
template <class Service>
int Navigation::command(const std::string& service_name, Service& service, const std::string& failure_text,
                        bool nav_logger)
{
  std::string resolved;
  // The client exists only for this call, and resolved receives the full name used in the log
  // line.
  const auto outcome = cpp_api::detail::call_once(*node_handle, service_name, service, resolved);
  const bool answered = outcome == cpp_api::detail::CallOutcome::Answered;
  // Response fields are read only for an answered call; success comes from the answer itself.
  if (answered && service.response.success)
    return 0;
  // Example: an Unreachable call of "navigation/arm" in namespace /ns gives "Service
  // /ns/navigation/arm could not be reached"; the server's message is passed only when it
  // answered.
  std::string line = cpp_api::detail::failure_reason(outcome, resolved, answered ? service.response.message : "");
  // Example: "Arming robot failed: Service /ns/navigation/arm refused: <server's text>".
  if (!failure_text.empty())
    line = failure_text + ": " + line;
  if (nav_logger)
    ROS_ERROR_STREAM_NAMED(kNavLogger, line);
  else
    ROS_ERROR_STREAM(line);
  // Every failure, whatever its outcome, maps to 1 with exactly one ERROR line.
  return 1;
}

int Navigation::arm()
{
  core_api::Arm service;
  // The INFO line follows only success; a failure has already logged its ERROR inside command().
  const int result = command("navigation/arm", service, "Arming robot failed");
  if (result == 0)
    ROS_INFO("Arming robot\n");
  return result;
}

int Navigation::disarm()
{
  core_api::Disarm service;
  const int result = command("navigation/disarm", service, "DisArming robot failed");
  if (result == 0)
    ROS_INFO("DisArming robot\n");
  return result;
}

int Navigation::take_off(float takeoff_alt)
{
  core_api::TakeOff service;
  service.request.takeoff_alt = takeoff_alt;
  // The result is command()'s 0 or 1 unchanged.
  return command("navigation/take_off", service);
}

int Navigation::land(bool async)
{
  core_api::Land service;
  service.request.async = async;
  return command("navigation/land", service);
}

int Navigation::position_hold()
{
  core_api::PositionHold service;
  return command("navigation/position_hold", service);
}

int Navigation::rtl()
{
  core_api::RTL service;
  return command("navigation/rtl", service);
}

int Navigation::position_set(float x, float y, float z, float yaw, float tolerance, bool relative, bool async,
                             bool yaw_valid, bool body_frame)
{
  core_api::PositionSet service;
  service.request.x = x;
  service.request.y = y;
  service.request.z = z;
  service.request.yaw = yaw;
  service.request.tolerance = tolerance;
  service.request.async = async;
  service.request.relative = relative;
  service.request.yaw_valid = yaw_valid;
  service.request.body_frame = body_frame;
  return command("navigation/position_set", service);
}

int Navigation::position_set_global(float lat_x, float long_y, float rel_alt_z, float yaw, float tolerance, bool async,
                                    bool yaw_valid)
{
  core_api::PositionSetGlobal service;
  service.request.lat_x = lat_x;
  service.request.long_y = long_y;
  service.request.rel_alt_z = rel_alt_z;
  service.request.yaw = yaw;
  service.request.tolerance = tolerance;
  service.request.async = async;
  service.request.yaw_valid = yaw_valid;
  return command("navigation/position_set_global", service);
}

int Navigation::velocity_set(float vx, float vy, float vz, float yaw_rate, float tolerance, bool relative, bool async,
                             bool yaw_rate_valid, bool body_frame)
{
  core_api::VelocitySet service;
  service.request.vx = vx;
  service.request.vy = vy;
  service.request.vz = vz;
  service.request.yaw_rate = yaw_rate;
  service.request.tolerance = tolerance;
  service.request.async = async;
  service.request.relative = relative;
  service.request.yaw_rate_valid = yaw_rate_valid;
  service.request.body_frame = body_frame;
  return command("navigation/velocity_set", service);
}

int Navigation::attitude_set(float x, float y, float z, float thrust)
{
  core_api::AttitudeSet service;
  // float32 arguments widened to the twist's float64 fields.
  service.request.pose.twist.angular.x = static_cast<double>(x);
  service.request.pose.twist.angular.y = static_cast<double>(y);
  service.request.pose.twist.angular.z = static_cast<double>(z);
  service.request.thrust = thrust;
  return command("navigation/attitude_set", service);
}

int Navigation::waypoint_set(std::vector<mavros_msgs::Waypoint> waypoints)
{
  core_api::WaypointSet service;
  // The vector is taken by value and moved into the request, so the app's copy is not touched.
  service.request.waypoints = std::move(waypoints);
  const int result = command("navigation/waypoint_set", service, "wp: Cannot Send waypoints ..try again", true);
  if (result == 0)
    ROS_DEBUG_NAMED(kNavLogger, "wp: Waypoint send Successful");
  return result;
}

int Navigation::waypoint_get(std::vector<mavros_msgs::Waypoint>& waypoints)
{
  core_api::WaypointGet service;
  const int result = command("navigation/waypoint_get", service);
  // On failure the caller's vector keeps its previous contents.
  if (result == 0)
    waypoints = std::move(service.response.waypoints);
  return result;
}

int Navigation::waypoint_clear()
{
  core_api::WaypointClear service;
  return command("navigation/waypoint_clear", service);
}

int Navigation::waypoint_set_current(int seq)
{
  // wp_seq is 16 bits: without this check 70000 would be cast to 4464 and select a different
  // waypoint.
  if (seq < 0 || seq > std::numeric_limits<uint16_t>::max())
  {
    ROS_ERROR_STREAM("navigation/waypoint_set_current: waypoint index " << seq << " is outside 0..65535; nothing sent");
    // Returns 1 as a failed call would, but nothing is sent, so no service is contacted.
    return 1;
  }
  core_api::WaypointSetCurrent service;
  // After the range check the cast keeps the value.
  service.request.wp_seq = static_cast<uint16_t>(seq);
  return command("navigation/waypoint_set_current", service);
}

int Navigation::waypoint_execute()
{
  core_api::WaypointExecute service;
  const int result = command("navigation/waypoint_execute", service, "wp: Cannot execute waypoints ..try again", true);
  if (result == 0)
    ROS_DEBUG_NAMED(kNavLogger, "wp: Waypoint execute Successful");
  return result;
}

int Navigation::waypoint_pause()
{
  core_api::WaypointPause service;
  const int result = command("navigation/waypoint_pause", service, "wp: Cannot pause waypoints ..try again", true);
  if (result == 0)
    ROS_DEBUG_NAMED(kNavLogger, "wp: Waypoint pause Successful");
  return result;
}

void Navigation::user_mode_name_set_reset(std::string mode_name)
{
  core_api::UserModeNameSetReset service;
  service.request.mode_name = mode_name;
  // The method returns nothing, so the app learns of a failure only from the ERROR line command()
  // wrote.
  if (command("navigation/user_mode_name_set_reset", service, "Setting UserMode to \t" + mode_name + " failed") == 0)
    ROS_INFO_STREAM("Setting UserMode to \t" << mode_name);
}
