// helmsman: position, global position and velocity set-points, and the
// streamed set-points of "navigation/position_set_topic".
//
// Every handler refuses bad numbers before anything else happens, runs the
// safety check's tests, copies the telemetry once and works out its goal (and
// checks it): a refusal changes nothing. Only then it begins as a command
// (flight/command_order.h): switches into the API mode where needed, cancels
// the goals in progress and takes the command mutex. From its beginning a
// later command overrides it: it sends nothing more and answers so. A waiting
// handler follows its own goal: a newer command preempts it, and a timeout
// cancels only that goal.

#include <cmath>
#include <exception>
#include <optional>

#include <Eigen/Core>
#include <tf/transform_datatypes.h>

#include "rules/flight_rules.h"
#include "io/nav_answer.h"
#include "node/navigation_api.h"
#include "flight/flight_checks.h"
#include "flight/motion_command.h"
#include "io/flight_commands.h"

namespace fr = flight_rules;
namespace fc = flight_commands;
using flight_checks::numbers_pass;
using flight_checks::opening_checks_pass;
using flight_checks::still_newest;
using flight_checks::takes_over;
using navigation_api::answer;
using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace
{

// Tolerance in metres given to every streamed set-point goal, because the topic message carries no
// tolerance of its own.
constexpr float STREAMED_TOLERANCE_M = 2.0f;

// A null state counts as not fixed wing, so the position and velocity sets go on when no vehicle
// state has been received yet.
bool fixed_wing(const mavros_msgs::StateConstPtr& state)
{
  return state && state->mav_type == navigation_api::MAV_TYPE_FIXED_WING;
}

fr::Vec3 vec(const geometry_msgs::Vector3& v)
{
  return {v.x, v.y, v.z};
}

// Heading command of ArduPilot (MAV_CMD_CONDITION_YAW, absolute degrees).
bool send_apm_heading(navigation_api::CommandClient& client, double yaw_rad, float param3)
{
  fc::CommandLongParams heading;
  // The yaw in radians first goes through yaw_readback, which set_position_texts also uses for its
  // shown heading, and is then turned into ArduPilot's degree parameter.
  heading.param1 = static_cast<float>(fr::apm_yaw_param_deg(fr::yaw_readback(yaw_rad)));
  // param3 is passed through unchanged: the position set sends 1.0 and the streamed set-points
  // send 0.0.
  heading.param3 = param3;
  // The result is whether command_long reported the command as accepted; position_set logs a false
  // result as a rejected yaw set-point.
  return fc::command_long(client, fc::MAV_CMD_CONDITION_YAW, heading);
}

// The request with its legacy twist fields taken where the new ones are
// unset, logged as received. The REST bridge's calls are asynchronous.
core_api::PositionSet::Request position_request(const core_api::PositionSet::Request& req, bool rest_bridge)
{
  // The caller's request is const, so this works on a copy.
  core_api::PositionSet::Request request = req;
  const geometry_msgs::Twist& legacy = request.twist.twist;
  // Each new field falls back to its legacy twist field: x, y and z take linear.x, linear.y and
  // linear.z, and yaw takes angular.z.
  request.x = fr::legacy_fallback(request.x, legacy.linear.x);
  request.y = fr::legacy_fallback(request.y, legacy.linear.y);
  request.z = fr::legacy_fallback(request.z, legacy.linear.z);
  request.yaw = fr::legacy_fallback(request.yaw, legacy.angular.z);
  // This log is written before the REST override, so it shows the async flag as the caller sent
  // it.
  nav_log(Level::INFO,
          fr::position_request_text(request.x, request.y, request.z, request.yaw, request.yaw_valid, request.tolerance,
                                    request.async, request.relative, request.body_frame));
  if (rest_bridge)
  {
    // Forcing async makes the handler return once the goal is started rather than waiting for the
    // vehicle to arrive.
    request.async = true;
    nav_log(Level::DEBUG, "Set Position Setpoint API called by REST API, forcing Asynchronous behaviour");
  }
  return request;
}

core_api::PositionSetGlobal::Request global_request(const core_api::PositionSetGlobal::Request& req, bool rest_bridge)
{
  core_api::PositionSetGlobal::Request request = req;
  const geometry_msgs::Twist& legacy = request.twist.twist;
  // lat_x, long_y and rel_alt_z fall back to linear.x, linear.y and linear.z, and yaw falls back
  // to angular.z.
  request.lat_x = fr::legacy_fallback(request.lat_x, legacy.linear.x);
  request.long_y = fr::legacy_fallback(request.long_y, legacy.linear.y);
  request.rel_alt_z = fr::legacy_fallback(request.rel_alt_z, legacy.linear.z);
  request.yaw = fr::legacy_fallback(request.yaw, legacy.angular.z);
  nav_log(Level::INFO, fr::global_request_text(request.lat_x, request.long_y, request.rel_alt_z, request.yaw,
                                               request.yaw_valid, request.tolerance, request.async));
  if (rest_bridge)
  {
    request.async = true;
    nav_log(Level::INFO, "Set Global Position Setpoint API called by REST API, forcing Asynchronous behaviour");
  }
  return request;
}

core_api::VelocitySet::Request velocity_request(const core_api::VelocitySet::Request& req, bool rest_bridge)
{
  core_api::VelocitySet::Request request = req;
  const geometry_msgs::Twist& legacy = request.twist.twist;
  // The velocity falls back to linear.x, linear.y and linear.z, and yaw_rate falls back to
  // angular.z.
  request.vx = fr::legacy_fallback(request.vx, legacy.linear.x);
  request.vy = fr::legacy_fallback(request.vy, legacy.linear.y);
  request.vz = fr::legacy_fallback(request.vz, legacy.linear.z);
  request.yaw_rate = fr::legacy_fallback(request.yaw_rate, legacy.angular.z);
  nav_log(Level::INFO,
          fr::velocity_request_text(request.vx, request.vy, request.vz, request.yaw_rate, request.yaw_rate_valid,
                                    request.tolerance, request.async, request.relative, request.body_frame));
  if (rest_bridge)
  {
    request.async = true;
    nav_log(Level::DEBUG, "Set Velocity Setpoint API called by REST API, forcing Asynchronous behaviour");
  }
  return request;
}

// The target of a position set from one telemetry copy (local NED, metres,
// radians): float32 request values widened to float64 before any sum.
fr::PoseTarget position_set_target(const NavigationAPI& api, const core_api::PositionSet::Request& request,
                                   const NavigationAPI::TelemetrySnapshot& snapshot)
{
  const fr::Vec3 setpoint{request.x, request.y, request.z};
  // turned stays zero unless the body frame is chosen; it is passed to position_target in every
  // mode.
  Eigen::Vector3d turned(0.0, 0.0, 0.0);
  // The mode comes from the relative and body_frame flags together; only Body needs the attitude
  // rotation.
  const fr::FrameMode mode = fr::frame_mode(request.relative, request.body_frame);
  if (mode == fr::FrameMode::Body)
  {
    api.bodyToNED(snapshot.att, Eigen::Vector3d(setpoint.x, setpoint.y, setpoint.z), turned);
  }
  // The current position comes from lpos twist.linear, and the current heading is read from att
  // twist.linear.z.
  return fr::position_target(mode, setpoint, request.yaw, request.yaw_valid, {turned.x(), turned.y(), turned.z()},
                             vec(snapshot.lpos->twist.linear), snapshot.att->twist.linear.z);
}

// The target in the local NED frame, which PX4 and ArduPilot both fly.
navigation_util::NavigationPosGoal position_goal(const fr::PoseTarget& target, float tolerance_m)
{
  navigation_util::NavigationPosGoal goal;
  // The goal is stamped at creation, in FRAME_WORLD, with xy_valid always set.
  goal.pose.header.stamp = ros::Time::now();
  goal.pose.header.frame_id = fr::FRAME_WORLD;
  goal.pose.pose.position.x = target.position.x;
  goal.pose.pose.position.y = target.position.y;
  goal.pose.pose.position.z = target.position.z;
  // Only yaw is carried; roll and pitch are always zero in the goal orientation.
  goal.pose.pose.orientation = tf::createQuaternionMsgFromRollPitchYaw(0.0, 0.0, target.yaw_rad);
  goal.tolerance = tolerance_m;
  goal.xy_valid = true;
  return goal;
}

// The texts of a started position set show its target.
template <class Command>
void set_position_texts(Command& command, const fr::PoseTarget& target)
{
  // One target is rendered three ways: Fixed6 numbers for started_text, Stream numbers for the two
  // logs, and the first argument false for waiting_log. The yaw shown uses the same yaw_readback
  // as the ArduPilot heading command.
  const fr::Vec3 shown{target.position.x, target.position.y, target.position.z};
  const double shown_yaw = fr::yaw_readback(target.yaw_rad);
  command.label = "Position Set";
  command.started_text = fr::position_started_text(true, shown, shown_yaw, fr::NumberStyle::Fixed6);
  command.started_log = "Nav: " + fr::position_started_text(true, shown, shown_yaw, fr::NumberStyle::Stream);
  command.waiting_log = fr::position_started_text(false, shown, shown_yaw, fr::NumberStyle::Stream);
}

// The position set that flies a global target: an offset from the current
// position (metres, local NED) and heading. Its numbers join `numbers`.
core_api::PositionSet::Request global_as_relative(NavigationAPI& api,
                                                  const core_api::PositionSetGlobal::Request& request,
                                                  const NavigationAPI::TelemetrySnapshot& snapshot,
                                                  fr::NumberCheck& numbers)
{
  // The current fix and local z from the same snapshot are the origin of the offset.
  const sensor_msgs::NavSatFix& fix = *snapshot.gpos;
  const double current_z = snapshot.lpos->twist.linear.z;
  float north_m = 0.0f;
  float east_m = 0.0f;
  float down_m = 0.0f;
  // Local z is NED (down), so -current_z is the current height handed to map_delta_ned. It fills
  // north_m, east_m and down_m as out-parameters.
  api.map_delta_ned(fix.latitude, fix.longitude, -current_z, request.lat_x, request.long_y, request.rel_alt_z, north_m,
                    east_m, down_m);
  // The offset is built from the north and east metres, the requested relative altitude against
  // current_z, and the requested yaw against the current heading read from att twist.linear.z.
  const fr::GlobalRelativeSetpoint offset = fr::global_relative_setpoint(north_m, east_m, request.rel_alt_z, current_z,
                                                                         request.yaw, snapshot.att->twist.linear.z);
  // Each offset component goes into numbers, so any non-finite or out-of-range result refuses the
  // global set before a command begins.
  numbers.computed("offset to the target", offset.x)
      .computed("offset to the target", offset.y)
      .computed("offset to the target", offset.z);
  fr::check_heading(numbers, "heading change", offset.yaw);
  // The offset is the move from the vehicle (at the offset's origin).
  fr::check_target_distance(numbers, {offset.x, offset.y, offset.z}, fr::Vec3{});

  // The inner request is relative and not body-frame, so position_set adds the offset to the local
  // NED position from its own snapshot. Tolerance, async and yaw_valid are carried over from the
  // global request.
  core_api::PositionSet::Request inner;
  inner.x = offset.x;
  inner.y = offset.y;
  inner.z = offset.z;
  inner.yaw = offset.yaw;
  inner.tolerance = request.tolerance;
  inner.async = request.async;
  inner.relative = true;
  inner.yaw_valid = request.yaw_valid;
  inner.body_frame = false;
  return inner;
}

navigation_util::NavigationVelGoal velocity_goal(const fr::VelocityGoalPlan& plan)
{
  navigation_util::NavigationVelGoal goal;
  goal.twist.header.stamp = ros::Time::now();
  goal.twist.header.frame_id = plan.frame_id;
  goal.twist.twist.linear.x = plan.linear.x;
  goal.twist.twist.linear.y = plan.linear.y;
  goal.twist.twist.linear.z = plan.linear.z;
  goal.twist.twist.angular.z = plan.yaw_rate;
  goal.tolerance = plan.tolerance;
  // alt_rate_invalid carries the plan's alt_hold flag; plan_velocity later reads it back from
  // last_goal to keep a held altitude.
  goal.alt_rate_invalid = plan.alt_hold;
  return goal;
}

}  // namespace

