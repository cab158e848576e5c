// helmsman: the vehicle command node.
//
// Serves the "navigation/" services, keeps the vehicle state from the
// autopilot's telemetry (MAVROS bridge, or DJI's node with "~is_dji"),
// applies the safety checks and vehicle-mode rules to every command, and
// drives the autopilot directly or through goalrunner's two goal actions.
//
// Threads: the command handlers (services, streamed set-points, timeouts and
// work posted by the goal layer) run on an 8-thread spinner of ROS's global
// queue, and may wait there for seconds on the vehicle. The vehicle state,
// the landed state and the other telemetry, with the data timeouts and the
// no-vehicle watch, run on a queue and spinner of their own: they never
// wait behind a handler, so every wait and answer rests on fresh state.
//
// Source layout (src/navigation_api/, headers beside their sources):
//   rules/    pure rules without ROS: geodesy, mode_class, rc_mapping,
//             api_switch, flight_rules, mission_rules, vehicle_watch
//   io/       bridge and goalrunner calls: service_clients, flight_commands,
//             mission_calls, goal_layer (goal actions), nav_answer (answer
//             texts and logs), event_wait, mission_launcher (onboard apps)
//   node/     this class: navigation_api.cpp (constructor wiring, start-up
//             waits, ROS service entry points), helmsman_main.cpp,
//             telemetry.cpp (telemetry callbacks, on-ground rules, home,
//             data timeouts, geodesy members), mode_control.cpp (mode
//             classes, mode switching, goal cancelling, hold goal, the
//             vehicle-state rules), vehicle_watch.cpp (the no-vehicle
//             warning, the readiness line, the access request's check),
//             rc_calibration.cpp (RC parameters, mapped RC output),
//             safety_check.cpp (API switch status, the safety check),
//             call_context.h (who asks: a service caller or a nested call)
//   flight/   flight_handlers.cpp (arm, disarm, access request, take-off,
//             land, hold, RTL), flight_setpoints.cpp (position, global
//             position and velocity sets, streamed setpoints),
//             motion_command.h (the ending those sets share: send,
//             answer or wait, time out and hold), flight_checks.h
//             (checks shared by the flight handlers), flag_guard.h (a flag
//             raised by one call after the other, each for its length),
//             command_order.h (commands act in the order they were asked)
//   mission/  mission_handlers.cpp (home, waypoints), mission_geofence.cpp,
//             mission_exec_script.cpp (onboard apps)
//   autopilot/ autopilot.h (the steps that differ per autopilot kind, one
//             object per kind), mavlink_autopilot.cpp (MAVLink steps, an
//             autopilot of untold kind, the choice of object),
//             px4_autopilot.cpp (take-off altitude, geofence file),
//             ardupilot_autopilot.cpp (geofence services),
//             dji_autopilot.cpp (DJI's task control)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <ros/callback_queue.h>
#include <ros/ros.h>

#include <core_api/AccessRequest.h>
#include <core_api/Arm.h>
#include <core_api/Disarm.h>
#include <core_api/ExecScript.h>
#include <core_api/GeofenceGet.h>
#include <core_api/GeofenceSet.h>
#include <core_api/Land.h>
#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>
#include <core_api/PositionSetGlobal.h>
#include <core_api/RTL.h>
#include <core_api/SetHome.h>
#include <core_api/TakeOff.h>
#include <core_api/VelocitySet.h>
#include <core_api/WaypointClear.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointPause.h>
#include <core_api/WaypointSet.h>
#include <core_api/WaypointSetCurrent.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/HomePosition.h>
#include <mavros_msgs/RCIn.h>
#include <mavros_msgs/RCInMap.h>
#include <mavros_msgs/State.h>
#include <mavros_msgs/WaypointList.h>
#include <navigation_util/NavigationPosAction.h>
#include <navigation_util/NavigationVelAction.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/Bool.h>
#include <std_msgs/Float64.h>
#include <std_msgs/String.h>
#include <std_msgs/UInt8.h>

