// helmsman's mission services: the home position and the six waypoint
// services ("navigation/set_home", "navigation/waypoint_*"). The geofence
// lives in mission_geofence.cpp, onboard app launch in mission_exec_script.cpp;
// the rules they apply are plain functions in mission_rules.h.
#include "node/navigation_api.h"

#include <sstream>

#include <dji_sdk/MissionWpAction.h>
#include <dji_sdk/MissionWpGetInfo.h>
#include <dji_sdk/MissionWpUpload.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/WaypointClear.h>
#include <mavros_msgs/WaypointPull.h>
#include <mavros_msgs/WaypointPush.h>
#include <mavros_msgs/WaypointSetCurrent.h>
#include <ros/callback_queue.h>
#include <zarl_common/command_long.h>

#include "flight/flight_checks.h"
#include "io/nav_answer.h"
#include "io/mission_calls.h"
#include "rules/mission_rules.h"

using flight_checks::cancels_goals;
using flight_checks::still_newest;
using mission::call_once;
using navigation_api::answer;
using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace
{

bool dji_mission_action(ros::NodeHandle& nh, uint8_t action)
{
  dji_sdk::MissionWpAction srv;
  srv.request.action = action;
  call_once(nh, "dji_sdk/mission_waypoint_action", srv);
  return srv.response.result;
}

// Home reports of the bridge, seen through a subscription of its own with a
// queue of its own: the wait does not need a spinner thread of the node.
class HomeReports
{
 public:
  HomeReports(bool set_current, double lat_deg, double lon_deg)
      : set_current_(set_current), lat_deg_(lat_deg), lon_deg_(lon_deg)
  {
    nh_.setCallbackQueue(&queue_);
    sub_ = nh_.subscribe("mavros/home_position", 10, &HomeReports::report, this);
  }

  // Gives the bridge's publisher up to connect_timeout_s to reach the new
  // subscription, so that a report sent right after a command is not lost.
  void wait_connected(double connect_timeout_s)
  {
    const ros::WallTime end = ros::WallTime::now() + ros::WallDuration(connect_timeout_s);
    while (sub_.getNumPublishers() == 0 && ros::WallTime::now() < end && ros::ok())
    {
      ros::WallDuration(0.005).sleep();
    }
  }

  // Drops what has arrived so far.
  void forget()
  {
    queue_.callAvailable();
    confirmed_ = false;
  }

  // Whether a confirming report arrives (or has arrived since forget())
  // within timeout_s of ROS time.
  bool wait_confirmed(double timeout_s)
  {
    const ros::Time end = ros::Time::now() + ros::Duration(timeout_s);
    while (!confirmed_ && ros::ok() && ros::Time::now() < end)
    {
      queue_.callAvailable(ros::WallDuration(0.01));
    }
    return confirmed_;
  }

 private:
  void report(const mavros_msgs::HomePositionConstPtr& msg)
  {
    if (mission::home_report_confirms(set_current_, lat_deg_, lon_deg_, msg->latitude, msg->longitude))
    {
      confirmed_ = true;
    }
  }

  const bool set_current_;
  const double lat_deg_;
  const double lon_deg_;
  bool confirmed_ = false;  // written and read on the handler's thread only
  ros::CallbackQueue queue_;
  ros::NodeHandle nh_;
  ros::Subscriber sub_;
};

// A new mission starts at item 0 until the autopilot reports reaching one.
void forget_waypoint_achieved(std::mutex& vehicle_mutex, std_msgs::UInt8ConstPtr& wp_achieved)
{
  std::lock_guard<std::mutex> lock(vehicle_mutex);
  wp_achieved.reset();
}

constexpr double HOME_REPORT_TIMEOUT_S = 2.0;
constexpr double HOME_REPORT_CONNECT_S = 0.5;
// How long the autopilot has to report a mission-flying mode after the start.
const ros::Duration MISSION_MODE_WAIT(2.0);

bool flies_mission(int mode)
{
  return mode == navigation_api::MODE_MISSION || mode == navigation_api::MODE_TAKEOFF ||
         mode == navigation_api::MODE_AUTO;
}

}  // namespace