// --- Position set ------------------------------------------------------------------------

bool NavigationAPI::position_set_impl(core_api::PositionSet::Request& req, core_api::PositionSet::Response& res,
                                      const CallContext& ctx)
{
  // The outcome is dropped and the service always returns true; the result for the caller lives
  // only in res.
  position_set(req, res, ctx);
  return true;
}

// Serves both the PositionSet service and the global set's relative path, which calls it with a
// nested context and maps the returned outcome onto its own answer.
NavigationAPI::MotionOutcome NavigationAPI::position_set(const core_api::PositionSet::Request& req,
                                                         core_api::PositionSet::Response& res, const CallContext& ctx)
{
  // Cleared first, so every early refusal leaves success false with the message set by answer.
  res.success = false;
  res.message.clear();
  // The fixed-wing refusal comes before the request is normalized, so such a call logs no request
  // text.
  if (fixed_wing(vehicle_state()))
  {
    answer(res, false, Level::FATAL, "PositionSet service is NOT supported for Fixed Wing.");
    return MotionOutcome::REFUSED;
  }
  const core_api::PositionSet::Request request = position_request(req, ctx.is_rest_bridge(params_.global_namespace));

  fr::NumberCheck numbers("Position Set");
  // The request's own numbers are checked here; opening_checks_pass receives this same NumberCheck
  // along with the safety tests.
  fr::check_position_request(numbers, {request.x, request.y, request.z}, request.yaw, request.tolerance);
  TelemetrySnapshot snapshot;
  if (!opening_checks_pass(*this, res, numbers, POSITION_SET, snapshot, false, "Position Set"))
  {
    return MotionOutcome::REFUSED;
  }

  const fr::PoseTarget target = position_set_target(*this, request, snapshot);
  // The autopilot kind is read once here and used after the lock to decide whether the ArduPilot
  // heading command goes out.
  const uint8_t kind = autopilot_;
  MotionCommand<PosGoals> command;
  // The goal tolerance is derived from the requested one by position_tolerance, which also takes
  // is_dji_ into account.
  command.goal = position_goal(target, fr::position_tolerance(request.tolerance, is_dji_));
  const geometry_msgs::Point& goal_position = command.goal.pose.pose.position;
  // The computed goal coordinates, the heading and the distance from the current local position
  // are all checked before begin_command.
  numbers.computed("target x", goal_position.x)
      .computed("target y", goal_position.y)
      .computed("target z", goal_position.z);
  fr::check_heading(numbers, "target heading", target.yaw_rad);
  fr::check_target_distance(numbers, target.position, vec(snapshot.lpos->twist.linear));
  if (!numbers_pass(numbers, res))
  {
    return MotionOutcome::REFUSED;
  }

  const Turn turn = begin_command(ctx);
  if (!takes_over(*this, POSITION_SET, turn, "Position Set", res))
  {
    // takes_over writes the answer itself; overridden(turn) decides whether the result is reported
    // as OVERRIDDEN or as REFUSED.
    return overridden(turn) ? MotionOutcome::OVERRIDDEN : MotionOutcome::REFUSED;
  }
  // The lock is taken through command_lock(ctx), while the other handlers lock command_mutex_
  // directly. The global set reaches this point with a nested context while it already holds
  // command_mutex_.
  std::unique_lock<std::mutex> command_held = command_lock(ctx);

  // Defaults to true, so only an ArduPilot heading command that returns false produces the
  // rejection log.
  bool heading_taken = true;
  if (kind == navigation_api::AUTOPILOT_ARDUPILOT &&
      !act(turn, [&] { heading_taken = send_apm_heading(clients_.command, target.yaw_rad, 1.0f); }))
  {
    // act returned false, so the heading was not sent for this turn; still_newest writes the
    // answer for res.
    still_newest(*this, turn, "Position Set", res);
    return MotionOutcome::OVERRIDDEN;
  }
  if (!heading_taken)
  {
    // A rejected heading is only logged; the position goal is still sent.
    nav_log(Level::ERROR, "Position Set: Vehicle rejected yaw setpoint command");
  }
  set_position_texts(command, target);
  command.async = request.async;
  command.turn = turn;
  // run_motion's outcome becomes this method's result, which is what the global set switches on.
  return run_motion(*pos_client_, command, res);
}