#include "autopilot/autopilot.h"
#include "flight/command_order.h"
#include "flight/flag_guard.h"
#include "node/call_context.h"
#include "io/event_wait.h"
#include "rules/geodesy.h"
#include "io/goal_layer.h"
#include "rules/mode_class.h"
#include "rules/rc_mapping.h"
#include "rules/vehicle_watch.h"
#include "io/service_clients.h"

namespace flight_rules
{
class NumberCheck;
struct VelocityGoalPlan;
}  // namespace flight_rules

class NavigationAPI
{
 public:
  using map_projection_reference_s = navigation_api::MapProjectionReference;
  using CallContext = navigation_api::CallContext;
  using PosGoals = navigation_api::GoalLayer<navigation_util::NavigationPosAction>;
  using VelGoals = navigation_api::GoalLayer<navigation_util::NavigationVelAction>;

  // The turn of a command in the order of commands (flight/command_order.h).
  using Turn = flight_checks::CommandOrder::Turn;
  static constexpr Turn NO_TURN = flight_checks::CommandOrder::NO_TURN;

  // Outcome of the safety check; message is filled only on refusal.
  struct safety_response_s
  {
    bool success = false;
    std::string message;
  };

  // The command asking for the safety check; one bit each.
  enum API_CALLER : uint32_t
  {
    TAKEOFF = 1,
    LAND = 2,
    POSITION_SET = 4,
    GLOBAL_POSITION_SET = 8,
    VELOCITY_SET = 16,
    POSITION_HOLD = 32,
    RTL = 64,
    ARM = 128,
    DISARM = 256,
    EXEC_SCRIPT = 512,
    WAYPOINT_PAUSE = 1024,
    WAYPOINT_EXECUTE = 2048,
    WAYPOINT_SET = 4096,
    WAYPOINT_CLEAR = 8192,
    WAYPOINT_SET_CURRENT = 16384,
    WAYPOINT_GET = 32768,
  };

  // Launch settings.
  struct param
  {
    std::string global_namespace;
  };

  // A consistent copy of the telemetry a command works from.
  struct TelemetrySnapshot
  {
    geometry_msgs::TwistStampedConstPtr lpos;  // NED position in linear, velocity in angular
    geometry_msgs::TwistStampedConstPtr att;   // roll, pitch, yaw in linear
    sensor_msgs::NavSatFixConstPtr gpos;       // only a fix that has a fix
  };

  // Why a goal was not sent.
  enum class GoalSend
  {
    SENT,
    NO_SERVER,
    NOT_FINITE,
    OVERRIDDEN  // a later command has begun
  };

  // How a motion command ended: refused (nothing flown), answered at once
  // (asynchronous), its goal reached, its goal ended otherwise (preempted,
  // aborted), the wait for it ran out (the vehicle was held), or a later
  // command began before it had sent all it was to send.
  enum class MotionOutcome
  {
    REFUSED,
    STARTED,
    REACHED,
    FAILED,
    TIMED_OUT,
    OVERRIDDEN
  };

  NavigationAPI();
  ~NavigationAPI();
  NavigationAPI(const NavigationAPI&) = delete;
  NavigationAPI& operator=(const NavigationAPI&) = delete;

  // Start-up waits: both goal servers (no time limit), then on DJI the
  // firmware version query. The services answer meanwhile. Returns false
  // when ROS shuts down (or the object is destroyed) before the servers are up.
  // Once the node takes commands it logs one readiness line (on MAVLink
  // autopilots when the RC configuration is loaded too).
  bool start();

  // --- Safety checks and mode rules -------------------------------------
  // The checks before a command acts: the autopilot talks to the node, a
  // position is known, the pilot's switch grants access (DJI: control
  // authority is asked for), armed and airborne for in-flight commands. It
  // reads and switches nothing, so a refusal changes nothing.
  safety_response_s safety_check(API_CALLER caller);
  // Then, as the command of `turn`: the switch into the API mode that the
  // caller needs (in-flight set-points, take-off, arm), and the first checks
  // again, since the switch takes seconds. Overridden: the override answer.
  safety_response_s safety_switch(API_CALLER caller, Turn turn);
  int check_api_switch_status();
  int get_vehicle_mode();
  bool is_armed();
  bool obtain_control(bool take_control);
  // As the command of `turn`; false also when it is overridden meanwhile.
  bool set_vehicle_mode(int mode, Turn turn);
  // As the command of `turn`; false (nothing cancelled) when it is
  // overridden. NO_TURN: the vehicle-state rules, which belong to no command.
  bool cancel_all_goals(bool stop_dji_mission, Turn turn);
  // A command that began later than the one of `turn` has begun.
  bool overridden(Turn turn) const { return order_.overridden(turn); }

