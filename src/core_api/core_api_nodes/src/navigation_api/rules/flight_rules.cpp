/*
 * Holds the rules behind the navigation services as plain functions: number formatting, the bounds
 * and finiteness checks on request and derived values, take-off heights and tolerances, the end of
 * a take-off, the choice of landing wait, and position, global and velocity goals with their log
 * texts. Callers fill small views (ClimbView, TakeoffProgress, LandWaitView, VelocityContext) from
 * vehicle state and get decisions or texts back. NumberCheck is passed through chains of checks;
 * each check runs only while ok() holds, so the message of the first failing check is the one
 * kept. ClimbWindow collects height reports during a take-off, and settled_near feeds ClimbView
 * and, through it, takeoff_climb_over and takeoff_end.
 */
#include "rules/flight_rules.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include <tf/LinearMath/Matrix3x3.h>
#include <tf/LinearMath/Quaternion.h>
#include <zarl_common/angles.h>
#include <zarl_common/mavlink.h>

namespace flight_rules
{

// ---------------------------------------------------------------- numbers ---

std::string fixed6(double value)
{
  // Always six decimals: 1.5 gives "1.500000".
  std::ostringstream out;
  out << std::fixed << std::setprecision(6) << value;
  return out.str();
}

// Default stream formatting, six significant digits: 1.5 gives "1.5", 1234567.0 gives
// "1.23457e+06".
std::string stream_number(double value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

float legacy_fallback(float value, double legacy_value)
{
  if (std::fabs(value) < FLT_EPS)
    return static_cast<float>(legacy_value);
  return value;
}

// Truncates toward zero: 47.12345678 degrees gives 471234567. NaN, infinities and anything beyond
// the int32 range (about 214.7 degrees either way) give nullopt instead of an undefined cast.
std::optional<int32_t> degrees_to_e7(double degrees)
{
  const double scaled = std::trunc(degrees * 1e7);
  if (!std::isfinite(scaled) || scaled < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      scaled > static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  return static_cast<int32_t>(scaled);
}

// Every message built by the checks below starts with this lead.
NumberCheck::NumberCheck(const std::string& label) : lead_(label + " service failed as ") {}

NumberCheck::NumberCheck(Lead lead) : lead_(std::move(lead.text)) {}

NumberCheck& NumberCheck::finite(const std::string& field, double value)
{
  // Only sets error_ while ok() holds, so an earlier failure is never overwritten.
  if (ok() && !std::isfinite(value))
    error_ = lead_ + field + " is not a finite number. Nothing was sent to the vehicle";
  return *this;
}

NumberCheck& NumberCheck::within(const std::string& field, double value, double low, double high,
                                 const std::string& unit)
{
  // Runs the finiteness check first, so a NaN or infinity reports as not finite rather than out of
  // range. Both bounds are inclusive.
  finite(field, value);
  if (ok() && (value < low || value > high))
    error_ = lead_ + field + " " + stream_number(value) + " is outside [" + stream_number(low) + ", " +
             stream_number(high) + "] " + unit + ". Nothing was sent to the vehicle";
  return *this;
}

// For values the node computes rather than request fields; the message points the user at the
// request and the position data.
NumberCheck& NumberCheck::computed(const std::string& what, double value)
{
  if (ok() && !std::isfinite(value))
    error_ = lead_ + "the " + what +
             " is not a finite number (check the request and the vehicle's position data). "
             "Nothing was sent to the vehicle";
  return *this;
}

NumberCheck& NumberCheck::computed_within(const std::string& what, double value, double low, double high,
                                          const std::string& unit)
{
  // If the value is not finite, computed records its message and within then does nothing, so the
  // out-of-range text only appears for finite values.
  return computed(what, value).within("the " + what, value, low, high, unit);
}

// ------------------------------------------------------------- take-off ---

TakeoffHeight takeoff_height(float takeoff_alt_m)
{
  // Heights below TAKEOFF_MIN_HEIGHT_TEST_M, negative ones included, are replaced by
  // TAKEOFF_MIN_HEIGHT_M; the flag tells the caller the height was substituted.
  if (takeoff_alt_m < TAKEOFF_MIN_HEIGHT_TEST_M)
    return {TAKEOFF_MIN_HEIGHT_M, true};
  return {takeoff_alt_m, false};
}

// DJI always uses 0.5 m. Otherwise half the height up to 4 m, then 2 m: 3 m gives 1.5 m, 10 m
// gives 2 m.
float takeoff_tolerance(float height_m, bool is_dji)
{
  if (is_dji)
    return 0.5f;
  return height_m <= 4.0f ? height_m / 2.0f : 2.0f;
}

double takeoff_goal_z(double current_z, float height_m, bool is_dji)
{
  // NED z grows downward, so a climb subtracts. On DJI the goal is always 1 m above the current z
  // whatever the height.
  return is_dji ? current_z - 1.0 : current_z - height_m;
}

std::string mis_takeoff_alt_text(float height_m)
{
  // Half a metre below the height: 10 m gives "9.500000".
  return fixed6(height_m - 0.5);
}

double takeoff_command_altitude(float height_m, uint8_t autopilot, std::optional<double> rel_alt_m,
                                double fix_altitude_m)
{
  // ArduPilot with a relative altitude adds the height to it: 5 m at 2 m relative gives 7.
  // Otherwise the height is added to the fix altitude.
  if (autopilot == AUTOPILOT_ARDUPILOT && rel_alt_m)
    return height_m + *rel_alt_m;
  return fix_altitude_m + height_m;
}

std::string takeoff_frame_id(bool rest_bridge)
{
  return rest_bridge ? FRAME_TAKEOFF_REST : FRAME_TAKEOFF;
}

bool takeoff_holds_after(const std::string& final_state)
{
  // Only a preempted goal counts as ending without the vehicle holding its height.
  return final_state != STATE_PREEMPTED;
}

// ------------------------------------------------ the end of a take-off ---

namespace
{

// The mean height and reported vertical speed of a window, and the climb rate
// fitted to its heights by least squares (NED: metres, metres per second);
// the standard errors of the mean height and of the fitted rate, from the
// scatter of the heights about the fitted line.
struct ClimbFit
{
  double mean_z_m = 0.0;
  double mean_vz_mps = 0.0;
  double fitted_vz_mps = 0.0;
  double mean_z_se_m = 0.0;
  double fitted_vz_se_mps = 0.0;
};

// Needs three reports at different times at least.
static_assert(TAKEOFF_WINDOW_MIN_REPORTS >= 3, "a line fitted to the heights leaves their scatter from three on");
// Needs at least three reports with distinct times, or tt is zero and n - 2 is not positive;
// ClimbWindow keeps times strictly increasing. Example: heights -1, -2, -3 m at 0, 1, 2 s give
// mean_t 1, mean z -2, tz -2, tt 2, a fitted rate of -1 m/s (climbing in NED) and zero errors.
ClimbFit fit_climb(const std::deque<HeightReport>& reports)
{
  const double n = static_cast<double>(reports.size());
  const double t0 = reports.front().t_s;  // times from the first report: no large numbers in the sums
  double mean_t = 0.0;
  ClimbFit fit;
  for (const HeightReport& r : reports)
  {
    // Dividing each term by n as it is added yields the means directly.
    mean_t += (r.t_s - t0) / n;
    fit.mean_z_m += r.z_m / n;
    fit.mean_vz_mps += r.vz_mps / n;
  }
  double tz = 0.0;
  double tt = 0.0;
  for (const HeightReport& r : reports)
  {
    const double dt = r.t_s - t0 - mean_t;
    tz += dt * (r.z_m - fit.mean_z_m);
    tt += dt * dt;
  }
  // Least-squares slope: covariance of time and height over the variance of time.
  fit.fitted_vz_mps = tz / tt;
  double residuals = 0.0;
  for (const HeightReport& r : reports)
  {
    const double off_line = r.z_m - fit.mean_z_m - fit.fitted_vz_mps * (r.t_s - t0 - mean_t);
    residuals += off_line * off_line;
  }
  const double z_sigma_m = std::sqrt(residuals / (n - 2.0));  // the line takes two degrees of freedom
  fit.mean_z_se_m = z_sigma_m / std::sqrt(n);
  // The error of the slope shrinks with the spread of the report times, so a longer window gives a
  // tighter rate.
  fit.fitted_vz_se_mps = z_sigma_m / std::sqrt(tt);
  return fit;
}

}  // namespace

// Before the command nothing counts. While still in the climb mode the climb is over only if that
// mode does not end on its own at the height and the vehicle has settled; once out of it, having
// seen the climb mode or having settled is enough.
bool takeoff_climb_over(const TakeoffClimb& climb, const ClimbView& view)
{
  if (!view.state_since_command)
  {
    return false;  // the last state shows the vehicle before the command
  }
  if (view.in_climb_mode)
  {
    return !climb.leaves_mode_at_height && view.settled_near_height;
  }
  return view.climb_mode_seen || view.settled_near_height;
}

void ClimbWindow::add(const HeightReport& report)
{
  // Non-finite reports would poison every sum in the fit, so they are dropped.
  if (!std::isfinite(report.t_s) || !std::isfinite(report.z_m) || !std::isfinite(report.vz_mps))
  {
    return;
  }
  // Times must strictly increase; duplicate or older reports are dropped, which keeps tt above
  // zero in the fit.
  if (!reports_.empty() && report.t_s <= reports_.back().t_s)
  {
    return;
  }
  reports_.push_back(report);
  // Old reports go while the window spans more than TAKEOFF_WINDOW_S, but never below
  // TAKEOFF_WINDOW_MIN_REPORTS, so a slow report rate still leaves enough for a fit.
  while (reports_.size() > TAKEOFF_WINDOW_MIN_REPORTS && report.t_s - reports_.front().t_s > TAKEOFF_WINDOW_S)
  {
    reports_.pop_front();
  }
}

bool ClimbWindow::settled_near(double target_z) const
{
  // Too few reports or too short a span gives no verdict, which reads as not settled.
  if (reports_.size() < TAKEOFF_WINDOW_MIN_REPORTS ||
      reports_.back().t_s - reports_.front().t_s < TAKEOFF_WINDOW_MIN_SPAN_S)
  {
    return false;
  }
  const ClimbFit fit = fit_climb(reports_);
  // Both sources must agree: the fitted rate, widened by TAKEOFF_FITTED_RATE_MARGIN_SE standard
  // errors, and the mean reported vertical speed must each be below TAKEOFF_SETTLED_MPS.
  const bool stopped =
      std::fabs(fit.fitted_vz_mps) + TAKEOFF_FITTED_RATE_MARGIN_SE * fit.fitted_vz_se_mps < TAKEOFF_SETTLED_MPS &&
      std::fabs(fit.mean_vz_mps) < TAKEOFF_SETTLED_MPS;
  // NED: the height lies above the start, at a smaller z; a vehicle below it
  // has a larger one.
  const bool near = fit.mean_z_m + TAKEOFF_NEAR_MARGIN_SE * fit.mean_z_se_m <= target_z + TAKEOFF_NEAR_M;
  // Only the lower side is bounded: a vehicle above the target height counts as near.
  return stopped && near;
}

std::optional<TakeoffEnd> takeoff_end(const TakeoffProgress& progress)
{
  // The order matters. A preempted goal ends first, then a disarm, then an ended goal with a newer
  // command; an ended goal with the climb or the wait over counts as Climbed, so TimedOut only
  // applies while the goal is still active. Nullopt means keep waiting.
  const bool goal_ended = progress.goal_state.has_value();
  const std::string state = progress.goal_state.value_or("");
  if (goal_ended && !takeoff_holds_after(state))
  {
    return TakeoffEnd{TakeoffEndKind::GoalEnded, state};
  }
  if (progress.disarmed)
  {
    return TakeoffEnd{TakeoffEndKind::Disarmed, state};
  }
  if (goal_ended && progress.newer_command)
  {
    return TakeoffEnd{TakeoffEndKind::GoalEnded, state};
  }
  if (goal_ended && (progress.climb_over || progress.wait_over))
  {
    return TakeoffEnd{TakeoffEndKind::Climbed, state};
  }
  if (progress.wait_over)
  {
    return TakeoffEnd{TakeoffEndKind::TimedOut, state};
  }
  return std::nullopt;
}

// ------------------------------------------------------ command order ---

std::string override_text(const std::string& command)
{
  // Only the first mention is renamed: "Land" gives "Vehicle Land override called. ... Aborting
  // Land."
  const std::string named = command == "Land" ? "Vehicle Land" : command;
  return named + " override called. Received a navigation request from user. Aborting " + command + ".";
}

// -------------------------------------------------------------- landing ---

LandWait land_wait_kind(bool have_extended_state, uint8_t autopilot)
{
  // Extended state wins when present; without it ArduPilot uses the system status and every other
  // autopilot the on-ground flag.
  if (have_extended_state)
    return LandWait::LandedState;
  if (autopilot == AUTOPILOT_ARDUPILOT)
    return LandWait::SystemStatus;
  return LandWait::OnGroundFlag;
}

bool land_wait_continues(LandWait kind, const LandWaitView& view)
{
  // True means keep waiting; a landing that is no longer in progress ends the wait at once.
  if (!view.land_in_progress)
    return false;
  switch (kind)
  {
    case LandWait::LandedState:
      // A landed state only counts when reported after the command, so a stale on-ground state
      // cannot end the wait.
      return !(view.landed_state_since_command && view.landed_state == LANDED_STATE_ON_GROUND) &&
             view.ticks < LAND_TICK_LIMIT;
    case LandWait::SystemStatus:
      // MAV_STATE_ACTIVE and above: still flying.
      return !(view.state_since_command && view.sys_status < zarl_common::MAV_STATE_ACTIVE) &&
             view.ticks < LAND_TICK_LIMIT;
    case LandWait::OnGroundFlag:
      // The on-ground flag has no tick limit, so this wait ends only on the flag or when the
      // landing stops.
      return !view.on_ground;
  }
  return false;
}

bool land_wait_timed_out(LandWait kind, int ticks)
{
  // Matches the tick limit used above: the on-ground wait never times out.
  return kind != LandWait::OnGroundFlag && ticks >= LAND_TICK_LIMIT;
}

std::string land_success_text(bool is_dji, uint8_t autopilot)
{
  if (is_dji)
    return "Vehicle Landed successfully.";
  if (autopilot == AUTOPILOT_ARDUPILOT)
    return "Vehicle Landed successfully. To enable AUTO-DISARM on land in APM set DISARM_DELAY parameter";
  if (autopilot == AUTOPILOT_PX4)
    return "Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND parameter";
  return "Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND or in APM set "
         "DISARM_DELAY parameter";
}

// ---------------------------------------------------- position set-point ---

FrameMode frame_mode(bool relative, bool body_frame)
{
  // The body frame takes precedence over the relative flag.
  if (body_frame)
    return FrameMode::Body;
  return relative ? FrameMode::Relative : FrameMode::Absolute;
}

// Body adds the offset already rotated into NED, Relative adds the raw setpoint, Absolute takes it
// as is; yaw is an offset in the first two. Example: Relative, current (10, 0, -5), setpoint (1,
// 2, 0) gives (11, 2, -5). An invalid yaw keeps the current yaw in every mode.
PoseTarget position_target(FrameMode mode, const Vec3& setpoint, double yaw_rad, bool yaw_valid,
                           const Vec3& setpoint_ned, const Vec3& current, double current_yaw_rad)
{
  PoseTarget target{};
  switch (mode)
  {
    case FrameMode::Body:
      target.position = {current.x + setpoint_ned.x, current.y + setpoint_ned.y, current.z + setpoint_ned.z};
      target.yaw_rad = current_yaw_rad + yaw_rad;
      break;
    case FrameMode::Relative:
      target.position = {current.x + setpoint.x, current.y + setpoint.y, current.z + setpoint.z};
      target.yaw_rad = current_yaw_rad + yaw_rad;
      break;
    case FrameMode::Absolute:
      target.position = setpoint;
      target.yaw_rad = yaw_rad;
      break;
  }
  if (!yaw_valid)
    target.yaw_rad = current_yaw_rad;
  return target;
}

double yaw_readback(double yaw_rad)
{
  // As a goal carries it: quaternion of roll 0, pitch 0, yaw; yaw read back
  // through the rotation matrix.
  tf::Quaternion q;
  q.setRPY(0.0, 0.0, yaw_rad);
  // Renormalised only when the squared length is off by more than 0.1, so the yaw returned is the
  // one a goal carrying this quaternion yields.
  tf::Quaternion normalised(q.x(), q.y(), q.z(), q.w());
  if (std::fabs(normalised.length2() - 1.0) > 0.1)
    normalised.normalize();
  tfScalar yaw, pitch, roll;
  tf::Matrix3x3(normalised).getEulerYPR(yaw, pitch, roll);
  return yaw;
}

double apm_yaw_param_deg(double yaw_readback_rad)
{
  double degrees = yaw_readback_rad / zarl_common::DEG_TO_RAD;  // the autopilot's truncated constant, on purpose
  // Zero and negative yaws get 360 added, so 0 rad gives 360, not 0, and -pi/2 gives about 270.
  if (yaw_readback_rad <= 0.0)
    degrees += 360.0;
  return degrees;
}

float position_tolerance(float requested, bool is_dji)
{
  // Below FLT_EPS, negative values included, the default applies: 0.5 m on DJI, 2 m otherwise.
  if (requested >= FLT_EPS)
    return requested;
  return is_dji ? 0.5f : 2.0f;
}

bool motion_goal_succeeded(const std::string& final_state)
{
  return final_state == STATE_SUCCEEDED;
}

std::string streamed_goal_frame_id(const std::string& frame_id)
{
  // Both take-off frame ids become the world frame for streamed goals; other ids pass unchanged.
  if (frame_id == FRAME_TAKEOFF || frame_id == FRAME_TAKEOFF_REST)
    return FRAME_WORLD;
  return frame_id;
}

namespace
{
std::string number(double value, NumberStyle style)
{
  return style == NumberStyle::Fixed6 ? fixed6(value) : stream_number(value);
}

std::string bit(bool flag)
{
  return flag ? "1" : "0";
}
}  // namespace

std::string position_started_text(bool async, const Vec3& position, double yaw_rad, NumberStyle style)
{
  std::string text = async ? "Position Set service initiated successfully. async=true: Not waiting for the vehicle to "
                             "reach position setpoints in NED Frame as x: "
                           : "Position Set service initiated successfully. async=false: Waiting for the vehicle to "
                             "reach position setpoints in NED Frame as x: ";
  return text + number(position.x, style) + "m, y: " + number(position.y, style) +
         "m, z: " + number(position.z, style) + "m, yaw: " + number(yaw_rad, style) + "rad";
}

std::string position_request_text(float x, float y, float z, float yaw, bool yaw_valid, float tolerance, bool async,
                                  bool relative, bool body_frame)
{
  std::ostringstream out;
  // Floats print with default stream formatting; flags print as 1 or 0.
  out << "Set Position Setpoint received x:" << x << " m, y:" << y << " m, z:" << z << " m, yaw:" << yaw
      << " rad, yaw_valid:" << bit(yaw_valid) << " ,tolerance:" << tolerance << " ,async:" << bit(async)
      << " ,relative:" << bit(relative) << " ,body_frame:" << bit(body_frame);
  return out.str();
}

std::string streamed_setpoint_text(const Vec3& position, double yaw_rad)
{
  return "Position Set command set to autopilot with setpoints in NED Frame as x: " + stream_number(position.x) +
         "m, y: " + stream_number(position.y) + "m, z: " + stream_number(position.z) +
         "m, yaw: " + stream_number(yaw_rad) + "rad";
}

// ----------------------------------------------- global position set-point ---

GlobalRelativeSetpoint global_relative_setpoint(float north_m, float east_m, float rel_alt_z_m, double current_z,
                                                float yaw_rad, double current_yaw_rad)
{
  GlobalRelativeSetpoint setpoint{};
  setpoint.x = north_m;
  setpoint.y = east_m;
  // NED z is negated: a relative altitude of 10 m with current z 2 gives -12. Yaw becomes an
  // offset from the current yaw.
  setpoint.z = static_cast<float>(-(rel_alt_z_m + current_z));
  setpoint.yaw = static_cast<float>(yaw_rad - current_yaw_rad);
  return setpoint;
}

double fixed_wing_altitude_amsl(float rel_alt_z_m, double fix_altitude_m, double rel_alt_m)
{
  // Converts the requested relative altitude through the current fix and relative altitude: 20 +
  // 500 - 5 gives 515. The result passes through float, so it keeps only float precision.
  return static_cast<float>(rel_alt_z_m + fix_altitude_m - rel_alt_m);
}

std::string global_request_text(float lat, float lon, float rel_alt, float yaw, bool yaw_valid, float tolerance,
                                bool async)
{
  std::ostringstream out;
  out << "Set Global Position Setpoint received lat:" << lat << " , lon:" << lon << " , rel alt:" << rel_alt
      << " yaw:" << yaw << "rad yaw_valid:" << bit(yaw_valid) << " ,tolerance:" << tolerance
      << " ,async:" << bit(async);
  return out.str();
}

// ---------------------------------------------------- velocity set-point ---

VelocityGoalPlan plan_velocity_goal(const VelocityRequest& request, const VelocityContext& context)
{
  VelocityGoalPlan plan;
  const Vec3& v = request.velocity;
  // A vz below FLT_EPS counts as zero; this also decides the PX4 altitude hold further down.
  const bool vz_nonzero = std::fabs(v.z) >= FLT_EPS;

  switch (frame_mode(request.relative, request.body_frame))
  {
    case FrameMode::Body:
      // The body-frame velocity comes already rotated into NED; its z is kept only when the
      // request asks for a climb rate.
      plan.linear = {context.velocity_ned.x, context.velocity_ned.y, vz_nonzero ? context.velocity_ned.z : 0.0};
      plan.yaw_rate = request.yaw_rate;
      break;
    case FrameMode::Relative:
    {
      const Vec3& c = context.current_velocity;
      // z stays zero unless the request asks for a climb rate or the vehicle already moves
      // vertically at 0.1 m/s or more: current (1, 0, 0.05) plus request (0.5, 0, 0) gives (1.5,
      // 0, 0).
      const bool climbing = vz_nonzero || std::fabs(c.z) >= 0.1;
      plan.linear = {c.x + v.x, c.y + v.y, climbing ? c.z + v.z : 0.0};
      plan.yaw_rate = context.current_yaw_rate + request.yaw_rate;
      break;
    }
    case FrameMode::Absolute:
      plan.linear = v;
      plan.yaw_rate = request.yaw_rate;
      break;
  }

  // An invalid yaw rate is zeroed; on ArduPilot a valid one is zeroed too and the flag lets the
  // caller report it.
  if (!request.yaw_rate_valid)
    plan.yaw_rate = 0.0;
  else if (context.autopilot == AUTOPILOT_ARDUPILOT)
  {
    plan.yaw_rate = 0.0;
    plan.apm_yaw_rate_dropped = true;
  }

  plan.frame_id = FRAME_WORLD;
  // On PX4 any zero climb rate, from any frame mode, switches to altitude hold, with z taken from
  // the held altitude if known, else the current z.
  if (context.autopilot == AUTOPILOT_PX4 && std::fabs(plan.linear.z) < FLT_EPS)
  {
    // Zero climb rate on PX4: hold the altitude instead (z becomes a position).
    plan.alt_hold = true;
    plan.frame_id = FRAME_ALT_HOLD;
    plan.linear.z = context.held_altitude ? static_cast<double>(*context.held_altitude) : context.current_z;
  }

  if (context.is_dji)
  {
    // DJI always gets tolerance -1 and an asynchronous goal; elsewhere a tolerance below FLT_EPS
    // becomes 1 m/s.
    plan.tolerance = -1.0f;
    plan.force_async = true;
  }
  else
    plan.tolerance = request.tolerance >= FLT_EPS ? request.tolerance : 1.0f;
  return plan;
}

std::string velocity_started_text(bool async, const VelocityGoalPlan& plan, NumberStyle style)
{
  std::string text = async ? "Velocity Set service initiated successfully. async=true: Not waiting for the vehicle to "
                             "reach velocity setpoints in NED Frame as vx: "
                           : "Velocity Set service initiated successfully. async=false: Waiting for the vehicle to "
                             "reach velocity setpoints in NED Frame as vx: ";
  text += number(plan.linear.x, style) + "m/s, vy: " + number(plan.linear.y, style);
  // In altitude hold z is a position, so it prints in metres.
  if (plan.alt_hold)
    text += "m/s, z: " + number(plan.linear.z, style) + "m, yaw_rate: ";
  else
    text += "m/s, vz: " + number(plan.linear.z, style) + "m/s, yaw_rate: ";
  return text + number(plan.yaw_rate, style) + "rad/s";
}

std::string velocity_request_text(float vx, float vy, float vz, float yaw_rate, bool yaw_rate_valid, float tolerance,
                                  bool async, bool relative, bool body_frame)
{
  std::ostringstream out;
  out << "Set Velocity Setpoint received vx:" << vx << " m/s, vy:" << vy << " m/s, vz:" << vz
      << " m/s, yaw_rate:" << yaw_rate << " rad/s, yaw_rate_valid:" << bit(yaw_rate_valid)
      << " ,tolerance:" << tolerance << " ,async:" << bit(async) << " ,relative:" << bit(relative)
      << " ,body_frame:" << bit(body_frame);
  return out.str();
}

// ------------------------------------------------ bounds of request numbers ---

namespace
{
double length(const Vec3& v)
{
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Each component, then the whole length, within `bound`.
void check_vector(NumberCheck& numbers, const char* const (&names)[3], const Vec3& v, double bound,
                  const std::string& length_name, const std::string& unit)
{
  // Components first, then the length, each within the same symmetric bound; a vector like (bound,
  // bound, 0) passes per component but fails on length.
  numbers.within(names[0], v.x, -bound, bound, unit)
      .within(names[1], v.y, -bound, bound, unit)
      .within(names[2], v.z, -bound, bound, unit)
      .within(length_name, length(v), 0.0, bound, unit);
}

void check_yaw(NumberCheck& numbers, double yaw_rad)
{
  numbers.within("yaw", yaw_rad, -YAW_BOUND_RAD, YAW_BOUND_RAD, "rad");
}
}  // namespace

void check_takeoff_request(NumberCheck& numbers, float takeoff_alt_m)
{
  numbers.within("takeoff_alt", takeoff_alt_m, -TAKEOFF_HEIGHT_BOUND_M, TAKEOFF_HEIGHT_BOUND_M, "m");
}

void check_local_point(NumberCheck& numbers, const Vec3& point_m)
{
  static const char* const names[3] = {"x", "y", "z"};
  check_vector(numbers, names, point_m, LOCAL_DISTANCE_BOUND_M, "the length of (x, y, z)", "m");
}

void check_heading(NumberCheck& numbers, const std::string& what, double yaw_rad)
{
  numbers.computed_within(what, yaw_rad, -YAW_BOUND_RAD, YAW_BOUND_RAD, "rad");
}

void check_position_request(NumberCheck& numbers, const Vec3& point_m, double yaw_rad, double tolerance_m)
{
  check_local_point(numbers, point_m);
  check_yaw(numbers, yaw_rad);
  // The tolerance bound is symmetric, so negative tolerances pass the check.
  numbers.within("tolerance", tolerance_m, -LOCAL_DISTANCE_BOUND_M, LOCAL_DISTANCE_BOUND_M, "m");
}

void check_streamed_setpoint(NumberCheck& numbers, const Vec3& point_m, double yaw_rad)
{
  check_local_point(numbers, point_m);
  check_yaw(numbers, yaw_rad);
}

void check_target_distance(NumberCheck& numbers, const Vec3& target_m, const Vec3& vehicle_m)
{
  // Checked as a computed value, since it depends on the vehicle's position data.
  const Vec3 move{target_m.x - vehicle_m.x, target_m.y - vehicle_m.y, target_m.z - vehicle_m.z};
  numbers.computed_within("distance to the target", length(move), 0.0, LOCAL_DISTANCE_BOUND_M, "m");
}

void check_lat_lon(NumberCheck& numbers, const std::string& lat_field, double lat_deg, const std::string& lon_field,
                   double lon_deg)
{
  numbers.within(lat_field, lat_deg, -LATITUDE_BOUND_DEG, LATITUDE_BOUND_DEG, "degrees")
      .within(lon_field, lon_deg, -LONGITUDE_BOUND_DEG, LONGITUDE_BOUND_DEG, "degrees");
}

void check_global_request(NumberCheck& numbers, double lat_deg, double lon_deg, double rel_alt_m, double yaw_rad,
                          double tolerance_m)
{
  // Field names are the request's own, so messages name what the user sent.
  check_lat_lon(numbers, "lat_x", lat_deg, "long_y", lon_deg);
  numbers.within("rel_alt_z", rel_alt_m, -LOCAL_DISTANCE_BOUND_M, LOCAL_DISTANCE_BOUND_M, "m");
  check_yaw(numbers, yaw_rad);
  numbers.within("tolerance", tolerance_m, -LOCAL_DISTANCE_BOUND_M, LOCAL_DISTANCE_BOUND_M, "m");
}

void check_reposition_altitude(NumberCheck& numbers, double altitude_amsl_m)
{
  numbers.computed_within("reposition altitude", altitude_amsl_m, ALTITUDE_AMSL_MIN_M, ALTITUDE_AMSL_MAX_M, "m");
}

void check_velocity_request(NumberCheck& numbers, const Vec3& velocity_mps, double yaw_rate_radps, double tolerance_mps)
{
  static const char* const names[3] = {"vx", "vy", "vz"};
  check_vector(numbers, names, velocity_mps, SPEED_BOUND_MPS, "the length of (vx, vy, vz)", "m/s");
  numbers.within("yaw_rate", yaw_rate_radps, -YAW_RATE_BOUND_RADPS, YAW_RATE_BOUND_RADPS, "rad/s")
      .within("tolerance", tolerance_mps, -SPEED_BOUND_MPS, SPEED_BOUND_MPS, "m/s");
}

// Checks the plan after frame conversion; in altitude hold z is a position bounded in metres and
// the speed is horizontal only.
void check_velocity_plan(NumberCheck& numbers, const VelocityGoalPlan& plan)
{
  const Vec3& v = plan.linear;
  numbers.computed_within("velocity x", v.x, -SPEED_BOUND_MPS, SPEED_BOUND_MPS, "m/s")
      .computed_within("velocity y", v.y, -SPEED_BOUND_MPS, SPEED_BOUND_MPS, "m/s");
  if (plan.alt_hold)
  {
    // z is the NED z to hold, not a climb rate.
    numbers.computed_within("altitude to hold", v.z, -LOCAL_DISTANCE_BOUND_M, LOCAL_DISTANCE_BOUND_M, "m")
        .computed_within("speed", std::hypot(v.x, v.y), 0.0, SPEED_BOUND_MPS, "m/s");
  }
  else
  {
    numbers.computed_within("velocity z", v.z, -SPEED_BOUND_MPS, SPEED_BOUND_MPS, "m/s")
        .computed_within("speed", length(v), 0.0, SPEED_BOUND_MPS, "m/s");
  }
  numbers.computed_within("yaw rate", plan.yaw_rate, -YAW_RATE_BOUND_RADPS, YAW_RATE_BOUND_RADPS, "rad/s");
}

}  // namespace flight_rules