// --- Streamed set-points -------------------------------------------------------------

void NavigationAPI::positionSetTopicCb(const geometry_msgs::TwistStampedConstPtr& msg)
{
  try
  {
    // A streamed set-point has no tolerance, async, relative or body options; its numbers are used
    // as given.
    const geometry_msgs::Vector3& position = msg->twist.linear;  // absolute local NED
    const double yaw_rad = msg->twist.angular.z;
    fr::NumberCheck numbers("Position Set");
    fr::check_streamed_setpoint(numbers, vec(position), yaw_rad);
    // Bad numbers are only logged, because a topic callback has no response to fill.
    if (!numbers.ok())
    {
      nav_log(Level::ERROR, numbers.error());
      return;
    }
    // The safety test runs before begin_new_command, so a refused set-point does not override the
    // command already running.
    if (!safety_check(POSITION_SET).success)
    {
      return;  // the check logged its reason
    }
    // Each set-point is a command of its own: it overrides what came before.
    const Turn turn = begin_new_command();
    // Short-circuit order: goals are cancelled only after the mode switch succeeds for this turn.
    if (!safety_switch(POSITION_SET, turn).success || !cancel_all_goals(true, turn))
    {
      return;  // the switch logged its reason
    }

    navigation_util::NavigationPosGoal goal;
    goal.pose.header.stamp = ros::Time::now();
    // The goal frame is derived from the incoming message's frame_id by streamed_goal_frame_id.
    goal.pose.header.frame_id = fr::streamed_goal_frame_id(msg->header.frame_id);
    goal.pose.pose.position.x = position.x;
    goal.pose.pose.position.y = position.y;
    goal.pose.pose.position.z = position.z;
    goal.pose.pose.orientation = tf::createQuaternionMsgFromRollPitchYaw(0.0, 0.0, yaw_rad);
    goal.tolerance = STREAMED_TOLERANCE_M;
    goal.xy_valid = true;

    if (autopilot_ == navigation_api::AUTOPILOT_ARDUPILOT)
    {
      // The heading result is ignored here, unlike in position_set, and an overridden turn simply
      // skips it.
      act(turn, [&] { send_apm_heading(clients_.command, yaw_rad, 0.0f); });
    }
    PosGoals::Ticket ticket;
    // The callback never waits: it returns once the goal is sent, and the ticket is not used
    // afterwards.
    const GoalSend sent = send_position_goal(goal, ticket, turn);
    if (sent != GoalSend::SENT)
    {
      // Being overridden by a newer command logs a warning; every other failure logs an error.
      nav_log(sent == GoalSend::OVERRIDDEN ? Level::WARN : Level::ERROR, goal_refusal_text(sent, "Position Set"));
      return;
    }
    nav_log(Level::INFO, fr::streamed_setpoint_text(vec(position), yaw_rad));
  }
  catch (const std::exception& e)
  {
    // Exceptions stop here so they never escape the subscriber callback; the set-point is dropped
    // with a log.
    nav_log(Level::ERROR, std::string("Streamed position setpoint dropped: ") + e.what());
  }
}