  // --- Geodesy and frames -------------------------------------------------
  int map_projection_init(map_projection_reference_s& ref, double lat_deg, double lon_deg);
  int map_projection_reproject(const map_projection_reference_s& ref, float x_m, float y_m, double& lat_deg,
                               double& lon_deg);
  int map_delta_ned(double lat0_deg, double lon0_deg, double alt0_m, double lat1_deg, double lon1_deg, double alt1_m,
                    float& north_m, float& east_m, float& down_m);
  // Body frame to local NED by the heading of the caller's own attitude
  // snapshot. False (ned untouched) without an attitude.
  bool bodyToNED(const geometry_msgs::TwistStampedConstPtr& att_snapshot, const Eigen::Vector3d& body,
                 Eigen::Vector3d& ned) const;

  // --- Read-only views (copies taken under the owning lock) -------------
  bool take_snapshot(TelemetrySnapshot& snapshot, bool with_global_fix);
  mavros_msgs::StateConstPtr vehicle_state();
  std_msgs::Float64ConstPtr relative_altitude();
  mavros_msgs::ExtendedStateConstPtr extended_state();
  mavros_msgs::HomePositionConstPtr home_position();
  mavros_msgs::WaypointListConstPtr waypoint_list();
  std_msgs::UInt8ConstPtr waypoint_achieved();
  map_projection_reference_s projection_reference();
  sensor_msgs::NavSatFixConstPtr global_fix();  // null without a fix

 private:
  template <class Srv>
  using Event = ros::ServiceEvent<typename Srv::Request, typename Srv::Response>;
  template <class Srv>
  using Impl = bool (NavigationAPI::*)(typename Srv::Request&, typename Srv::Response&, const CallContext&);

  // --- ROS service entry points (navigation_api.cpp) ----------------------
  // Each builds the external call context from the caller id and runs the
  // matching *_impl; nothing thrown leaves the callback.
  template <class Srv>
  bool serve(Event<Srv>& event, Impl<Srv> impl, const char* label);
  bool armCb(Event<core_api::Arm>& event);
  bool disarmCb(Event<core_api::Disarm>& event);
  bool takeOffCb(Event<core_api::TakeOff>& event);
  bool landCb(Event<core_api::Land>& event);
  bool positionSetCb(Event<core_api::PositionSet>& event);
  bool positionSetGlobalCb(Event<core_api::PositionSetGlobal>& event);
  bool velocitySetCb(Event<core_api::VelocitySet>& event);
  bool positionHoldCb(Event<core_api::PositionHold>& event);
  bool waypointClearCb(Event<core_api::WaypointClear>& event);
  bool waypointGetCb(Event<core_api::WaypointGet>& event);
  bool waypointSetCb(Event<core_api::WaypointSet>& event);
  bool waypointSetCurrentCb(Event<core_api::WaypointSetCurrent>& event);
  bool waypointExecuteCb(Event<core_api::WaypointExecute>& event);
  bool waypointPauseCb(Event<core_api::WaypointPause>& event);
  bool execScriptCb(Event<core_api::ExecScript>& event);
  bool setHomePositionCb(Event<core_api::SetHome>& event);
  bool geofenceSetCb(Event<core_api::GeofenceSet>& event);
  bool geofenceGetCb(Event<core_api::GeofenceGet>& event);
  bool rtlCb(Event<core_api::RTL>& event);
  bool accessRequestCb(Event<core_api::AccessRequest>& event);

