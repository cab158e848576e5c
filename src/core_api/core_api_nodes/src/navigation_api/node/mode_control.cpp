// helmsman: vehicle mode rules, goal cancelling and the current-position hold.

#include <cmath>

#include <dji_sdk/MissionWpAction.h>
#include <dji_sdk/SDKControlAuthority.h>
#include <mavros_msgs/SetMode.h>
#include <tf/transform_datatypes.h>

#include "io/nav_answer.h"
#include "node/navigation_api.h"
#include "rules/flight_rules.h"

using navigation_api::Level;
using navigation_api::nav_log;

namespace
{

// How long a mode switch is given to show in the vehicle state.
const ros::Duration MODE_SWITCH_WAIT(2.0);
// The tolerance, in metres, of the goal that send_current_position_hold_goal builds from the last
// known position.
constexpr float HOLD_TOLERANCE_M = 2.0f;

bool finite(const geometry_msgs::Vector3& v)
{
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Refuses a position goal whose position or tolerance is NaN or infinite, or whose orientation has
// a squared norm that is zero or not finite; a quaternion with all four parts at 0 gives norm_sq 0
// and is refused because it names no rotation.
bool position_goal_finite(const navigation_util::NavigationPosGoal& goal)
{
  const geometry_msgs::Point& p = goal.pose.pose.position;
  const geometry_msgs::Quaternion& q = goal.pose.pose.orientation;
  const double norm_sq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(norm_sq) && norm_sq > 0.0 &&
         std::isfinite(goal.tolerance);
}

// A velocity goal passes only when all six twist components and its tolerance are finite.
bool velocity_goal_finite(const navigation_util::NavigationVelGoal& goal)
{
  return finite(goal.twist.twist.linear) && finite(goal.twist.twist.angular) && std::isfinite(goal.tolerance);
}

}  // namespace

// --- Mode classes -----------------------------------------------------------------

int NavigationAPI::get_vehicle_mode()
{
  const mavros_msgs::StateConstPtr current = vehicle_state();
  if (!current)
  {
    // Before the first state message arrives the mode class is unknown rather than guessed.
    return navigation_api::MODE_UNKNOWN;
  }
  return navigation_api::vehicle_mode_class(true, current->mode, current->mav_type);
}

bool NavigationAPI::is_armed()
{
  const mavros_msgs::StateConstPtr current = vehicle_state();
  if (!current)
  {
    // With no state message yet, armed is inferred from the on-ground flag alone.
    return !on_ground_;
  }
  return current->armed;
}

bool NavigationAPI::obtain_control(bool take_control)
{
  dji_sdk::SDKControlAuthority srv;
  srv.request.control_enable = take_control ? dji_sdk::SDKControlAuthority::Request::REQUEST_CONTROL
                                            : dji_sdk::SDKControlAuthority::Request::RELEASE_CONTROL;
  // A fresh client is made for each call; a call that cannot reach the service reports false, and
  // otherwise the service's result field is returned.
  ros::ServiceClient client = nh_.serviceClient<dji_sdk::SDKControlAuthority>("dji_sdk/sdk_control_authority");
  if (!client.call(srv))
  {
    return false;
  }
  return srv.response.result;
}

bool NavigationAPI::set_vehicle_mode(int mode, Turn turn)
{
  // The autopilot kind is read once, so every mode name in this call is chosen for the same kind
  // even if the state callback changes autopilot_ meanwhile.
  const uint8_t kind = autopilot_;
  std::string custom_mode;
  switch (mode)
  {
    case navigation_api::MODE_MISSION:
      nav_log(Level::INFO, "SetMode command received: AUTO MISSION MODE");
      custom_mode = navigation_api::mission_mode_name(kind);
      break;
    case navigation_api::MODE_HOLD:
    {
      nav_log(Level::INFO, "SetMode command received: AUTO LOITER MODE");
      const mavros_msgs::StateConstPtr current = vehicle_state();
      // The hold mode name may depend on the vehicle type; with no state yet the helper gets false
      // and type 0.
      custom_mode = navigation_api::hold_mode_name(kind, static_cast<bool>(current), current ? current->mav_type : 0);
      break;
    }
    case navigation_api::MODE_API:
      nav_log(Level::INFO, "SetMode command received: API MODE");
      // The autopilot needs a setpoint stream before it accepts the API mode.
      if (!cancel_all_goals(true, turn) || !send_current_position_hold_goal(turn) ||
          !pause_in_turn(ros::Duration(flight_rules::HOLD_SETTLE_S), turn))
      {
        // A failure at any step, including an override by a newer command during the settle pause,
        // ends the switch before SetMode is sent.
        return false;
      }
      custom_mode = navigation_api::api_mode_name(kind);
      break;
    default:
      nav_log(Level::ERROR, "Check arguments to set_vehicle_mode(int mode)");
      return false;
  }

  mavros_msgs::SetMode srv;
  srv.request.base_mode = 0;
  srv.request.custom_mode = custom_mode;
  bool accepted = false;
  // The SetMode call runs through act() in this command's turn; a false from act() and a mode the
  // autopilot refuses both report failure.
  if (!act(turn, [&] { accepted = clients_.set_mode.call(srv) && srv.response.success; }) || !accepted)
  {
    return false;
  }
  // Waits up to MODE_SWITCH_WAIT (2 s) for the reported mode class to match the request, and stops
  // early with false when the node stops or the turn is overridden.
  return wait_for_vehicle([this, mode] { return navigation_api::mode_switch_reached(mode, get_vehicle_mode()); },
                          MODE_SWITCH_WAIT, turn);
}

bool NavigationAPI::wait_for_vehicle(const std::function<bool()>& done, const ros::Duration& limit, Turn turn)
{
  // The done predicate is checked as vehicle_changed_ is notified, within limit; the third
  // predicate ends the wait early, when the node is stopping or a newer command has taken over.
  return vehicle_changed_.wait_for(done, limit, [this, turn] { return stopping_.load() || overridden(turn); });
}

// --- The order of commands -------------------------------------------------------

NavigationAPI::Turn NavigationAPI::begin_command(const CallContext& ctx)
{
  // A nested step keeps the turn of the command it belongs to, so it cannot override that command;
  // only an external call starts a new turn.
  return ctx.is_nested() ? ctx.turn() : begin_new_command();
}

NavigationAPI::Turn NavigationAPI::begin_new_command()
{
  const Turn turn = order_.begin();
  vehicle_changed_.notify();  // the waits of the commands it overrides give up
  return turn;
}

bool NavigationAPI::pause_in_turn(const ros::Duration& duration, Turn turn)
{
  // Nothing ends the wait early but the override (or the node stopping).
  wait_for_vehicle([] { return false; }, duration, turn);
  // The wait's own result is ignored because done never holds; true means the full duration passed
  // with the turn still current and the node running.
  return !stopping_ && !overridden(turn);
}

// --- Goals ----------------------------------------------------------------------------

bool NavigationAPI::cancel_all_goals(bool stop_dji_mission, Turn turn)
{
  // All cancelling happens inside one act(), so it counts as a step of the given turn and is
  // skipped when that turn is overridden.
  return act(turn, [this, stop_dji_mission] {
    // The velocity flag is cleared before the goals are cancelled, so nothing reads it as active
    // while they are being cancelled.
    vel_goal_active_ = false;
    if (vel_client_->cancel_unfinished() > 0)
    {
      nav_log(Level::DEBUG, "Prempting prev velocity_set command");
    }
    if (pos_client_->cancel_unfinished() > 0)
    {
      nav_log(Level::DEBUG, "Prempting prev position_set command");
    }
    // exchange(false) sends the mission stop only once even when two cancels race; the stop call's
    // result is not checked.
    if (stop_dji_mission && dji_mission_running_.exchange(false))
    {
      dji_sdk::MissionWpAction srv;
      srv.request.action = dji_sdk::MissionWpAction::Request::ACTION_STOP;
      nh_.serviceClient<dji_sdk::MissionWpAction>("dji_sdk/mission_waypoint_action").call(srv);
    }
    // Cancelling also ends a landing in progress, which gives mode rules and access control their
    // normal handling back.
    land_in_progress_ = false;
    vehicle_changed_.notify();  // wakes a take-off waiting for the end of the climb
  });
}

NavigationAPI::GoalSend NavigationAPI::send_position_goal(const navigation_util::NavigationPosGoal& goal,
                                                          PosGoals::Ticket& ticket, Turn turn,
                                                          PosGoals::DoneCallback on_done)
{
  // The ticket is reset first, so the caller sees NO_GOAL on every path that sends nothing.
  ticket = PosGoals::NO_GOAL;
  if (!position_goal_finite(goal))
  {
    // A non-finite goal never reaches the action client.
    return GoalSend::NOT_FINITE;
  }
  if (!act(turn, [&] { ticket = pos_client_->send(goal, std::move(on_done)); }))
  {
    return GoalSend::OVERRIDDEN;
  }
  // act() ran, yet the client returned no ticket, which means no goal server was connected.
  if (ticket == PosGoals::NO_GOAL)
  {
    return GoalSend::NO_SERVER;
  }
  return GoalSend::SENT;
}

NavigationAPI::GoalSend NavigationAPI::send_velocity_goal(const navigation_util::NavigationVelGoal& goal,
                                                          VelGoals::Ticket& ticket, Turn turn,
                                                          VelGoals::DoneCallback on_done)
{
  ticket = VelGoals::NO_GOAL;
  if (!velocity_goal_finite(goal))
  {
    return GoalSend::NOT_FINITE;
  }
  if (!act(turn, [&] {
        ticket = vel_client_->send(goal, std::move(on_done));
        if (ticket != VelGoals::NO_GOAL)
        {
          // The flag is raised only for a goal that was actually handed to the server.
          vel_goal_active_ = true;
        }
      }))
  {
    return GoalSend::OVERRIDDEN;
  }
  if (ticket == VelGoals::NO_GOAL)
  {
    return GoalSend::NO_SERVER;
  }
  return GoalSend::SENT;
}

// Gives the refusal text for a failed send; SENT gives an empty string.
std::string NavigationAPI::goal_refusal_text(GoalSend why, const std::string& label)
{
  switch (why)
  {
    case GoalSend::NO_SERVER:
      return "Goal execution server (goalrunner) is not connected yet. Rejecting " + label + " command";
    case GoalSend::NOT_FINITE:
      return "Setpoint is not a finite number. Rejecting " + label + " command";
    case GoalSend::OVERRIDDEN:
      return flight_rules::override_text(label);
    case GoalSend::SENT:
      break;
  }
  return "";
}

bool NavigationAPI::send_current_position_hold_goal(Turn turn)
{
  geometry_msgs::TwistStampedConstPtr attitude;
  geometry_msgs::TwistStampedConstPtr position;
  {
    // Both shared locks are held together, so attitude and position are taken as one snapshot;
    // they are always taken in the order attitude then position.
    std::shared_lock<std::shared_mutex> att_lock(att_mutex_);
    std::shared_lock<std::shared_mutex> lpos_lock(lpos_mutex_);
    attitude = att_;
    position = lpos_;
  }
  // A hold needs attitude, a local position, and either a valid local position or a global fix;
  // otherwise nothing is sent.
  if (!attitude || !position || !(lpos_valid_ || global_fix()))
  {
    return false;
  }

  navigation_util::NavigationPosGoal goal;
  goal.pose.header.stamp = ros::Time::now();
  goal.pose.header.frame_id = "world";
  goal.pose.pose.position.x = position->twist.linear.x;
  goal.pose.pose.position.y = position->twist.linear.y;
  goal.pose.pose.position.z = position->twist.linear.z;  // local NED, on PX4 as on ArduPilot
  // Only heading is held: roll and pitch are 0, and the stored attitude's z component is passed as
  // yaw.
  goal.pose.pose.orientation = tf::createQuaternionMsgFromRollPitchYaw(0.0, 0.0, attitude->twist.linear.z);
  goal.tolerance = HOLD_TOLERANCE_M;
  goal.xy_valid = true;

  PosGoals::Ticket ticket;
  const GoalSend sent = send_position_goal(goal, ticket, turn);
  // An override is not logged, because the newer command is the one that reports.
  if (sent == GoalSend::OVERRIDDEN)
  {
    return false;
  }
  if (sent != GoalSend::SENT)
  {
    const std::string why = goal_refusal_text(sent, "Position Hold");
    // Throttled to once every 5 s, because the mode rules may try this on each state message while
    // goalrunner is absent.
    ROS_ERROR_STREAM_THROTTLE(5.0, "Nav: " << why);
    return false;
  }
  return true;
}

void NavigationAPI::hold_position_nested(Turn turn)
{
  core_api::PositionHold::Request req;
  core_api::PositionHold::Response res;
  // The nested context makes position_hold_impl skip the command mutex the caller already holds
  // and act in the caller's turn; its response is discarded.
  position_hold_impl(req, res, nested_context(turn));
}

// --- Vehicle state ----------------------------------------------------------------------
// On the telemetry thread (see the wiring in navigation_api.h): nothing here
// waits for another node, so that the next state is taken at once.

void NavigationAPI::vehicleStateCb(const mavros_msgs::StateConstPtr& msg)
{
  {
    // Stored and applied in one step (see landing_started()): ArduPilot
    // tells on-ground by its system status.
    std::lock_guard<std::mutex> lock(vehicle_mutex_);
    // state_ and on_ground_ change under the same lock, so a reader holding vehicle_mutex_ never
    // sees the new state with the old on-ground flag.
    state_ = msg;
    if (msg->mav_autopilot == navigation_api::AUTOPILOT_ARDUPILOT &&
        msg->mav_sys_status == zarl_common::MAV_STATE_STANDBY)
    {
      on_ground_ = true;
    }
  }
  vehicle_heard_ = true;
  vehicle_changed_.notify();
  // The mode class is computed after state_ is stored, so it reflects this message.
  const int c = get_vehicle_mode();
  // exchange returns the previous kind, so the RC loader is woken only when the kind changes, for
  // example on the first message.
  if (autopilot_.exchange(msg->mav_autopilot) != msg->mav_autopilot)
  {
    // The RC loader waits for the autopilot kind.
    {
      // Taking and releasing the loader's mutex before notifying ensures a loader that has checked
      // the kind but not yet begun waiting cannot miss this wakeup.
      std::lock_guard<std::mutex> lock(rc_load_mutex_);
    }
    rc_load_cv_.notify_all();
  }

  // ArduPilot tells airborne by its system status too.
  if (autopilot_ == navigation_api::AUTOPILOT_ARDUPILOT && msg->mav_sys_status == zarl_common::MAV_STATE_ACTIVE &&
      (!takeoff_in_progress_ || navigation_api::known_airborne_mode(c)))
  {
    // While a take-off is in progress, an active status alone does not clear on-ground; the mode
    // must also be a known airborne one.
    on_ground_ = false;
    takeoff_in_progress_ = false;
  }
  // The rules run last, after the on-ground flags and the autopilot kind have been updated from
  // this message.
  apply_vehicle_mode_rules(c);
}

void NavigationAPI::apply_vehicle_mode_rules(int mode_class)
{
  // Runs on every state message, before the boot check, so a velocity stream stops even while
  // booting.
  if (mode_class != navigation_api::MODE_API)
  {
    // Out of the API mode a velocity setpoint must not keep streaming.
    vel_goal_active_ = false;
    if (vel_client_->cancel_unfinished() > 0)
    {
      nav_log(Level::DEBUG, "Prempting prev velocity_set command");
    }
  }
  if (mode_class == navigation_api::MODE_RC)
  {
    // A switch to RC mode withdraws API access.
    api_access_ = false;
  }

  if (!boot_complete_)
  {
    // Until boot completes, no hold goal is sent and access is not granted.
    return;
  }
  // In API mode, and during take-off or landing, the API keeps control and the goals in flight are
  // left alone.
  if (mode_class == navigation_api::MODE_API || takeoff_in_progress_ || land_in_progress_)
  {
    api_access_ = true;
    return;
  }
  // Goals are cancelled and sent without waiting on anyone (they belong to no
  // command, so they wait for no command's act either); a MAVLink vehicle
  // runs no DJI mission whose stop would wait for DJI's node.
  cancel_all_goals(false, NO_TURN);
  // Outside API mode the vehicle is given a hold at its current position; a failed hold is only
  // logged by the sender.
  send_current_position_hold_goal(NO_TURN);
}