// --- Global position set -------------------------------------------------------------

bool NavigationAPI::position_set_global_impl(core_api::PositionSetGlobal::Request& req,
                                             core_api::PositionSetGlobal::Response& res, const CallContext& ctx)
{
  // The global set has no fixed-wing refusal of its own, because fixed wings are handled by the
  // reposition branch below.
  const core_api::PositionSetGlobal::Request request =
      global_request(req, ctx.is_rest_bridge(params_.global_namespace));
  res.success = false;
  fr::NumberCheck numbers("Global Position Set");
  fr::check_global_request(numbers, request.lat_x, request.long_y, request.rel_alt_z, request.yaw, request.tolerance);
  TelemetrySnapshot snapshot;
  if (!opening_checks_pass(*this, res, numbers, GLOBAL_POSITION_SET, snapshot, true, "Position Set Global"))
  {
    return true;
  }

  // A fixed wing (once its relative altitude is known) gets one reposition
  // command; every other vehicle a relative position set. Either is worked
  // out and checked before the command begins.
  const std_msgs::Float64ConstPtr rel = relative_altitude();
  // A fixed wing without a relative altitude takes the relative path. position_set then refuses it
  // as fixed wing, after this command has begun, and the answer is "Service Failed".
  if (rel && fixed_wing(vehicle_state()))
  {
    // plan_reposition returns nullopt only when numbers has failed, so numbers_pass guards the
    // dereference that follows.
    const std::optional<Reposition> reposition = plan_reposition(request, *snapshot.gpos, rel->data, numbers);
    if (!numbers_pass(numbers, res))
    {
      return true;
    }
    // The turn is begun here and given straight to fly_reposition, which does its own takes_over
    // check.
    fly_reposition(*reposition, begin_command(ctx), res);
    return true;
  }
  const core_api::PositionSet::Request inner = global_as_relative(*this, request, snapshot, numbers);
  if (!numbers_pass(numbers, res))
  {
    return true;
  }

  const Turn turn = begin_command(ctx);
  if (!takes_over(*this, GLOBAL_POSITION_SET, turn, "Global Position Set", res))
  {
    return true;
  }
  // The lock is held across the nested position_set below, which takes its own lock through
  // command_lock with the nested context.
  std::unique_lock<std::mutex> command(command_mutex_);  // every caller

  nav_log(Level::INFO, request.async ? "Position Set Global service initiated successfully. async=true: Not waiting "
                                       "for the vehicle to reach target position setpoint"
                                     : "Position Set Global service initiated successfully. async=false: Waiting for "
                                       "the vehicle to reach target position setpoint");
  core_api::PositionSet::Response inner_res;
  // nested_context(turn) hands the inner set the turn this handler already began, instead of the
  // inner set beginning a new command.
  switch (position_set(inner, inner_res, nested_context(turn)))
  {
    case MotionOutcome::STARTED:
    case MotionOutcome::REACHED:
      answer(res, true, Level::INFO, "Position Set Global service executed successfully");
      break;
    case MotionOutcome::TIMED_OUT:  // the position set has held the vehicle
      answer(res, false, Level::FATAL,
             "Position Set Global service not finished within timeout of 30s. Triggering position hold command");
      break;
    case MotionOutcome::REFUSED:
    case MotionOutcome::FAILED:
      answer(res, false, Level::FATAL, "Position Set Global service Failed");
      break;
    case MotionOutcome::OVERRIDDEN:
      answer(res, false, Level::WARN, fr::override_text("Global Position Set"));
      break;
  }
  return true;
}