  // --- Command handlers (flight_handlers.cpp) -----------------------------
  // Called by the entry points above, and in-process with a nested context
  // for the node's own sub-steps (never through ROS).
  bool arm_impl(core_api::Arm::Request& req, core_api::Arm::Response& res, const CallContext& ctx);
  bool disarm_impl(core_api::Disarm::Request& req, core_api::Disarm::Response& res, const CallContext& ctx);
  bool access_request_impl(core_api::AccessRequest::Request& req, core_api::AccessRequest::Response& res,
                           const CallContext& ctx);
  // The access request as served (vehicle_watch.cpp): refused at once, saying
  // so, while no vehicle has ever answered; access_request_impl otherwise.
  bool access_request_checked(core_api::AccessRequest::Request& req, core_api::AccessRequest::Response& res,
                              const CallContext& ctx);
  bool take_off_impl(core_api::TakeOff::Request& req, core_api::TakeOff::Response& res, const CallContext& ctx);
  // Steps of take-off.
  struct TakeoffPlan;
  struct TakeoffFollow;
  TakeoffPlan plan_takeoff(float takeoff_alt_m, const TelemetrySnapshot& snapshot, bool rest_bridge);
  bool takeoff_numbers_pass(const TakeoffPlan& plan, flight_rules::NumberCheck& numbers,
                            core_api::TakeOff::Response& res);
  bool takeoff_allowed(const TakeoffPlan& plan, core_api::TakeOff::Response& res);
  // param7 of the take-off command from the relative altitude as it is now,
  // once the take-off has armed the vehicle (and so moved ArduPilot's home).
  double takeoff_command_altitude_now(const TakeoffPlan& plan);
  bool armed_for_takeoff(navigation_api::Autopilot& pilot, Turn turn, core_api::TakeOff::Response& res);
  void fly_takeoff(const TakeoffPlan& plan, TakeoffFollow follow, flight_checks::FlagGuard& taking_off,
                   core_api::TakeOff::Response& res);
  // Waits until the goal has ended and the autopilot's climb is over, the
  // vehicle disarmed, or the take-off wait ran out (or the node stops).
  flight_rules::TakeoffEnd follow_takeoff(const TakeoffFollow& follow);
  struct ClimbSeen;
  flight_rules::TakeoffProgress takeoff_progress(const TakeoffFollow& follow, ClimbSeen& seen);
  // Adds the latest local position to the climb seen, when it is new.
  void note_climb_position(ClimbSeen& seen);
  // The end of a take-off that its caller waits for, answered; and of one
  // that the REST bridge does not wait for, logged.
  void end_takeoff(const flight_rules::TakeoffEnd& end, Turn turn, flight_checks::FlagGuard& taking_off,
                   core_api::TakeOff::Response& res);
  void end_rest_takeoff(const TakeoffFollow& follow, const flight_rules::TakeoffEnd& end,
                        flight_checks::FlagGuard& taking_off);
  void takeoff_timed_out(bool armed, Turn turn, core_api::TakeOff::Response& res);
  std::string takeoff_disarmed_text();
  // The final hold, unless the autopilot already holds by itself or the
  // vehicle was taken over during the take-off.
  void hold_after_takeoff(Turn turn);
  // The pilot, a failsafe or a ground station switched the vehicle to a mode
  // the take-off never asks for (a return, a landing, a pilot mode, ...):
  // the take-off's own holds leave it there. The text names that mode.
  bool taken_over_after_takeoff();
  std::string takeover_text();
  bool land_impl(core_api::Land::Request& req, core_api::Land::Response& res, const CallContext& ctx);
  // The last reports when a land command was answered: they show the vehicle
  // as it was before the landing, and never count as its end.
  struct LandingReports
  {
    mavros_msgs::StateConstPtr state;
    mavros_msgs::ExtendedStateConstPtr landed;
  };
  // Until a report since the command shows the vehicle landed, another
  // command overrides the landing, or the land wait runs out (then holds);
  // answers how it ended.
  void wait_for_landing(const LandingReports& at_command, Turn turn, core_api::Land::Response& res);
  // A land command was answered (telemetry.cpp): clears on_ground_ and takes
  // the last reports, in one step against the callbacks that store a report
  // and apply its on-ground rule (under vehicle_mutex_), so a report from
  // before the command neither ends the landing nor sets on_ground_ again.
  LandingReports landing_started();
  bool position_set_impl(core_api::PositionSet::Request& req, core_api::PositionSet::Response& res,
                         const CallContext& ctx);
  // Position set, telling how it ended (global position set decides on it).
  MotionOutcome position_set(const core_api::PositionSet::Request& req, core_api::PositionSet::Response& res,
                             const CallContext& ctx);
  bool position_set_global_impl(core_api::PositionSetGlobal::Request& req, core_api::PositionSetGlobal::Response& res,
                                const CallContext& ctx);
  bool velocity_set_impl(core_api::VelocitySet::Request& req, core_api::VelocitySet::Response& res,
                         const CallContext& ctx);
  // Steps of the set-point handlers (flight_setpoints.cpp).
  // A fixed wing's reposition command, worked out and checked before the
  // command acts; flown (answered) in the command's turn. The target in
  // MAVLink's integer degrees (1e7) and metres above mean sea level.
  struct Reposition
  {
    int32_t lat_e7;
    int32_t lon_e7;
    float altitude_amsl_m;
  };
  std::optional<Reposition> plan_reposition(const core_api::PositionSetGlobal::Request& request,
                                            const sensor_msgs::NavSatFix& fix, double rel_alt_m,
                                            flight_rules::NumberCheck& numbers);
  void fly_reposition(const Reposition& reposition, Turn turn, core_api::PositionSetGlobal::Response& res);
  flight_rules::VelocityGoalPlan plan_velocity(const core_api::VelocitySet::Request& request,
                                               const TelemetrySnapshot& snapshot);
  bool position_hold_impl(core_api::PositionHold::Request& req, core_api::PositionHold::Response& res,
                          const CallContext& ctx);
  bool rtl_impl(core_api::RTL::Request& req, core_api::RTL::Response& res, const CallContext& ctx);
  void positionSetTopicCb(const geometry_msgs::TwistStampedConstPtr& msg);