// --- Home position ----------------------------------------------------------------

bool NavigationAPI::set_home_impl(core_api::SetHome::Request& req, core_api::SetHome::Response& res,
                                  const CallContext& /*ctx*/)
{
  std::ostringstream received;
  received << "Set Home-Position command received with arguments lat:" << req.lat << " ,lon:" << req.lon
           << " ,alt:" << req.alt << " ,set_current:" << (req.set_current ? 1 : 0);
  nav_log(Level::INFO, received.str());
  res.success = false;

  if (is_dji_)
  {
    answer(res, false, Level::ERROR, "Home-Position could not be set. API not supported for DJI");
    return true;
  }
  const std::string refusal = mission::check_home_request(req.lat, req.lon, req.alt);
  if (!refusal.empty())
  {
    answer(res, false, Level::ERROR, refusal);
    return true;
  }

  // On ArduPilot the home report is checked afterwards; listen before the
  // command goes out so the report it causes cannot slip past.
  const bool verify = autopilot_ == navigation_api::AUTOPILOT_ARDUPILOT;
  std::unique_ptr<HomeReports> reports;
  if (verify)
  {
    reports = std::make_unique<HomeReports>(req.set_current, req.lat, req.lon);
    reports->wait_connected(HOME_REPORT_CONNECT_S);
    reports->forget();
  }

  // lat, lon and alt travel as float32 parameters
  zarl_common::CommandParams home;
  home.param1 = mission::set_home_param1(req.set_current);
  home.param5 = static_cast<float>(req.lat);
  home.param6 = static_cast<float>(req.lon);
  home.param7 = static_cast<float>(req.alt);
  auto set_home = zarl_common::command_long(mission::CMD_DO_SET_HOME, home);
  call_once(clients_.command, set_home);
  if (!set_home.response.success)
  {
    answer(res, false, Level::ERROR, "Could not set HOME-POSITION provided by user");
    return true;
  }

  if (verify)
  {
    const std::string not_verified = "Could not verify if HOME-POSITION provided by user was set or not";
    auto ask_home = zarl_common::command_long(mission::CMD_GET_HOME_POSITION);
    call_once(clients_.command, ask_home);
    if (!ask_home.response.success)
    {
      answer(res, false, Level::ERROR, not_verified);
      return true;
    }
    if (!reports->wait_confirmed(HOME_REPORT_TIMEOUT_S))
    {
      // accepted, but its effect was not seen
      answer(res, true, Level::ERROR, not_verified);
      return true;
    }
  }

  answer(res, true, Level::INFO, "Home Position successfully sent to vehicle");
  return true;
}

// --- Waypoint set -------------------------------------------------------------------

