// Flight command rules of helmsman: request number checks, the legacy twist
// fallback, take-off, landing, position, global position and velocity
// arithmetic, and the answer texts that carry numbers. Plain functions, no
// ROS handles; the handlers in flight_*.cpp call them.
//
// Frames: every position, velocity and goal here is local NED (x north,
// y east, z down), metres, metres per second and radians.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "rules/mode_class.h"

namespace flight_rules
{

// float32 epsilon (2^-23): every "is this request value zero" test.
constexpr float FLT_EPS = 1.1920929e-07f;

// mav_autopilot values of the vehicle state.
using navigation_api::AUTOPILOT_ARDUPILOT;
using navigation_api::AUTOPILOT_PX4;

// Final goal states as the action library names them.
constexpr const char* STATE_SUCCEEDED = "SUCCEEDED";
constexpr const char* STATE_PREEMPTED = "PREEMPTED";

struct Vec3
{
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// ---------------------------------------------------------------- numbers ---

// Number in fixed notation with six decimals (answer texts).
std::string fixed6(double value);
// Number in the stream's default notation, six significant digits (log lines).
std::string stream_number(double value);

// A request field: the field itself, or the legacy twist component when the
// field is within the float32 epsilon of zero (narrowed to float32).
float legacy_fallback(float value, double legacy_value);

// Degrees to the integer form of a MAVLink COMMAND_INT coordinate
// (degrees * 1e7 in float64, truncated toward zero). Empty when the value is
// not finite or does not fit a signed 32-bit integer.
std::optional<int32_t> degrees_to_e7(double degrees);

// Collects the first bad number of a request. `label` is the service's label
// ("Position Set", "Takeoff", ...); error() is the text behind "[ERROR] ".
class NumberCheck
{
 public:
  // Texts "<label> service failed as <field> ...".
  explicit NumberCheck(const std::string& label);
  // Texts "<lead><field> ...", for answers worded otherwise.
  struct Lead
  {
    std::string text;
  };
  explicit NumberCheck(Lead lead);