  // --- Mission handlers (mission_handlers.cpp) ----------------------------
  bool set_home_impl(core_api::SetHome::Request& req, core_api::SetHome::Response& res, const CallContext& ctx);
  bool waypoint_set_impl(core_api::WaypointSet::Request& req, core_api::WaypointSet::Response& res,
                         const CallContext& ctx);
  bool waypoint_get_impl(core_api::WaypointGet::Request& req, core_api::WaypointGet::Response& res,
                         const CallContext& ctx);
  bool waypoint_clear_impl(core_api::WaypointClear::Request& req, core_api::WaypointClear::Response& res,
                           const CallContext& ctx);
  bool waypoint_set_current_impl(core_api::WaypointSetCurrent::Request& req,
                                 core_api::WaypointSetCurrent::Response& res, const CallContext& ctx);
  bool waypoint_execute_impl(core_api::WaypointExecute::Request& req, core_api::WaypointExecute::Response& res,
                             const CallContext& ctx);
  bool waypoint_pause_impl(core_api::WaypointPause::Request& req, core_api::WaypointPause::Response& res,
                           const CallContext& ctx);
  bool geofence_set_impl(core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res,
                         const CallContext& ctx);
  bool geofence_get_impl(core_api::GeofenceGet::Request& req, core_api::GeofenceGet::Response& res,
                         const CallContext& ctx);
  bool exec_script_impl(core_api::ExecScript::Request& req, core_api::ExecScript::Response& res,
                        const CallContext& ctx);

  // --- Telemetry callbacks (telemetry.cpp) --------------------------------
  void lposCb(const geometry_msgs::TwistStampedConstPtr& msg);
  void attitudeCb(const geometry_msgs::TwistStampedConstPtr& msg);
  void gposCb(const sensor_msgs::NavSatFixConstPtr& msg);
  void relAltCb(const std_msgs::Float64ConstPtr& msg);
  void waypointsListCb(const mavros_msgs::WaypointListConstPtr& msg);
  void waypointAchievedCb(const std_msgs::UInt8ConstPtr& msg);
  void extSysStateCb(const mavros_msgs::ExtendedStateConstPtr& msg);
  void djiFlightStateCb(const std_msgs::UInt8ConstPtr& msg);
  void djiSdkInfoCb(const std_msgs::UInt8ConstPtr& msg);
  void vehicleHomePositionCb(const mavros_msgs::HomePositionConstPtr& msg);
  void subscriptionDataTimeoutCb(const ros::TimerEvent& event);