std::optional<NavigationAPI::Reposition> NavigationAPI::plan_reposition(
    const core_api::PositionSetGlobal::Request& request, const sensor_msgs::NavSatFix& fix, double rel_alt_m,
    fr::NumberCheck& numbers)
{
  // degrees_to_e7 yields nullopt when a coordinate cannot be represented, which is then forced
  // into a failure just below.
  const std::optional<int32_t> lat_e7 = fr::degrees_to_e7(request.lat_x);
  const std::optional<int32_t> lon_e7 = fr::degrees_to_e7(request.long_y);
  // The AMSL altitude is derived from the requested relative altitude, the fix altitude and the
  // measured relative altitude.
  const double altitude_amsl_m = fr::fixed_wing_altitude_amsl(request.rel_alt_z, fix.altitude, rel_alt_m);
  if (!lat_e7 || !lon_e7)
  {
    // A NaN computed value makes numbers fail, so an unconvertible latitude or longitude is
    // refused with the usual text.
    numbers.computed("reposition target", std::nan(""));
  }
  fr::check_reposition_altitude(numbers, altitude_amsl_m);
  if (!numbers.ok())
  {
    return std::nullopt;
  }
  // The altitude is narrowed to float only after it has passed its check.
  return Reposition{*lat_e7, *lon_e7, static_cast<float>(altitude_amsl_m)};
}