  // `field` must be a finite number.
  NumberCheck& finite(const std::string& field, double value);
  // `field` must be a finite number within [low, high] `unit`.
  NumberCheck& within(const std::string& field, double value, double low, double high, const std::string& unit);
  // A value computed from the request and telemetry must be finite.
  NumberCheck& computed(const std::string& what, double value);
  // ... and within [low, high] `unit`.
  NumberCheck& computed_within(const std::string& what, double value, double low, double high, const std::string& unit);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string lead_;
  std::string error_;
};

// ------------------------------------------------------------- take-off ---

constexpr float TAKEOFF_MIN_HEIGHT_M = 1.5f;
// float32 just above 1.5: heights below it (1.5 included) become 1.5.
constexpr float TAKEOFF_MIN_HEIGHT_TEST_M = 1.5000001f;
constexpr double TAKEOFF_WAIT_S = 30.0;

struct TakeoffHeight
{
  float height_m;
  bool raised;  // the request was below the floor
};
TakeoffHeight takeoff_height(float takeoff_alt_m);

// Goal tolerance: h / 2 up to h = 4, then 2.0; 0.5 on DJI vehicles.
float takeoff_tolerance(float height_m, bool is_dji);
// Goal z (NED): h above the current position; 1 m above it on DJI vehicles.
double takeoff_goal_z(double current_z, float height_m, bool is_dji);
// PX4 MIS_TAKEOFF_ALT text: h - 0.5, fixed with six decimals.
std::string mis_takeoff_alt_text(float height_m);
// param7 of MAV_CMD_NAV_TAKEOFF (metres): h + relative altitude on ArduPilot
// once a relative altitude has arrived, otherwise fix altitude + h.
double takeoff_command_altitude(float height_m, uint8_t autopilot, std::optional<double> rel_alt_m,
                                double fix_altitude_m);
// Take-off goal frame id: the REST bridge's take-off ends on its result.
std::string takeoff_frame_id(bool rest_bridge);
// After the wait: the final hold follows every state but PREEMPTED.
bool takeoff_holds_after(const std::string& final_state);

// ------------------------------------------------ the end of a take-off ---
//
// The take-off goal counts as reached halfway up (its tolerance); the
// autopilot flies the rest of the climb by itself, and a hold before the end
// of that climb would cut it short. So a take-off ends once its goal has ended
// AND the autopilot's climb is over.
//
// The vehicle state comes with the autopilot's heartbeat (1 Hz on a real
// bridge): until a state arrives after the take-off command was answered, the
// node's last state shows the vehicle as it was before the command.

// Whether the vehicle has stopped climbing near the take-off height is judged
// on the latest local positions together, never on one report: a real
// position estimate is noisy (tenths of a metre), and the height the
// autopilot climbs to (barometric, above home) may lie tenths of a metre off
// the local z. A hold taken while the vehicle still climbs would bring it
// back to where it was.
//
// A wired bridge streams positions at 20 Hz or more, a radio link often at
// 1-2 Hz. The window holds the reports of the last TAKEOFF_WINDOW_S, and
// never fewer than the last TAKEOFF_WINDOW_MIN_REPORTS however old they are:
// on a slow stream it spans as many report spacings as that takes (4 s at
// 1 Hz).
constexpr double TAKEOFF_WINDOW_S = 1.5;               // seconds of reports judged together
constexpr double TAKEOFF_WINDOW_MIN_SPAN_S = 1.0;      // judged once they cover this long (seconds)
constexpr std::size_t TAKEOFF_WINDOW_MIN_REPORTS = 5;  // ... and are at least this many
// Stopped climbing: the climb rate fitted to the window's heights and the mean
// of its reported vertical speeds both below this (m/s, either way).
constexpr double TAKEOFF_SETTLED_MPS = 0.2;
// Near the height: the window's mean height at most this far below it, or
// anywhere above it (m).
constexpr double TAKEOFF_NEAR_M = 0.5;
// A few noisy reports give a noisy mean height and fitted rate, so both keep
// a margin of their standard errors, taken from the scatter of the heights
// about their fitted line: exact reports are judged on the bounds above as
// they are, and 30 reports noisy by 0.1 m move them by a few hundredths
// (0.05 m, 0.08 m/s). With positions noisy by 0.1 m at 1 Hz (2 Hz), a
// vehicle stopped 0.6 m below the height counted as near it within the 30 s
// wait in one take-off out of 6 (3) without the margins, one out of 400 (220)
// with them; a climb at 0.3 m/s through the height counted as stopped in one
// out of 1000 (25) without, none out of 4000 (one out of 240) with them.
// On the mean height, below the height only.
constexpr double TAKEOFF_NEAR_MARGIN_SE = 3.0;
// On the fitted climb rate, either way. The mean reported speed needs none:
// the speeds are reported, not derived, and one climbing report left in a
// window would swell a margin taken from their scatter far beyond its
// effect on the mean.
constexpr double TAKEOFF_FITTED_RATE_MARGIN_SE = 2.0;

// One local position report: ROS time (s), NED z (m), NED vertical speed (m/s).
struct HeightReport
{
  double t_s;
  double z_m;
  double vz_mps;
};

// The latest local position reports of a climb: those of the last
// TAKEOFF_WINDOW_S, and at least the last TAKEOFF_WINDOW_MIN_REPORTS.
class ClimbWindow
{
 public:
  // Reports that are not finite, or not later than the last one, are left
  // out; those more than TAKEOFF_WINDOW_S older than the newest drop out
  // while TAKEOFF_WINDOW_MIN_REPORTS newer ones remain.
  void add(const HeightReport& report);
  // The vehicle has stopped climbing near the take-off height's z (NED, m).
  bool settled_near(double target_z) const;