  // --- Vehicle state (mode_control.cpp) and RC (rc_calibration.cpp) --------
  void vehicleStateCb(const mavros_msgs::StateConstPtr& msg);
  // Out of the API mode: stop a velocity goal; a pilot mode ends API access;
  // once booted, anything but the API mode (outside the node's own take-off
  // and landing) cancels the goals and holds the current position.
  void apply_vehicle_mode_rules(int mode_class);
  void bootCompleteCb(const std_msgs::BoolConstPtr& msg);
  void paramUpdatedCb(const std_msgs::StringConstPtr& msg);
  void rcInCb(const mavros_msgs::RCInConstPtr& msg);

  // --- The order of commands (flight/command_order.h) ---------------------
  // The turn of a command that begins to act now, once its read-only checks
  // have passed; a nested call acts in its caller's turn. Wakes the waits of
  // the commands it overrides, which then give up.
  Turn begin_command(const CallContext& ctx);
  // The turn of a command that comes from no service call (a streamed
  // set-point).
  Turn begin_new_command();
  // One act of the command of `turn` on the vehicle (a request, a goal, a
  // cancel); false, not done, when the command is overridden.
  template <class Act>
  bool act(Turn turn, Act&& work)
  {
    return order_.act(turn, std::forward<Act>(work));
  }
  // Waits `duration` of ROS time; false when the command of `turn` is
  // overridden (or the node stops) first.
  bool pause_in_turn(const ros::Duration& duration, Turn turn);

  // --- Helpers for the handlers -------------------------------------------
  // The node's own caller id and the context of its in-process sub-steps,
  // made by the command of `turn`.
  std::string own_caller_id() const;
  CallContext nested_context(Turn turn) const;
  // Takes the command mutex, except for nested calls (their caller holds it).
  std::unique_lock<std::mutex> command_lock(const CallContext& ctx);
  // Sends a goal through the node's own goal layer, as the command of
  // `turn`; sets the goal-active flag.
  GoalSend send_position_goal(const navigation_util::NavigationPosGoal& goal, PosGoals::Ticket& ticket, Turn turn,
                              PosGoals::DoneCallback on_done = PosGoals::DoneCallback());
  GoalSend send_velocity_goal(const navigation_util::NavigationVelGoal& goal, VelGoals::Ticket& ticket, Turn turn,
                              VelGoals::DoneCallback on_done = VelGoals::DoneCallback());
  GoalSend send_goal(const navigation_util::NavigationPosGoal& goal, PosGoals::Ticket& ticket, Turn turn,
                     PosGoals::DoneCallback on_done)
  {
    return send_position_goal(goal, ticket, turn, std::move(on_done));
  }
  GoalSend send_goal(const navigation_util::NavigationVelGoal& goal, VelGoals::Ticket& ticket, Turn turn,
                     VelGoals::DoneCallback on_done)
  {
    return send_velocity_goal(goal, ticket, turn, std::move(on_done));
  }
  // The shared ending of position set and velocity set
  // (flight/motion_command.h).
  template <class Goals>
  struct MotionCommand;
  template <class Goals, class Response>
  MotionOutcome run_motion(Goals& layer, const MotionCommand<Goals>& command, Response& res);
  // "[ERROR] ..." refusal text (without tag) of a goal that was not sent.
  static std::string goal_refusal_text(GoalSend why, const std::string& label);
  // The hold goal at the current position (tolerance 2.0), as the command of
  // `turn`. False when the data is missing or not finite, the goal server is
  // not up, or the command is overridden.
  bool send_current_position_hold_goal(Turn turn);
  // Position hold as a sub-step of the command of `turn` (in-process).
  void hold_position_nested(Turn turn);
  // Waits until done() holds, woken by every vehicle state (and landed state,
  // and while a take-off follows its climb, every local position); false
  // once `limit` of ROS time has passed, the node is stopping, or the command
  // of `turn` is overridden (NO_TURN: never).
  bool wait_for_vehicle(const std::function<bool()>& done, const ros::Duration& limit, Turn turn);
  // The object of this vehicle's autopilot kind: DJI's when launched for
  // DJI, else the one of the kind the vehicle state last reported.
  navigation_api::Autopilot& current_autopilot() { return autopilots_.of(is_dji_, autopilot_); }
  // Queues work on the spinner threads (work that nobody waits for).
  void post_to_spinner(std::function<void()> work);
  static const char* caller_label(API_CALLER caller);