void NavigationAPI::fly_reposition(const Reposition& reposition, Turn turn, core_api::PositionSetGlobal::Response& res)
{
  const std::string label = "Global Position Set";
  if (!takes_over(*this, GLOBAL_POSITION_SET, turn, label, res))
  {
    return;
  }
  std::unique_lock<std::mutex> command(command_mutex_);  // every caller
  // Stays false when act skips the send, but that path returns through still_newest before
  // accepted is read.
  bool accepted = false;
  if (!act(turn, [&] {
        // The reposition goes over the command_int client with latitude and longitude in e7
        // integers.
        accepted =
            fc::reposition(clients_.command_int, reposition.lat_e7, reposition.lon_e7, reposition.altitude_amsl_m);
      }))
  {
    still_newest(*this, turn, label, res);
    return;
  }
  if (accepted)
  {
    answer(res, true, Level::INFO, "Position Set Global service executed successfully");
  }
  else
  {
    answer(res, false, Level::FATAL, "Position Set Global service Failed");
  }
}

// --- Velocity set --------------------------------------------------------------------

bool NavigationAPI::velocity_set_impl(core_api::VelocitySet::Request& req, core_api::VelocitySet::Response& res,
                                      const CallContext& ctx)
{
  // Cleared first, so every refusal path leaves success false.
  res.success = false;
  if (fixed_wing(vehicle_state()))
  {
    answer(res, false, Level::FATAL, "VelocitySet service is NOT supported for Fixed Wing.");
    return true;
  }
  const core_api::VelocitySet::Request request = velocity_request(req, ctx.is_rest_bridge(params_.global_namespace));

  fr::NumberCheck numbers("Velocity Set");
  fr::check_velocity_request(numbers, {request.vx, request.vy, request.vz}, request.yaw_rate, request.tolerance);
  TelemetrySnapshot snapshot;
  if (!opening_checks_pass(*this, res, numbers, VELOCITY_SET, snapshot, false, "Velocity Set"))
  {
    return true;
  }

  // The plan is worked out from the snapshot before the command begins, including any held
  // altitude from the previous goal.
  const fr::VelocityGoalPlan plan = plan_velocity(request, snapshot);
  fr::check_velocity_plan(numbers, plan);
  if (!numbers_pass(numbers, res))
  {
    return true;
  }

  const Turn turn = begin_command(ctx);
  if (!takes_over(*this, VELOCITY_SET, turn, "Velocity Set", res))
  {
    return true;
  }
  std::unique_lock<std::mutex> command_held(command_mutex_);  // every caller

  // The plan's flags are only logged here, after the lock; the plan itself already has the
  // ArduPilot yaw rate removed.
  if (plan.apm_yaw_rate_dropped)
  {
    nav_log(Level::ERROR,
            "velocity_set API does not support yaw_rate for APM yet, continuing with setting vx, vy and vz to values "
            "provided by user");
  }
  if (plan.alt_hold)
  {
    nav_log(Level::DEBUG, "User provided vz setpoint is 0, hence setting required flags to maintain altitude");
  }
  MotionCommand<VelGoals> command;
  command.goal = velocity_goal(plan);
  command.turn = turn;
  command.label = "Velocity Set";
  // The plan can force async even when the caller asked to wait.
  command.async = request.async || plan.force_async;
  command.started_text = fr::velocity_started_text(true, plan, fr::NumberStyle::Fixed6);
  command.started_log = "Nav: " + fr::velocity_started_text(true, plan, fr::NumberStyle::Stream);
  command.waiting_log = fr::velocity_started_text(false, plan, fr::NumberStyle::Stream);
  // run_motion's outcome is dropped; its answer is already in res.
  run_motion(*vel_client_, command, res);
  return true;
}