bool NavigationAPI::waypoint_set_impl(core_api::WaypointSet::Request& req, core_api::WaypointSet::Response& res,
                                      const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Waypoint Set command received");
  res.success = false;
  res.wp_transfered = 0;
  // The items' numbers first, local items in their own frame: a request that
  // carries a bad one stops, pushes and switches nothing.
  const std::string bad_items =
      is_dji_ ? mission::check_dji_items(req.waypoints) : mission::check_mission_items(req.waypoints);
  if (!bad_items.empty())
  {
    answer(res, false, Level::ERROR, bad_items);
    return true;
  }
  const safety_response_s check = safety_check(WAYPOINT_SET);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }
  const sensor_msgs::NavSatFixConstPtr fix = global_fix();

  if (is_dji_)
  {
    if (dji_mission_action(nh_, dji_sdk::MissionWpAction::Request::ACTION_STOP))
    {
      dji_mission_running_ = false;
    }
    dji_sdk::MissionWpUpload upload;
    upload.request.waypoint_task = mission::dji_task_from_items(req.waypoints);
    call_once(nh_, "dji_sdk/mission_waypoint_upload", upload);
    if (!upload.response.result)
    {
      answer(res, false, Level::ERROR,
             "Vehicle rejected Waypoint Set command.. Look for Error message in runlog and try again");
      return true;
    }
    res.wp_transfered = static_cast<uint32_t>(upload.request.waypoint_task.mission_waypoint.size());
    mission_items_ = static_cast<int>(res.wp_transfered);
    forget_waypoint_achieved(vehicle_mutex_, wp_achieved_);
    answer(res, true, Level::INFO, "Waypoint set Successful");
    return true;
  }

  // Local items (metres about the local origin) become global ones.
  mission::Waypoints items = req.waypoints;
  const map_projection_reference_s reference = projection_reference();
  const mission::Reproject reproject = [&](float x_m, float y_m, double& lat_deg, double& lon_deg) {
    return map_projection_reproject(reference, x_m, y_m, lat_deg, lon_deg) == 0;
  };
  if (mission::convert_local_items(items, reproject) == mission::LocalConversion::NoReference)
  {
    nav_log(Level::FATAL, "cannot set waypoints in local frame");
    res.message = "Nav: cannot set waypoints in local frame";
    return true;
  }
  // Again once converted: the latitudes and longitudes worked out for them.
  const std::string refusal = mission::check_mission_items(items);
  if (!refusal.empty())
  {
    answer(res, false, Level::ERROR, refusal);
    return true;
  }

  // ArduPilot flies a mission only with home and take-off in front.
  if (autopilot_ == navigation_api::AUTOPILOT_ARDUPILOT && mission::ardupilot_needs_front(items))
  {
    if (!fix || !mission::valid_lat_lon_deg(fix->latitude, fix->longitude))
    {
      answer(res, false, Level::FATAL, "Waypoint Set: Unknown Error Occured. Please try again.");
      return true;
    }
    items = mission::with_ardupilot_front(items, fix->latitude, fix->longitude, fix->altitude);
  }

  mavros_msgs::WaypointPush push;
  push.request.waypoints = items;
  call_once(clients_.mission_push, push);
  if (!push.response.success)
  {
    answer(res, false, Level::ERROR, "Vehicle rejected Waypoint Set command.. try again");
    return true;
  }
  res.wp_transfered = push.response.wp_transfered;
  mission_items_ = static_cast<int>(items.size());
  forget_waypoint_achieved(vehicle_mutex_, wp_achieved_);
  answer(res, true, Level::INFO, "Waypoint set Successful");
  return true;
}

// --- Waypoint get -------------------------------------------------------------------

bool NavigationAPI::waypoint_get_impl(core_api::WaypointGet::Request& /*req*/, core_api::WaypointGet::Response& res,
                                      const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Waypoint Get command received");
  res.success = false;
  res.wp_received = 0;
  const safety_response_s check = safety_check(WAYPOINT_GET);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }

  const std::string rejected = "Vehicle rejected Waypoint Get command.. try again";
  if (is_dji_)
  {
    dji_sdk::MissionWpGetInfo info;
    if (!call_once(nh_, "dji_sdk/mission_waypoint_getInfo", info))
    {
      answer(res, false, Level::ERROR, rejected);
      return true;
    }
    res.waypoints = mission::items_from_dji_task(info.response.waypoint_task);
    res.wp_received = static_cast<uint32_t>(res.waypoints.size());
    mission_items_ = static_cast<int>(res.wp_received);
    answer(res, true, Level::INFO, "Waypoint Get Successful");
    return true;
  }

  mavros_msgs::WaypointPull pull;
  call_once(clients_.mission_pull, pull);
  if (!pull.response.success)
  {
    answer(res, false, Level::ERROR, rejected);
    return true;
  }
  res.waypoints = pull.response.waypoints;
  res.wp_received = pull.response.wp_received;
  mission_items_ = static_cast<int>(pull.response.waypoints.size());
  answer(res, true, Level::INFO, "Waypoint Get Successful");
  return true;
}

// --- Waypoint clear -----------------------------------------------------------------