  // Safety check pieces (safety_check.cpp).
  bool attitude_present();
  bool local_position_present();
  bool attitude_refusal(const std::string& label, safety_response_s& response);
  bool position_refusal(API_CALLER caller, const std::string& label, safety_response_s& response);
  bool mode_switch_refusal(const std::string& label, Turn turn, safety_response_s& response);

  // RC parameter loading (rc_calibration.cpp), on its own thread. A load
  // adds the names it could not read to `unread`.
  void update_rc_params(const std::string& name);
  void rc_load_loop();
  // Until knobkeeper serves "param/param_get"; false when the node stops
  // first. Called and returns with `lock` (on rc_load_mutex) held.
  bool wait_for_param_service(std::unique_lock<std::mutex>& lock);
  bool load_rc_params(const std::string& name, std::vector<std::string>& unread);

  // DJI firmware query at start-up; false when DJI's node is not there.
  bool query_dji_version();

  // --- No-vehicle watch and readiness (vehicle_watch.cpp) ----------------------
  void vehicleWatchCb(const ros::TimerEvent& event);
  // "nothing on <topic> for <silent_s> s. Is <the bridge> running in the
  // namespace <ns>?" (without the duration when silent_s is 0).
  std::string no_vehicle_text(int silent_s) const;
  // Logs the readiness line once, when every condition of it holds.
  void announce_ready_if_due();

  // --- Wiring ---------------------------------------------------------------
  // The telemetry queue outlives every subscription and timer on it.
  ros::CallbackQueue telemetry_queue_;
  ros::NodeHandle nh_;            // global queue: the command handlers
  ros::NodeHandle telemetry_nh_;  // telemetry_queue_: vehicle state and telemetry
  ros::AsyncSpinner spinner_;
  ros::AsyncSpinner telemetry_spinner_;
  std::unique_ptr<PosGoals> pos_client_;    // "goalrunner_pos": position, take-off and hold goals
  std::unique_ptr<VelGoals> vel_client_;    // "goalrunner_vel": velocity goals
  navigation_api::ServiceClients clients_;  // bridge and knobkeeper services, kept open
  // The steps that differ per autopilot kind, one object per kind.
  navigation_api::Autopilots autopilots_;
  std::vector<ros::Subscriber> subscribers_;
  std::vector<ros::ServiceServer> services_;
  ros::Publisher rc_mapped_pub_;  // "mavros/rc/in_mapped", latched
  ros::Timer data_timeout_timer_;
  ros::Timer vehicle_watch_timer_;

  // --- Launch settings (written before any callback is registered) -------
  bool is_dji_ = false;
  param params_;

  // --- Telemetry --------------------------------------------------------------
  // Lock order: att_mutex, then lpos_mutex, then gpos_mutex; never two
  // exclusive data locks at once.
  std::shared_mutex lpos_mutex_;  // guards lpos_, lpos_stamp_
  geometry_msgs::TwistStampedConstPtr lpos_;
  int32_t lpos_stamp_ = 0;       // whole seconds of the ROS clock
  std::shared_mutex att_mutex_;  // guards att_, att_stamp_
  geometry_msgs::TwistStampedConstPtr att_;
  int32_t att_stamp_ = 0;
  std::shared_mutex gpos_mutex_;  // guards gpos_, gpos_stamp_
  sensor_msgs::NavSatFixConstPtr gpos_;
  int32_t gpos_stamp_ = 0;
  std::shared_mutex rc_mutex_;  // guards rc_in_, rc_mapped_, rc_stamp_, rc_config_
  mavros_msgs::RCIn rc_in_;     // raw pulses as received, never clamped
  mavros_msgs::RCInMap rc_mapped_;
  int32_t rc_stamp_ = 0;
  navigation_api::RcConfig rc_config_;