 private:
  std::deque<HeightReport> reports_;  // oldest first
};

// How an autopilot flies the climb of its take-off command: the mode class
// it climbs in, and whether it leaves that mode by itself at the height
// (PX4: AUTO.TAKEOFF, then its hold mode) or stays in it (ArduPilot: GUIDED).
struct TakeoffClimb
{
  int climb_mode;
  bool leaves_mode_at_height;
};

// What the node has seen of the climb since the take-off command was answered.
struct ClimbView
{
  bool state_since_command = false;  // a vehicle state has arrived since
  bool in_climb_mode = false;        // the latest state shows the climb mode
  bool climb_mode_seen = false;      // some state since the command showed it
  bool settled_near_height = false;  // ClimbWindow::settled_near() the take-off height
};
// Over once a state after the command shows the vehicle out of its climb mode
// after it was seen climbing (the autopilot ended the climb, or a pilot or
// failsafe took over), or settled near the height: out of the climb mode (a
// climb too short for any heartbeat to show, or whose heartbeat was lost), or
// still in it where the autopilot stays in that mode.
bool takeoff_climb_over(const TakeoffClimb& climb, const ClimbView& view);

// Where the wait after a take-off command stands.
struct TakeoffProgress
{
  std::optional<std::string> goal_state;  // the goal's final state, once it has ended
  bool newer_command = false;             // a later command has begun than the take-off
  bool disarmed = false;                  // a state since the command shows the vehicle disarmed
  bool climb_over = false;                // takeoff_climb_over(), or no climb to wait for
  bool wait_over = false;                 // TAKEOFF_WAIT_S have passed since the goal went out
};

enum class TakeoffEndKind
{
  Climbed,    // the goal ended (not preempted) and the climb is over, or the wait ran out after it: the final hold
  GoalEnded,  // the goal was preempted, or a newer command came after it ended: no hold
  Disarmed,   // the vehicle disarmed (by itself, or by its pilot): as a timeout with a disarmed vehicle, at once
  TimedOut    // the goal did not end within the wait
};
struct TakeoffEnd
{
  TakeoffEndKind kind;
  std::string goal_state;  // empty unless the goal ended
};
// Empty while the take-off goes on; once wait_over is set, never empty.
std::optional<TakeoffEnd> takeoff_end(const TakeoffProgress& progress);

// ------------------------------------------------------ command order ---

// The answer of a command that a later one overrode before it had sent all
// it was to send (without the level tag, WARN): "<command> override called.
// Received a navigation request from user. Aborting <command>."; the
// landing's own words for "Land".
std::string override_text(const std::string& command);

// -------------------------------------------------------------- landing ---

constexpr double LAND_TICK_S = 0.5;
constexpr int LAND_TICK_LIMIT = 120;  // 60 s

// MAVLink landed states of the extended state.
constexpr uint8_t LANDED_STATE_UNDEFINED = 0;
constexpr uint8_t LANDED_STATE_ON_GROUND = 1;

// How a synchronous landing learns that the vehicle is down, chosen once.
//
// The landed state and the vehicle state come with the autopilot's heartbeat
// (1 Hz on a real bridge): until one arrives after the land command was
// answered, the last one shows the vehicle as it was before the landing (on
// the ground still, for a landing asked just after a take-off began its climb).
enum class LandWait
{
  LandedState,   // an extended state has arrived: its landed state
  SystemStatus,  // ArduPilot without extended state: mav_sys_status below MAV_STATE_ACTIVE
  OnGroundFlag   // DJI, or PX4 before any extended state: on_ground, no limit
};
LandWait land_wait_kind(bool have_extended_state, uint8_t autopilot);

struct LandWaitView
{
  int ticks = 0;
  bool land_in_progress = false;
  bool landed_state_since_command = false;        // an extended state has arrived since the command
  uint8_t landed_state = LANDED_STATE_UNDEFINED;  // latest extended state
  bool state_since_command = false;               // a vehicle state has arrived since the command
  uint8_t sys_status = 0;                         // latest vehicle state
  bool on_ground = false;                         // cleared when the command was answered
};
// True while the wait goes on. Only a report that arrived after the command
// ends it: LANDED_STATE_ON_GROUND (an undefined landed state keeps the vehicle
// in the air), or a system status below MAV_STATE_ACTIVE.
bool land_wait_continues(LandWait kind, const LandWaitView& view);
// True when the wait has a tick limit and ran into it.
bool land_wait_timed_out(LandWait kind, int ticks);
// The success text after a landing (without the level tag).
std::string land_success_text(bool is_dji, uint8_t autopilot);

// ---------------------------------------------------- position set-point ---

constexpr double MOTION_WAIT_S = 30.0;
// Between a hold set-point and the mode switch that needs it (into the API
// mode, or into the autopilot's hold mode).
constexpr double HOLD_SETTLE_S = 0.5;
// Position goals of the services: "world"; a streamed set-point keeps its
// frame id except the take-off ones (see streamed_goal_frame_id).
constexpr const char* FRAME_WORLD = "world";
constexpr const char* FRAME_ALT_HOLD = "world_alt_rate_invalid";
constexpr const char* FRAME_TAKEOFF = "takeoff";
constexpr const char* FRAME_TAKEOFF_REST = "takeoff_rostful";

// Absolute, relative to the current pose, or body frame (relative, turned
// by the current heading; body_frame wins over relative).
enum class FrameMode
{
  Absolute,
  Relative,
  Body
};
FrameMode frame_mode(bool relative, bool body_frame);

struct PoseTarget
{
  Vec3 position;
  double yaw_rad;  // not wrapped
};
// Target of a position set-point. `setpoint_ned` is the set-point turned by
// the current heading (bodyToNED), read only in body mode. Without
// `yaw_valid` the target keeps the current heading.
PoseTarget position_target(FrameMode mode, const Vec3& setpoint, double yaw_rad, bool yaw_valid,
                           const Vec3& setpoint_ned, const Vec3& current, double current_yaw_rad);

// Yaw as it comes back from the goal's quaternion (tf's conventions): the
// heading wrapped into [-pi, pi].
double yaw_readback(double yaw_rad);
// param1 of MAV_CMD_CONDITION_YAW (degrees): heading 0 is 360, -pi/2 is 270.
double apm_yaw_param_deg(double yaw_readback_rad);
// Position goal tolerance: the request's when at least epsilon, else 2.0
// (0.5 on DJI vehicles).
float position_tolerance(float requested, bool is_dji);
// Only a SUCCEEDED goal is a successful position, global position or
// velocity set; PREEMPTED, ABORTED, LOST and the rest are failures.
bool motion_goal_succeeded(const std::string& final_state);
// Frame id of a goal made from a streamed set-point: a take-off frame id
// would stop the stream or fake the end of a REST take-off, so it is "world".
std::string streamed_goal_frame_id(const std::string& frame_id);

// "Position Set service initiated successfully. async=...: ... as x: X m,
// y: ... rad" (without the level tag); numbers fixed (answers) or in the
// stream format (log lines).
enum class NumberStyle
{
  Fixed6,
  Stream
};
std::string position_started_text(bool async, const Vec3& position, double yaw_rad, NumberStyle style);
// "Nav: Set Position Setpoint received x:..." receipt line (without "Nav: ").
std::string position_request_text(float x, float y, float z, float yaw, bool yaw_valid, float tolerance, bool async,
                                  bool relative, bool body_frame);
// "Position Set command set to autopilot ..." line of a streamed set-point.
std::string streamed_setpoint_text(const Vec3& position, double yaw_rad);

// ----------------------------------------------- global position set-point ---

// The relative set-point that a global position set hands to position set.
struct GlobalRelativeSetpoint
{
  float x;
  float y;
  float z;
  float yaw;
};
// `north_m`, `east_m`: offset of the target from the current fix (map_delta_ned);
// z places the target rel_alt_z above the local origin; yaw turns from the
// current heading to the requested one.
GlobalRelativeSetpoint global_relative_setpoint(float north_m, float east_m, float rel_alt_z_m, double current_z,
                                                float yaw_rad, double current_yaw_rad);
// z of the fixed-wing COMMAND_INT (metres above mean sea level, float32).
double fixed_wing_altitude_amsl(float rel_alt_z_m, double fix_altitude_m, double rel_alt_m);
std::string global_request_text(float lat, float lon, float rel_alt, float yaw, bool yaw_valid, float tolerance,
                                bool async);

// ---------------------------------------------------- velocity set-point ---

// Inputs of a velocity goal; the set-point values are the float32 request
// values widened to float64.
struct VelocityRequest
{
  Vec3 velocity;
  double yaw_rate = 0.0;
  float tolerance = 0.0f;
  bool relative = false;
  bool yaw_rate_valid = false;
  bool body_frame = false;
};
struct VelocityContext
{
  Vec3 velocity_ned;                   // the set-point turned by the heading (bodyToNED)
  Vec3 current_velocity;               // of the last local position
  double current_yaw_rate = 0.0;       // of the last attitude
  double current_z = 0.0;              // of the last local position
  std::optional<float> held_altitude;  // z of the previous altitude-hold goal
  uint8_t autopilot = 0;
  bool is_dji = false;
};
struct VelocityGoalPlan
{
  Vec3 linear;
  double yaw_rate = 0.0;
  bool alt_hold = false;  // z holds a NED z position (alt_rate_invalid)
  std::string frame_id;
  float tolerance = 0.0f;
  bool force_async = false;  // DJI: the goal is never reached
  bool apm_yaw_rate_dropped = false;
};
VelocityGoalPlan plan_velocity_goal(const VelocityRequest& request, const VelocityContext& context);
std::string velocity_started_text(bool async, const VelocityGoalPlan& plan, NumberStyle style);
std::string velocity_request_text(float vx, float vy, float vz, float yaw_rate, bool yaw_rate_valid, float tolerance,
                                  bool async, bool relative, bool body_frame);

// ------------------------------------------------ bounds of request numbers ---
//
// A finite number may still be absurd: a unit mixed up, a field left unset,
// memory read as a float. Each bound lies far beyond what any flight needs,
// so every real request passes and no absurd one reaches the autopilot. The
// handlers refuse a request number outside its bound like a non-finite one,
// before anything is sent, switched or cancelled; a value worked out from
// the request and telemetry (a target, a velocity goal) with the other
// computed values, before any goal is cancelled or sent. A tolerance shares
// the bound of its quantity, of either sign: zero or less asks for the
// default.

// Take-off height (m above the current position), either sign: a climb of
// kilometres is no take-off.
constexpr double TAKEOFF_HEIGHT_BOUND_M = 3000.0;
// Local distance (m): a position from the local origin, a step from the
// vehicle, a relative altitude, a position tolerance; farther than any
// multirotor is sent in one command.
constexpr double LOCAL_DISTANCE_BOUND_M = 10000.0;
// Speed (m/s): a velocity, each of its components, a velocity tolerance;
// faster than any multirotor flies.
constexpr double SPEED_BOUND_MPS = 100.0;
// Yaw rate (rad/s): over three turns a second, faster than any vehicle is
// tuned to turn.
constexpr double YAW_RATE_BOUND_RADPS = 20.0;
// Yaw (rad), either sign, not wrapped: a heading, a turn from the current
// heading, or a heading worked out as the sum of the two. About 16 turns:
// every real heading passes, also one unwrapped over a few turns, while
// float32 still holds it to 1e-5 rad.
constexpr double YAW_BOUND_RAD = 100.0;
// Latitude and longitude (degrees): the whole globe, no more.
constexpr double LATITUDE_BOUND_DEG = 90.0;
constexpr double LONGITUDE_BOUND_DEG = 180.0;
// Altitude above mean sea level (m), of a home or a reposition target: below
// the lowest shore on Earth (the Dead Sea's, about -430 m) ...
constexpr double ALTITUDE_AMSL_MIN_M = -500.0;
// ... and above its highest summit (8849 m).
constexpr double ALTITUDE_AMSL_MAX_M = 10000.0;

// takeoff_alt of a take-off request.
void check_takeoff_request(NumberCheck& numbers, float takeoff_alt_m);
// x, y and z of a position set request (an absolute local position, or a
// step from the vehicle, turned by its heading in the body frame: the turn
// keeps the length) or of a streamed set-point: each, and the length of all
// three, within LOCAL_DISTANCE_BOUND_M.
void check_local_point(NumberCheck& numbers, const Vec3& point_m);
// A worked-out heading (rad; the request's and the current heading summed)
// within YAW_BOUND_RAD.
void check_heading(NumberCheck& numbers, const std::string& what, double yaw_rad);
// A position set request: its point, its yaw, its tolerance.
void check_position_request(NumberCheck& numbers, const Vec3& point_m, double yaw_rad, double tolerance_m);
// A streamed set-point: its point (absolute local NED) and its yaw.
void check_streamed_setpoint(NumberCheck& numbers, const Vec3& point_m, double yaw_rad);
// The target a command has worked out lies within LOCAL_DISTANCE_BOUND_M of
// the vehicle (both local NED).
void check_target_distance(NumberCheck& numbers, const Vec3& target_m, const Vec3& vehicle_m);
// A latitude and a longitude (degrees), under the request's field names.
void check_lat_lon(NumberCheck& numbers, const std::string& lat_field, double lat_deg, const std::string& lon_field,
                   double lon_deg);
// A global position set request: latitude, longitude, relative altitude (m
// above the local origin), its yaw, its tolerance.
void check_global_request(NumberCheck& numbers, double lat_deg, double lon_deg, double rel_alt_m, double yaw_rad,
                          double tolerance_m);
// The altitude of a fixed-wing reposition (m above mean sea level).
void check_reposition_altitude(NumberCheck& numbers, double altitude_amsl_m);
// A velocity set request: vx, vy, vz (each, and their length), yaw rate,
// tolerance.
void check_velocity_request(NumberCheck& numbers, const Vec3& velocity_mps, double yaw_rate_radps,
                            double tolerance_mps);
// The velocity goal worked out from a request (relative requests add the
// current velocity and yaw rate): its velocity and speed, or the altitude it
// holds, and its yaw rate.
void check_velocity_plan(NumberCheck& numbers, const VelocityGoalPlan& plan);

}  // namespace flight_rules