bool NavigationAPI::waypoint_clear_impl(core_api::WaypointClear::Request& /*req*/,
                                        core_api::WaypointClear::Response& res, const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Waypoint Clear command received");
  res.success = false;
  const safety_response_s check = safety_check(WAYPOINT_CLEAR);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }

  const std::string rejected = "Vehicle rejected Waypoint Clear command.. try again";
  if (is_dji_)
  {
    if (!dji_mission_action(nh_, dji_sdk::MissionWpAction::Request::ACTION_STOP))
    {
      // The stop failed: the mission counts as gone only when a read
      // succeeds and finds it empty.
      core_api::WaypointGet::Request get_req;
      core_api::WaypointGet::Response get_res;
      waypoint_get_impl(get_req, get_res, nested_context(NO_TURN));
      if (!get_res.success || get_res.wp_received != 0)
      {
        answer(res, false, Level::ERROR, rejected);
        return true;
      }
    }
    // A stop ends the mission but need not delete its waypoints: only the
    // read above (when the stop failed) tells that none are left.
    dji_mission_running_ = false;
    answer(res, true, Level::INFO, "Waypoint clear Successful");
    return true;
  }

  mavros_msgs::WaypointClear clear;
  call_once(clients_.mission_clear, clear);
  if (!clear.response.success)
  {
    answer(res, false, Level::ERROR, rejected);
    return true;
  }
  mission_items_ = 0;
  answer(res, true, Level::INFO, "Waypoint clear Successful");
  return true;
}

// --- Waypoint set current -----------------------------------------------------------

bool NavigationAPI::waypoint_set_current_impl(core_api::WaypointSetCurrent::Request& req,
                                              core_api::WaypointSetCurrent::Response& res, const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Waypoint Set Current command received");
  res.success = false;
  if (is_dji_)
  {
    answer(res, false, Level::ERROR, "Waypoint Set Current API not supported for DJI");
    return true;
  }
  const safety_response_s check = safety_check(WAYPOINT_SET_CURRENT);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }

  mavros_msgs::WaypointSetCurrent set_current;
  set_current.request.wp_seq = req.wp_seq;
  call_once(clients_.mission_set_current, set_current);
  if (!set_current.response.success)
  {
    answer(res, false, Level::ERROR, "Vehicle rejected waypoint_set_current command.. try again");
    return true;
  }
  answer(res, true, Level::INFO, "Waypoint set_current Successful");
  return true;
}

// --- Waypoint execute ---------------------------------------------------------------