  // vehicle_mutex_ guards the stored messages below and map_ref_, and orders
  // the on-ground rules of the reports against landing_started(). It is a
  // leaf lock: nothing else is taken and nothing is called while it is held.
  std::mutex vehicle_mutex_;
  mavros_msgs::StateConstPtr state_;
  mavros_msgs::HomePositionConstPtr home_;
  std_msgs::Float64ConstPtr rel_alt_;
  std_msgs::UInt8ConstPtr wp_achieved_;
  mavros_msgs::ExtendedStateConstPtr ext_state_;
  mavros_msgs::WaypointListConstPtr waypoints_;
  map_projection_reference_s map_ref_;

  // --- Flags (single values, atomic) ------------------------------------------
  std::atomic<bool> dji_legacy_firmware_{false};
  std::atomic<bool> rc_params_loaded_{false};
  std::atomic<bool> boot_complete_{false};
  std::atomic<bool> lpos_valid_{false};
  std::atomic<bool> on_ground_{true};
  std::atomic<bool> vel_goal_active_{false};
  std::atomic<bool> takeoff_in_progress_{false};  // take-offs raise and clear it through takeoff_flag_
  std::atomic<bool> land_in_progress_{false};
  std::atomic<bool> api_access_{false};
  std::atomic<bool> dji_mission_running_{false};
  // A vehicle state (MAVLink) or flight status (DJI) has arrived.
  std::atomic<bool> vehicle_heard_{false};
  // The readiness conditions: start() is through, the RC configuration was
  // told loaded; and whether the line was logged.
  std::atomic<bool> started_{false};
  std::atomic<bool> rc_configuration_told_{false};
  std::atomic<bool> ready_told_{false};
  std::atomic<float> takeoff_start_z_{0.0f};  // local NED z, metres
  std::atomic<uint8_t> autopilot_{0};         // 3 ArduPilot, 12 PX4, 0 unknown
  // Items of the vehicle's mission as last learnt from an upload, a read, a
  // clear or the bridge's mission report; -1 while unknown.
  std::atomic<int> mission_items_{-1};

  // Serialises vehicle commands; nested sub-steps do not take it.
  std::mutex command_mutex_;
  // Serialises geofence sets: one autopilot file sequence (open, truncate,
  // write, close) or fence upload at a time.
  std::mutex geofence_mutex_;
  std::mutex vehicle_watch_mutex_;  // guards no_vehicle_warnings_
  navigation_api::SilenceWarnings no_vehicle_warnings_;
  // The order in which commands act on the vehicle.
  flight_checks::CommandOrder order_;
  // The take-offs' hold on takeoff_in_progress_: the end of a take-off
  // clears it only while no later take-off has raised it.
  flight_checks::OwnedFlag takeoff_flag_{takeoff_in_progress_};

  // Notified after every vehicle state and landed state is stored (and on
  // stopping): the arm, disarm and mode-switch waits wake on it. While a
  // take-off's wait follows its climb, every local position notifies it too.
  navigation_api::EventWait vehicle_changed_;
  std::atomic<int> climbs_followed_{0};  // take-off waits following their climb

  // --- RC parameter loading -------------------------------------------------
  // rc_load_mutex_ guards the pending requests; rc_load_cv_ wakes the loader
  // on a request, on a vehicle state and on shutdown.
  std::mutex rc_load_mutex_;
  std::condition_variable rc_load_cv_;
  bool rc_full_load_pending_ = false;
  std::set<std::string> rc_names_pending_;
  std::thread rc_load_thread_;

  // Held by start() while it waits; the destructor waits for it.
  std::mutex start_mutex_;
  std::atomic<bool> stopping_{false};
};
