// helmsman: arm, disarm, access request, take-off, landing, position hold and
// return to launch. The set-point handlers are in flight_setpoints.cpp.
//
// Each handler has the form xxx_impl(request, response, context): the ROS
// entry points pass the caller's context, the node's own sub-steps (take-off's
// arm and final hold, hold through position set, every timeout's hold) run
// in-process with nested_context(turn), which skips the command mutex that the
// calling handler holds and acts in its turn. A handler begins as a command
// once its read-only checks have passed (flight/command_order.h): from then
// on a later command overrides it, and it acts no more. A waiting handler
// follows its own goal (ticket): a newer command preempts it, and its timeout
// cancels only that goal.

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>

#include <tf/transform_datatypes.h>
#include <zarl_common/numbers.h>

#include "rules/flight_rules.h"
#include "io/nav_answer.h"
#include "node/navigation_api.h"
#include "flight/flag_guard.h"
#include "flight/flight_checks.h"
#include "io/flight_commands.h"

namespace fr = flight_rules;
namespace fc = flight_commands;
using flight_checks::cancels_goals;
using flight_checks::FlagGuard;
using flight_checks::numbers_pass;
using flight_checks::opening_checks_pass;
using flight_checks::safety_passes;
using flight_checks::still_newest;
using flight_checks::switch_passes;
using flight_checks::takes_over;
using navigation_api::answer;
using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace
{

// How long the arm and disarm waits give the vehicle state to show the change.
const ros::Duration ARM_WAIT(3.0);
const ros::Duration DISARM_WAIT(2.0);

// Counts a wait in `count` for as long as it runs.
class WaitCount
{
 public:
  explicit WaitCount(std::atomic<int>& count) : count_(count) { ++count_; }
  ~WaitCount() { --count_; }
  WaitCount(const WaitCount&) = delete;
  WaitCount& operator=(const WaitCount&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

// --- Arm, disarm, access request -------------------------------------------------

bool NavigationAPI::arm_impl(core_api::Arm::Request& /*req*/, core_api::Arm::Response& res, const CallContext& ctx)
{
  res.success = false;
  nav_log(Level::INFO, "Arm command received");
  if (is_dji_)
  {
    answer(res, false, Level::ERROR, "Vehicle could not be armed. API not supported for DJI");
    return true;
  }
  if (!safety_passes(*this, ARM, res))
  {
    return true;
  }
  const Turn turn = begin_command(ctx);
  if (!switch_passes(*this, ARM, turn, res))
  {
    return true;
  }
  if (is_armed())
  {
    answer(res, true, Level::DEBUG, "Vehicle already in ARMED state");
    return true;
  }
  fc::CommandLongParams arm;
  arm.param1 = 1.0f;
  bool accepted = false;
  if (!act(turn, [&] { accepted = fc::command_long(clients_.command, fc::MAV_CMD_COMPONENT_ARM_DISARM, arm); }))
  {
    still_newest(*this, turn, "Arm", res);
    return true;
  }
  if (!accepted)
  {
    answer(res, false, Level::FATAL, "Vehicle rejected arming command");
    return true;
  }
  const bool armed = wait_for_vehicle(
      [this] {
        const mavros_msgs::StateConstPtr current = vehicle_state();
        return current && current->armed;
      },
      ARM_WAIT, turn);
  if (!armed && !still_newest(*this, turn, "Arm", res))
  {
    return true;
  }
  if (armed)
  {
    answer(res, true, Level::INFO, "CAUTION!!! Vehicle armed");
  }
  else
  {
    answer(res, false, Level::FATAL, "Vehicle did not transition to ARMED state within 3s. Try arming with RC");
  }
  return true;
}

bool NavigationAPI::disarm_impl(core_api::Disarm::Request& /*req*/, core_api::Disarm::Response& res,
                                const CallContext& ctx)
{
  res.success = false;
  nav_log(Level::INFO, "Disarm command received");
  if (is_dji_)
  {
    answer(res, false, Level::ERROR, "Vehicle could not be disarmed. API not supported for DJI");
    return true;
  }
  if (!safety_passes(*this, DISARM, res))
  {
    return true;
  }
  const Turn turn = begin_command(ctx);
  if (!cancels_goals(*this, true, turn, "Disarm", res))
  {
    return true;
  }
  if (!is_armed())
  {
    // Answered as INFO, logged at DEBUG.
    const std::string text = "Vehicle already in DISARMED state";
    nav_log(Level::DEBUG, text);
    res.success = true;
    res.message = navigation_api::level_tag(Level::INFO) + text;
    return true;
  }
  fc::CommandLongParams disarm;
  disarm.param1 = 0.0f;
  bool accepted = false;
  if (!act(turn, [&] { accepted = fc::command_long(clients_.command, fc::MAV_CMD_COMPONENT_ARM_DISARM, disarm); }))
  {
    still_newest(*this, turn, "Disarm", res);
    return true;
  }
  if (!accepted)
  {
    answer(res, false, Level::FATAL, "Vehicle rejected Disarm command");
    return true;
  }
  if (wait_for_vehicle([this] { return !is_armed(); }, DISARM_WAIT, turn))
  {
    answer(res, true, Level::INFO, "Vehicle disarmed successfully");
    return true;
  }
  if (!still_newest(*this, turn, "Disarm", res))
  {
    return true;
  }
  answer(res, false, Level::FATAL, "Vehicle did not transition to DISARMED state within 2s. Try disarming with RC");
  return true;
}

bool NavigationAPI::access_request_impl(core_api::AccessRequest::Request& req, core_api::AccessRequest::Response& res,
                                        const CallContext& ctx)
{
  res.success = false;
  nav_log(Level::INFO, "API access request command received");
  const bool access = api_access_;

  if (req.enable_access && access)
  {
    answer(res, true, Level::INFO, "API access already enabled.");
    return true;
  }
  if (!req.enable_access && !access)
  {
    answer(res, true, Level::INFO, "API access already disabled.");
    return true;
  }

  if (is_dji_)
  {
    if (req.enable_access)
    {
      if (obtain_control(true))
      {
        answer(res, true, Level::INFO, "API access Enabled.");
      }
      else
      {
        res.message = nav_answer(Level::FATAL, "Nav: API access not granted by vehicle. Try again.",
                                 "Nav: API access not granted by vehicle. Try again.");
      }
    }
    else
    {
      if (obtain_control(false))
      {
        answer(res, true, Level::INFO, "API access Revoked.");
      }
      else
      {
        res.message = nav_answer(
            Level::FATAL, "Nav: API access revoke not allowed by vehicle. Try again OR  Try switching RC mode switch.",
            "Nav: API access revoke not allowed by vehicle. Try again OR Try switching RC mode switch.");
      }
    }
    return true;
  }

  if (req.enable_access)
  {
    if (get_vehicle_mode() == navigation_api::MODE_API)
    {
      answer(res, true, Level::INFO, "API access Enabled.");
      return true;
    }
    // Its switch into the API mode acts on the vehicle like any command's.
    const Turn turn = begin_command(ctx);
    if (set_vehicle_mode(navigation_api::MODE_API, turn))
    {
      answer(res, true, Level::INFO, "API access Enabled.");
    }
    else if (still_newest(*this, turn, "Access Request", res))
    {
      answer(res, false, Level::FATAL, "API access not granted by vehicle. Try again.");
    }
  }
  else
  {
    answer(res, true, Level::WARN,
           "[WIP] To disable API access change RC mode to any of these "
           "MANUAL/STABILIZE/ALTCTL/ALT_HOLD/POSCTL/POSHOLD/LOITER");
  }
  return true;
}

// --- Take-off ------------------------------------------------------------------------

// A take-off worked out from one telemetry copy before anything is cancelled.
struct NavigationAPI::TakeoffPlan
{
  fr::TakeoffHeight height;
  double start_z = 0.0;         // local NED z where the climb starts, metres
  double yaw_rad = 0.0;         // the current heading, kept through the climb
  double command_alt_m = 0.0;   // param7 of the MAVLink take-off command
  double fix_altitude_m = 0.0;  // the global fix's altitude (above sea level) it was worked out from
  bool rest_bridge = false;     // asked by the REST bridge: nobody waits
  navigation_util::NavigationPosGoal goal;
};

// What a take-off follows from its command on, until it ends.
struct NavigationAPI::TakeoffFollow
{
  Turn turn = NO_TURN;  // the take-off's turn in the order of commands
  PosGoals::Ticket ticket = PosGoals::NO_GOAL;
  mavros_msgs::StateConstPtr state_at_command;  // the last state when the command was answered
  double target_z = 0.0;                        // local NED z of the take-off height
  ros::Time deadline;                           // the end of the take-off wait
  std::optional<fr::TakeoffClimb> climb;        // the autopilot's climb, when a hold could cut it short
};

bool NavigationAPI::take_off_impl(core_api::TakeOff::Request& req, core_api::TakeOff::Response& res,
                                  const CallContext& ctx)
{
  res.success = false;
  if (is_dji_)
  {
    nav_log(Level::INFO, "Takeoff command received. Height argument would be ignored by DJI");
  }
  else
  {
    nav_log(Level::INFO,
            "Takeoff command received for height:" + fr::stream_number(req.takeoff_alt) + "m above current position");
  }

  fr::NumberCheck numbers("Takeoff");
  fr::check_takeoff_request(numbers, req.takeoff_alt);
  TelemetrySnapshot snapshot;
  if (!opening_checks_pass(*this, res, numbers, TAKEOFF, snapshot, true, "TakeOff"))
  {
    return true;
  }
  // Everything the command and the goal carry is worked out (and checked)
  // before any goal is cancelled.
  const TakeoffPlan plan = plan_takeoff(req.takeoff_alt, snapshot, ctx.is_rest_bridge(params_.global_namespace));
  if (!takeoff_numbers_pass(plan, numbers, res))
  {
    return true;
  }

  const Turn turn = begin_command(ctx);
  if (!takes_over(*this, TAKEOFF, turn, "Takeoff", res))
  {
    return true;
  }
  std::unique_lock<std::mutex> command(command_mutex_);  // every caller
  navigation_api::Autopilot& pilot = current_autopilot();
  if (!still_newest(*this, turn, "Takeoff", res) || !takeoff_allowed(plan, res) || !armed_for_takeoff(pilot, turn, res))
  {
    return true;
  }
  on_ground_ = true;
  if (!act(turn, [&] { pilot.prepare_takeoff(plan.height.height_m); }))
  {
    still_newest(*this, turn, "Takeoff", res);
    return true;
  }
  takeoff_start_z_ = static_cast<float>(plan.start_z);

  // Raised (on MAVLink autopilots) for the length of this call, and cleared
  // on every way out; a REST take-off hands it to its follow-up.
  FlagGuard taking_off(takeoff_flag_);
  navigation_api::TakeoffCommand takeoff;
  takeoff.yaw_rad = plan.yaw_rad;
  takeoff.altitude_m = takeoff_command_altitude_now(plan);
  takeoff.height_m = plan.height.height_m;
  bool accepted = false;
  if (!act(turn, [&] { accepted = pilot.send_takeoff(takeoff, taking_off, res); }))
  {
    still_newest(*this, turn, "Takeoff", res);
    return true;
  }
  if (!accepted)
  {
    return true;
  }
  TakeoffFollow follow;
  follow.turn = turn;
  follow.state_at_command = vehicle_state();
  follow.target_z = plan.goal.pose.pose.position.z;
  follow.climb = pilot.takeoff_climb();
  fly_takeoff(plan, follow, taking_off, res);
  return true;
}

NavigationAPI::TakeoffPlan NavigationAPI::plan_takeoff(float takeoff_alt_m, const TelemetrySnapshot& snapshot,
                                                       bool rest_bridge)
{
  TakeoffPlan plan;
  plan.height = fr::takeoff_height(takeoff_alt_m);
  const float h_m = plan.height.height_m;
  const geometry_msgs::Vector3& p = snapshot.lpos->twist.linear;  // NED
  plan.start_z = p.z;
  plan.yaw_rad = snapshot.att->twist.linear.z;
  plan.rest_bridge = rest_bridge;
  plan.fix_altitude_m = snapshot.gpos->altitude;
  const std_msgs::Float64ConstPtr rel = relative_altitude();
  plan.command_alt_m = fr::takeoff_command_altitude(
      h_m, autopilot_, rel ? std::optional<double>(rel->data) : std::nullopt, plan.fix_altitude_m);

  navigation_util::NavigationPosGoal& goal = plan.goal;
  goal.pose.header.stamp = ros::Time::now();
  goal.pose.header.frame_id = fr::takeoff_frame_id(rest_bridge);
  goal.pose.pose.position.x = p.x;
  goal.pose.pose.position.y = p.y;
  goal.pose.pose.position.z = fr::takeoff_goal_z(p.z, h_m, is_dji_);
  goal.pose.pose.orientation = tf::createQuaternionMsgFromRollPitchYaw(0.0, 0.0, plan.yaw_rad);
  goal.tolerance = fr::takeoff_tolerance(h_m, is_dji_);
  goal.xy_valid = false;
  return plan;
}

bool NavigationAPI::takeoff_numbers_pass(const TakeoffPlan& plan, fr::NumberCheck& numbers,
                                         core_api::TakeOff::Response& res)
{
  numbers.computed("take-off target x", plan.goal.pose.pose.position.x)
      .computed("take-off target y", plan.goal.pose.pose.position.y)
      .computed("take-off target z", plan.goal.pose.pose.position.z)
      .computed("current heading", plan.yaw_rad);
  if (!is_dji_ && !zarl_common::float32_is_finite(plan.command_alt_m))
  {
    numbers.computed("take-off altitude", std::numeric_limits<double>::quiet_NaN());
  }
  return numbers_pass(numbers, res);
}

double NavigationAPI::takeoff_command_altitude_now(const TakeoffPlan& plan)
{
  // ArduPilot flies param7 above home, which it moves to where the vehicle
  // arms: the relative altitude from before an arming of this take-off is
  // the height above the old home. Worked out anew, and kept only when it is
  // a number the command can carry (else the checked one of the plan).
  const std_msgs::Float64ConstPtr rel = relative_altitude();
  const double now_m = fr::takeoff_command_altitude(
      plan.height.height_m, autopilot_, rel ? std::optional<double>(rel->data) : std::nullopt, plan.fix_altitude_m);
  return zarl_common::float32_is_finite(now_m) ? now_m : plan.command_alt_m;
}

bool NavigationAPI::takeoff_allowed(const TakeoffPlan& plan, core_api::TakeOff::Response& res)
{
  if (get_vehicle_mode() == navigation_api::MODE_TAKEOFF)
  {
    answer(res, true, Level::WARN, "Already in Takeoff mode, not triggering takeoff command");
    return false;
  }
  if (!on_ground_)
  {
    answer(res, true, Level::WARN, "Vehicle already IN-AIR state, REJECTING Takeoff command");
    return false;
  }
  if (plan.height.raised)
  {
    nav_log(Level::ERROR,
            "Parameter: takeoff_alt cannot be less than 1.5, instead choosing a default value of 1.5m as takeoff "
            "height");
  }
  return true;
}

bool NavigationAPI::armed_for_takeoff(navigation_api::Autopilot& pilot, Turn turn, core_api::TakeOff::Response& res)
{
  // Armed before the take-off command on PX4 as on ArduPilot: arming runs the
  // node's own safety check, whose switch into OFFBOARD would take a PX4 out
  // of AUTO.TAKEOFF again and so abandon the climb the command started.
  if (!pilot.arms_before_takeoff() || is_armed())
  {
    return true;
  }
  // Arming is the node's own sub-step, run in-process.
  core_api::Arm::Request arm_req;
  core_api::Arm::Response arm_res;
  arm_impl(arm_req, arm_res, nested_context(turn));
  if (arm_res.success)
  {
    return true;
  }
  if (still_newest(*this, turn, "Takeoff", res))
  {
    answer(res, false, Level::FATAL, pilot.arm_refusal_text());
  }
  return false;
}

void NavigationAPI::fly_takeoff(const TakeoffPlan& plan, TakeoffFollow follow, FlagGuard& taking_off,
                                core_api::TakeOff::Response& res)
{
  // The end of the goal wakes the wait for the end of the take-off.
  const GoalSend sent = send_goal(plan.goal, follow.ticket, follow.turn, [this](const PosGoals::GoalState&) {
    if (!stopping_)
    {
      vehicle_changed_.notify();
    }
  });
  if (sent == GoalSend::OVERRIDDEN)
  {
    still_newest(*this, follow.turn, "Takeoff", res);
    return;
  }
  if (sent != GoalSend::SENT)
  {
    answer(res, false, Level::ERROR, goal_refusal_text(sent, "Takeoff"));
    return;
  }
  follow.deadline = ros::Time::now() + ros::Duration(fr::TAKEOFF_WAIT_S);
  if (!plan.rest_bridge)
  {
    end_takeoff(follow_takeoff(follow), follow.turn, taking_off, res);
    return;
  }

  answer(res, true, Level::INFO,
         "Takeoff called by REST API, not waiting for takeoff to complete. Returning success=true even though "
         "vehicle has not reached provided takeoff height");
  // Nobody waits for this take-off: its follow-up runs on a spinner thread,
  // and the flag goes with it.
  const flight_checks::OwnedFlag::Owner owner = taking_off.hand_over();
  post_to_spinner([this, follow, owner] {
    FlagGuard rest_taking_off(takeoff_flag_, owner);
    end_rest_takeoff(follow, follow_takeoff(follow), rest_taking_off);
  });
}

// What the wait for the end of a take-off has seen of the climb so far.
struct NavigationAPI::ClimbSeen
{
  bool climb_mode_seen = false;                       // a state since the command showed the climb mode
  fr::ClimbWindow heights;                            // the recent local positions
  geometry_msgs::TwistStampedConstPtr last_position;  // the newest one in `heights`
};

fr::TakeoffEnd NavigationAPI::follow_takeoff(const TakeoffFollow& follow)
{
  // Looked at after every vehicle state, goal end and goal cancel, and while
  // it runs after every local position.
  const WaitCount watching(climbs_followed_);
  ClimbSeen seen;
  std::optional<fr::TakeoffEnd> end;
  const auto ended = [&] {
    end = fr::takeoff_end(takeoff_progress(follow, seen));
    return end.has_value();
  };
  const ros::Duration left = follow.deadline - ros::Time::now();
  // A later command does not end this wait by itself: the take-off ends with
  // its goal, which that command preempts (or which ends as it would).
  if (wait_for_vehicle(ended, std::max(left, ros::Duration(0.0)), NO_TURN))
  {
    return *end;
  }
  fr::TakeoffProgress last = takeoff_progress(follow, seen);
  last.wait_over = true;
  return *fr::takeoff_end(last);
}

fr::TakeoffProgress NavigationAPI::takeoff_progress(const TakeoffFollow& follow, ClimbSeen& seen)
{
  fr::TakeoffProgress progress;
  const std::optional<PosGoals::GoalState> goal_end = pos_client_->end_state(follow.ticket);
  if (goal_end)
  {
    progress.goal_state = goal_end->toString();
  }
  progress.newer_command = overridden(follow.turn);

  // Only a state that arrived after the command tells how the vehicle took it.
  const mavros_msgs::StateConstPtr state = vehicle_state();
  const bool state_since_command = state && state != follow.state_at_command;
  progress.disarmed = state_since_command && !state->armed;
  if (!follow.climb)
  {
    progress.climb_over = true;
    return progress;
  }
  fr::ClimbView climb;
  climb.state_since_command = state_since_command;
  if (state_since_command)
  {
    climb.in_climb_mode =
        navigation_api::vehicle_mode_class(true, state->mode, state->mav_type) == follow.climb->climb_mode;
    seen.climb_mode_seen = seen.climb_mode_seen || climb.in_climb_mode;
  }
  climb.climb_mode_seen = seen.climb_mode_seen;
  note_climb_position(seen);
  climb.settled_near_height = seen.heights.settled_near(follow.target_z);
  progress.climb_over = fr::takeoff_climb_over(*follow.climb, climb);
  return progress;
}

void NavigationAPI::note_climb_position(ClimbSeen& seen)
{
  TelemetrySnapshot snapshot;
  take_snapshot(snapshot, false);
  if (!snapshot.lpos || snapshot.lpos == seen.last_position)
  {
    return;
  }
  seen.last_position = snapshot.lpos;
  const geometry_msgs::TwistStamped& p = *snapshot.lpos;
  // When the bridge measured it; a report without a stamp counts as of now.
  const ros::Time measured = p.header.stamp.isZero() ? ros::Time::now() : p.header.stamp;
  seen.heights.add({measured.toSec(), p.twist.linear.z, p.twist.angular.z});  // NED
}

void NavigationAPI::end_takeoff(const fr::TakeoffEnd& end, Turn turn, FlagGuard& taking_off,
                                core_api::TakeOff::Response& res)
{
  // Cleared before any hold: the vehicle-state rules must not take the
  // hold's mode switch for this take-off.
  taking_off.clear();
  if (stopping_)
  {
    answer(res, false, Level::ERROR, "Takeoff wait ended: helmsman is shutting down");
    return;
  }
  switch (end.kind)
  {
    case fr::TakeoffEndKind::TimedOut:
      takeoff_timed_out(is_armed(), turn, res);
      return;
    case fr::TakeoffEndKind::Disarmed:
      takeoff_timed_out(false, turn, res);
      return;
    case fr::TakeoffEndKind::Climbed:
    case fr::TakeoffEndKind::GoalEnded:
      break;
  }
  answer(res, true, Level::INFO, "Takeoff service finished with state " + end.goal_state);
  on_ground_ = false;
  if (end.kind == fr::TakeoffEndKind::Climbed)
  {
    hold_after_takeoff(turn);
  }
}

void NavigationAPI::end_rest_takeoff(const TakeoffFollow& follow, const fr::TakeoffEnd& end, FlagGuard& taking_off)
{
  if (stopping_)
  {
    return;
  }
  switch (end.kind)
  {
    case fr::TakeoffEndKind::Climbed:
    case fr::TakeoffEndKind::GoalEnded:
      taking_off.clear();
      // A goal that succeeded puts the vehicle in the air for the node; the
      // final hold follows only a climb that is over, never a newer command.
      if (end.goal_state == fr::STATE_SUCCEEDED)
      {
        on_ground_ = false;
        if (end.kind == fr::TakeoffEndKind::Climbed)
        {
          hold_after_takeoff(follow.turn);
        }
      }
      return;
    case fr::TakeoffEndKind::TimedOut:
      nav_log(Level::WARN, "Takeoff service not finished before timeout of 30s. Ending the REST API takeoff");
      break;
    case fr::TakeoffEndKind::Disarmed:
      nav_log(Level::WARN, takeoff_disarmed_text());
      break;
  }
  act(follow.turn, [&] { pos_client_->cancel(follow.ticket); });
  taking_off.clear();
  if (end.kind == fr::TakeoffEndKind::TimedOut && is_armed() && !taken_over_after_takeoff())
  {
    hold_position_nested(follow.turn);
  }
}

void NavigationAPI::takeoff_timed_out(bool armed, Turn turn, core_api::TakeOff::Response& res)
{
  if (armed && taken_over_after_takeoff())
  {
    answer(res, false, Level::WARN, "Takeoff service not finished before timeout of 30s. " + takeover_text());
  }
  else if (armed)
  {
    answer(res, false, Level::WARN,
           "Takeoff service not finished before timeout of 30s. Triggering position hold command");
    hold_position_nested(turn);
  }
  else
  {
    answer(res, false, Level::WARN, takeoff_disarmed_text());
  }
}

std::string NavigationAPI::takeoff_disarmed_text()
{
  return "Takeoff service not finished before timeout of 30s. Seems like vehicle is still in disarmed state. " +
         current_autopilot().still_disarmed_advice();
}

void NavigationAPI::hold_after_takeoff(Turn turn)
{
  // PX4 ends its climb in its hold mode by itself: nothing to do then.
  if (get_vehicle_mode() == navigation_api::MODE_HOLD)
  {
    nav_log(Level::DEBUG, "Vehicle holds by itself at the end of its take-off");
    return;
  }
  if (taken_over_after_takeoff())
  {
    nav_log(Level::WARN, takeover_text());
    return;
  }
  hold_position_nested(turn);
}

bool NavigationAPI::taken_over_after_takeoff()
{
  return navigation_api::taken_over_from_takeoff(get_vehicle_mode());
}

std::string NavigationAPI::takeover_text()
{
  const mavros_msgs::StateConstPtr state = vehicle_state();
  return "Vehicle switched to " + (state ? state->mode : std::string("another mode")) +
         " during the take-off, not triggering position hold command";
}

// --- Landing ---------------------------------------------------------------------------

bool NavigationAPI::land_impl(core_api::Land::Request& req, core_api::Land::Response& res, const CallContext& ctx)
{
  res.success = false;
  bool async = req.async;
  nav_log(Level::INFO, std::string("Land command received at current location with async:") + (async ? "1" : "0"));
  if (ctx.is_rest_bridge(params_.global_namespace))
  {
    async = true;
    nav_log(Level::DEBUG, "Land API called by REST API, forcing Asynchronous behaviour");
  }

  if (!safety_passes(*this, LAND, res))
  {
    return true;
  }
  const Turn turn = begin_command(ctx);
  if (!cancels_goals(*this, true, turn, "Land", res))
  {
    return true;
  }
  std::unique_lock<std::mutex> command(command_mutex_);  // every caller
  if (!still_newest(*this, turn, "Land", res))
  {
    return true;
  }

  if (get_vehicle_mode() == navigation_api::MODE_LAND)
  {
    answer(res, true, Level::WARN, "Already in Land mode, not triggering land command");
    return true;
  }
  if (!is_armed())
  {
    answer(res, true, Level::WARN, "Already in Landed state, not triggering land command");
    return true;
  }

  // Raised before the command: the autopilot reports its land mode at once,
  // and the vehicle-state rules must take that for this landing rather than
  // cancel it (which would end the wait as an override). Another landing
  // raises it only once it holds the command mutex.
  land_in_progress_ = true;
  bool accepted = false;
  if (!act(turn, [&] { accepted = current_autopilot().send_land(res); }))
  {
    land_in_progress_ = false;
    still_newest(*this, turn, "Land", res);
    return true;
  }
  if (!accepted)
  {
    land_in_progress_ = false;
    return true;
  }

  nav_log(Level::DEBUG, "Landing Initiated");
  const LandingReports at_command = landing_started();

  if (async)
  {
    answer(res, true, Level::WARN,
           "Asynchronous Land called, not waiting for land to complete. Returning success=true even though vehicle "
           "land completion not verified");
    return true;
  }
  wait_for_landing(at_command, turn, res);
  return true;
}

void NavigationAPI::wait_for_landing(const LandingReports& at_command, Turn turn, core_api::Land::Response& res)
{
  // Each test reads the latest telemetry and flags; another command ends the
  // wait as soon as it begins (and clears land_in_progress with its goal
  // cancel).
  const fr::LandWait kind = fr::land_wait_kind(static_cast<bool>(extended_state()), autopilot_);
  int ticks = 0;
  while (true)
  {
    fr::LandWaitView view;
    view.ticks = ticks;
    view.land_in_progress = land_in_progress_ && !overridden(turn);
    const mavros_msgs::ExtendedStateConstPtr ext = extended_state();
    view.landed_state_since_command = ext && ext != at_command.landed;
    view.landed_state = ext ? ext->landed_state : fr::LANDED_STATE_UNDEFINED;
    const mavros_msgs::StateConstPtr current = vehicle_state();
    view.state_since_command = current && current != at_command.state;
    view.sys_status = current ? current->mav_sys_status : 0;
    view.on_ground = on_ground_;
    if (!fr::land_wait_continues(kind, view))
    {
      break;
    }
    if (stopping_ || !ros::ok())
    {
      answer(res, false, Level::ERROR, "Land wait ended: helmsman is shutting down");
      return;
    }
    nav_log(Level::DEBUG, "waiting for the vehicle to land");
    ++ticks;
    pause_in_turn(ros::Duration(fr::LAND_TICK_S), turn);
  }

  // Once overridden, the flag is the later command's to clear: it may be a
  // landing that has raised it again.
  if (overridden(turn))
  {
    answer(res, false, Level::WARN, fr::override_text("Land"));
  }
  else if (fr::land_wait_timed_out(kind, ticks))
  {
    land_in_progress_ = false;
    answer(res, false, Level::ERROR,
           "Vehicle Land timeout called, could not land within 60sec. Triggering position hold command");
    hold_position_nested(turn);
  }
  else if (land_in_progress_.exchange(false))
  {
    answer(res, true, Level::INFO, fr::land_success_text(is_dji_, autopilot_));
  }
  else
  {
    answer(res, false, Level::WARN, fr::override_text("Land"));
  }
}

// --- Position hold and return to launch -------------------------------------------

bool NavigationAPI::position_hold_impl(core_api::PositionHold::Request& /*req*/, core_api::PositionHold::Response& res,
                                       const CallContext& ctx)
{
  res.success = false;
  nav_log(Level::INFO, "Position Hold command received");
  if (!safety_passes(*this, POSITION_HOLD, res))
  {
    return true;
  }
  const Turn turn = begin_command(ctx);
  const std::string label = "Position Hold";
  if (!cancels_goals(*this, true, turn, label, res))
  {
    return true;
  }
  std::unique_lock<std::mutex> command = command_lock(ctx);
  if (!still_newest(*this, turn, label, res))
  {
    return true;
  }

  if (get_vehicle_mode() == navigation_api::MODE_HOLD)
  {
    answer(res, true, Level::WARN, "Already in Hover mode, not triggering position_hold command");
    return true;
  }
  if (is_dji_)
  {
    // The cancelled goals stop DJI's set-point stream: the vehicle hovers.
    answer(res, true, Level::INFO, "PositionHold service initiated successfully");
    return true;
  }

  if (get_vehicle_mode() == navigation_api::MODE_TAKEOFF)
  {
    // The autopilot's hold mode holds where it is; a position set first would
    // switch to OFFBOARD, which ends PX4's take-off for nothing.
    if (set_vehicle_mode(navigation_api::MODE_HOLD, turn))
    {
      answer(res, true, Level::INFO, "PositionHold service initiated successfully");
    }
    else if (still_newest(*this, turn, label, res))
    {
      answer(res, false, Level::FATAL, "PositionHold service Failed");
    }
    return true;
  }

  // A goal at the current position and heading, then the autopilot's hold mode.
  core_api::PositionSet::Request here;
  here.tolerance = 0.0f;  // position set's default
  here.async = true;
  here.relative = true;
  here.yaw_valid = true;
  here.body_frame = false;
  core_api::PositionSet::Response ignored;
  position_set_impl(here, ignored, nested_context(turn));

  if (pause_in_turn(ros::Duration(fr::HOLD_SETTLE_S), turn) && set_vehicle_mode(navigation_api::MODE_HOLD, turn))
  {
    answer(res, true, Level::INFO, "PositionHold service initiated successfully");
  }
  else if (still_newest(*this, turn, label, res))
  {
    answer(res, false, Level::FATAL, "PositionHold service Failed");
  }
  return true;
}

bool NavigationAPI::rtl_impl(core_api::RTL::Request& /*req*/, core_api::RTL::Response& res, const CallContext& ctx)
{
  res.success = false;
  nav_log(Level::INFO, "RTL command received");
  if (!safety_passes(*this, RTL, res))
  {
    return true;
  }
  const Turn turn = begin_command(ctx);
  if (!cancels_goals(*this, true, turn, "RTL", res))
  {
    return true;
  }
  std::unique_lock<std::mutex> command(command_mutex_);  // every caller

  // Other commands may have changed the vehicle while this call waited.
  if (!still_newest(*this, turn, "RTL", res) || !safety_passes(*this, RTL, res))
  {
    return true;
  }
  if (get_vehicle_mode() == navigation_api::MODE_RTL)
  {
    answer(res, true, Level::WARN, "Already in RTL mode, not triggering RTL command");
    return true;
  }

  if (!act(turn, [&] { current_autopilot().return_to_launch(res); }))
  {
    still_newest(*this, turn, "RTL", res);
  }
  return true;
}