bool NavigationAPI::waypoint_execute_impl(core_api::WaypointExecute::Request& /*req*/,
                                          core_api::WaypointExecute::Response& res, const CallContext& ctx)
{
  nav_log(Level::INFO, "Waypoint Execute command received");
  res.success = false;
  const safety_response_s check = safety_check(WAYPOINT_EXECUTE);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }
  if (mission_items_ == 0)
  {
    // Known empty (cleared, or read back empty): there is nothing to start.
    answer(res, false, Level::ERROR, "No mission on the vehicle. Upload waypoints with waypoint_set first");
    return true;
  }
  const Turn turn = begin_command(ctx);
  const std::string label = "Waypoint Execute";
  if (!cancels_goals(*this, false, turn, label, res))
  {
    return true;
  }
  const std::unique_lock<std::mutex> command = command_lock(ctx);
  if (!still_newest(*this, turn, label, res))
  {
    return true;
  }

  const std::string rejected = "Vehicle rejected Waypoint Execute command";
  if (is_dji_)
  {
    // Resume a mission the node started, start a new one otherwise; then
    // try the other of the two.
    const uint8_t first = dji_mission_running_ ? dji_sdk::MissionWpAction::Request::ACTION_RESUME
                                               : dji_sdk::MissionWpAction::Request::ACTION_START;
    const uint8_t second = first == dji_sdk::MissionWpAction::Request::ACTION_RESUME
                               ? dji_sdk::MissionWpAction::Request::ACTION_START
                               : dji_sdk::MissionWpAction::Request::ACTION_RESUME;
    bool started = false;
    if (!act(turn, [&] { started = dji_mission_action(nh_, first); }) ||
        (!started && !act(turn, [&] { started = dji_mission_action(nh_, second); })))
    {
      still_newest(*this, turn, label, res);
      return true;
    }
    if (!started)
    {
      answer(res, false, Level::ERROR, rejected);
      return true;
    }
    dji_mission_running_ = true;
    answer(res, true, Level::INFO, "Waypoint Execution initiated");
    return true;
  }

  const uint8_t kind = autopilot_;
  if (kind == navigation_api::AUTOPILOT_ARDUPILOT && !is_armed())
  {
    nav_log(Level::INFO, "System NOT ARMED!!! Arming System up");
    core_api::Arm::Request arm_req;
    core_api::Arm::Response arm_res;
    arm_impl(arm_req, arm_res, nested_context(turn));
    if (!arm_res.success)
    {
      if (still_newest(*this, turn, label, res))
      {
        answer(res, false, Level::FATAL, "System CANNOT be ARMED. Rejecting waypoint execute command");
      }
      return true;
    }
  }

  // A PX4 vehicle in the air resumes at the item it last reached.
  const std_msgs::UInt8ConstPtr reached = waypoint_achieved();
  const std::optional<uint8_t> last_reached =
      reached ? std::optional<uint8_t>(reached->data) : std::optional<uint8_t>();
  zarl_common::CommandParams item;
  item.param1 = mission::mission_start_item(on_ground_, last_reached, kind);
  auto start = zarl_common::command_long(mission::CMD_MISSION_START, item);
  if (!act(turn, [&] { call_once(clients_.command, start); }))  // judged by the mode that follows
  {
    still_newest(*this, turn, label, res);
    return true;
  }

  // Only a state that arrived after the command shows the mode it brought:
  // the state comes with the heartbeat, and the last one may show a take-off
  // or a mission that has ended since.
  const mavros_msgs::StateConstPtr at_command = vehicle_state();
  const auto mission_flown = [this, &at_command] {
    const mavros_msgs::StateConstPtr current = vehicle_state();
    return current && current != at_command &&
           flies_mission(navigation_api::vehicle_mode_class(true, current->mode, current->mav_type));
  };
  if (wait_for_vehicle(mission_flown, MISSION_MODE_WAIT, turn))
  {
    answer(res, true, Level::INFO, "Waypoint Execution initiated");
    return true;
  }
  if (still_newest(*this, turn, label, res))
  {
    answer(res, false, Level::ERROR, rejected);
  }
  return true;
}

// --- Waypoint pause -----------------------------------------------------------------

bool NavigationAPI::waypoint_pause_impl(core_api::WaypointPause::Request& /*req*/,
                                        core_api::WaypointPause::Response& res, const CallContext& ctx)
{
  nav_log(Level::INFO, "Waypoint Pause command received");
  res.success = false;
  const safety_response_s check = safety_check(WAYPOINT_PAUSE);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }
  const Turn turn = begin_command(ctx);
  const std::string label = "Waypoint Pause";
  if (!cancels_goals(*this, false, turn, label, res))
  {
    return true;
  }
  {
    // Only passes through: waits for a motion command that holds the mutex.
    const std::unique_lock<std::mutex> command = command_lock(ctx);
  }

  const std::string rejected = "Vehicle rejected Waypoint Pause command.. try again";
  bool paused = false;
  if (is_dji_)
  {
    act(turn, [&] { paused = dji_mission_action(nh_, dji_sdk::MissionWpAction::Request::ACTION_PAUSE); });
  }
  else
  {
    core_api::PositionHold::Request hold_req;
    core_api::PositionHold::Response hold_res;
    position_hold_impl(hold_req, hold_res, nested_context(turn));
    paused = hold_res.success;
  }
  if (!still_newest(*this, turn, label, res))
  {
    return true;
  }
  if (!paused)
  {
    answer(res, false, Level::ERROR, rejected);
    return true;
  }
  answer(res, true, Level::INFO, "Waypoint Paused");
  return true;
}