fr::VelocityGoalPlan NavigationAPI::plan_velocity(const core_api::VelocitySet::Request& request,
                                                  const TelemetrySnapshot& snapshot)
{
  fr::VelocityRequest wanted;
  wanted.velocity = {request.vx, request.vy, request.vz};
  wanted.yaw_rate = request.yaw_rate;
  wanted.tolerance = request.tolerance;
  wanted.relative = request.relative;
  wanted.yaw_rate_valid = request.yaw_rate_valid;
  wanted.body_frame = request.body_frame;

  fr::VelocityContext context;
  // velocity_ned is filled only for body-frame requests, rotated by the snapshot attitude.
  if (request.body_frame)
  {
    Eigen::Vector3d turned(0.0, 0.0, 0.0);
    bodyToNED(snapshot.att, Eigen::Vector3d(wanted.velocity.x, wanted.velocity.y, wanted.velocity.z), turned);
    context.velocity_ned = {turned.x(), turned.y(), turned.z()};
  }
  // The current velocity is read from lpos twist.angular, and the current z from twist.linear.z.
  context.current_velocity = vec(snapshot.lpos->twist.angular);
  context.current_yaw_rate = snapshot.att->twist.angular.z;
  context.current_z = snapshot.lpos->twist.linear.z;
  context.autopilot = autopilot_;
  context.is_dji = is_dji_;
  // Held altitude: the previous goal's, while it still holds one (read before
  // cancel_all_goals clears vel_goal_active), so chained horizontal commands
  // do not let the altitude creep.
  if (vel_goal_active_)
  {
    // last_goal may be empty; only a previous goal sent with alt_rate_invalid supplies an altitude
    // to hold.
    const std::optional<navigation_util::NavigationVelGoal> previous = vel_client_->last_goal();
    if (previous && previous->alt_rate_invalid)
    {
      // The previous goal's linear.z is narrowed to float as the held altitude.
      context.held_altitude = static_cast<float>(previous->twist.twist.linear.z);
    }
  }
  return fr::plan_velocity_goal(wanted, context);
}
