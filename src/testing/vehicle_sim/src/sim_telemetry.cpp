// Simulated vehicle: timers, kinematics stepping, mode and arming changes,
// and the state and telemetry it publishes.
#include "simulated_vehicle_impl.h"

#include <sensor_msgs/BatteryState.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/Float64.h>
#include <std_msgs/UInt8.h>
#include <tf/transform_datatypes.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/HomePosition.h>
#include <mavros_msgs/RCIn.h>
#include <zarl_common/mavlink.h>
#include <mavros_msgs/State.h>

namespace vehicle_sim
{
namespace
{
// MAV_STATE values for mav_sys_status: active while armed in the air, standby otherwise.
const uint8_t kMavStateStandby = 3;
const uint8_t kMavStateActive = 4;
}  // namespace

// ============================================================================
// callbacks

void SimulatedVehicle::Impl::positionSetpointCb(const geometry_msgs::PoseStamped::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  // Every message is recorded, including those ignored on DJI or for non-finite values.
  rec_position_setpoints.push_back(stamp(*msg));
  const auto& p = msg->pose.position;
  if (flavour != Flavour::Dji && finite_all({p.x, p.y, p.z}))
  {
    // Local NED, as the autopilot's EKF has it (the frame of its local
    // position) on PX4 and on ArduPilot alike: no home or barometric shift.
    take_position_setpoint_locked(Ned{p.x, p.y, p.z});
    const auto& q = msg->pose.orientation;
    const double norm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A default (all-zero) orientation has norm 0, so it sets no yaw and the earlier yaw target
    // stays.
    setpoint_yaw_valid = std::isfinite(norm) && norm > 1e-6;
    if (setpoint_yaw_valid)
      setpoint_yaw = wrap_pi(tf::getYaw(q));
  }
  changed_locked();
}

void SimulatedVehicle::Impl::velocitySetpointCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  rec_velocity_setpoints.push_back(stamp(*msg));
  const auto& v = msg->twist.linear;
  if (flavour != Flavour::Dji && finite_all({v.x, v.y, v.z, msg->twist.angular.z}))
  {
    setpoint = SetpointKind::Velocity;
    // "world_alt_rate_invalid": z holds a NED altitude to keep, not a speed.
    setpoint_alt_hold = msg->header.frame_id == "world_alt_rate_invalid";
    setpoint_alt_z = v.z;
    // In altitude-hold mode the vertical speed is zeroed; step_locked then steers the down
    // coordinate to setpoint_alt_z.
    setpoint_vel = Ned{v.x, v.y, setpoint_alt_hold ? 0.0 : v.z};
    setpoint_yaw_rate = msg->twist.angular.z;
    // A velocity setpoint replaces any position setpoint or reposition.
    reposition_pending = false;
    last_setpoint_time = ros::Time::now();
  }
  changed_locked();
}

// Raw setpoints keep PX4's offboard stream alive. Their position, when given
// in the local NED frame and not masked out, is flown as a position setpoint
// (in that frame, without any shift); their velocity, acceleration and yaw
// and the other frames are not flown.
void SimulatedVehicle::Impl::rawSetpointCb(const mavros_msgs::PositionTarget::ConstPtr& msg)
{
  using mavros_msgs::PositionTarget;
  std::lock_guard<std::mutex> lock(m);
  rec_raw_setpoints.push_back(stamp(*msg));
  const auto& p = msg->position;
  const auto& v = msg->velocity;
  if (flavour != Flavour::Dji && finite_all({p.x, p.y, p.z, v.x, v.y, v.z, msg->yaw, msg->yaw_rate}))
  {
    const uint16_t position_masked = PositionTarget::IGNORE_PX | PositionTarget::IGNORE_PY | PositionTarget::IGNORE_PZ;
    // The position is flown only in FRAME_LOCAL_NED with none of the PX, PY or PZ ignore bits set.
    // Any finite message, flown or not, still refreshes last_setpoint_time and keeps OFFBOARD
    // entry and loss checks satisfied.
    if (msg->coordinate_frame == PositionTarget::FRAME_LOCAL_NED && (msg->type_mask & position_masked) == 0)
    {
      take_position_setpoint_locked(Ned{p.x, p.y, p.z});
      // The raw yaw is not flown, so the yaw target in force is left as it is.
      setpoint_yaw_valid = false;
    }
    last_setpoint_time = ros::Time::now();
  }
  changed_locked();
}

void SimulatedVehicle::Impl::telemetryCb(const ros::TimerEvent& event)
{
  std::lock_guard<std::mutex> lock(m);
  const ros::Time now = ros::Time::now();
  // The first tick steps 0 s. Clamping to 0 to 1 s means a 3 s stall moves the vehicle only 1 s,
  // and a clock that goes back steps nothing.
  double dt = last_tick.isZero() ? 0.0 : (now - last_tick).toSec();
  last_tick = now;
  dt = std::max(0.0, std::min(dt, 1.0));
  step_locked(dt);
  publish_telemetry_locked();
  changed_locked();
  note_tick_locked(telemetry_next, event, 1.0 / telemetry_rate_hz);
}

void SimulatedVehicle::Impl::heartbeatCb(const ros::TimerEvent& event)
{
  std::lock_guard<std::mutex> lock(m);
  send_heartbeat_locked();
  note_tick_locked(heartbeat_next, event, kHeartbeatPeriod_s);
}

void SimulatedVehicle::Impl::autopilotLoopCb(const ros::TimerEvent& event)
{
  std::lock_guard<std::mutex> lock(m);
  const ros::Time now = ros::Time::now();
  // Due queued items are applied before the OFFBOARD-loss and self-disarm checks, so those checks
  // see the mode the queue has just set.
  apply_due_locked(now);
  check_offboard_loss_locked(now);
  check_self_disarm_locked(now);
  note_tick_locked(autopilot_next, event, kAutopilotLoopPeriod_s);
}

// ============================================================================
// helpers

double SimulatedVehicle::Impl::takeoff_height_locked() const
{
  // PX4's MIS_TAKEOFF_ALT is used when present and positive; other flavours and a non-positive
  // value use the configured default.
  if (flavour == Flavour::Px4)
  {
    auto p = params.find("MIS_TAKEOFF_ALT");
    if (p != params.end() && p->second.value > 0.0)
      return p->second.value;
  }
  return config.default_takeoff_height_m;
}

double SimulatedVehicle::Impl::takeoff_acceptance_locked() const
{
  // stop_short_m plus 1e-6, so a climb that stops short by the configured residual still counts as
  // reached. PX4 widens this to its acceptance-radius parameter when that is larger.
  const double reached_m = config.stop_short_m + 1e-6;
  if (flavour != Flavour::Px4)
    return reached_m;
  return std::max(reached_m, param_or_locked(kPx4TakeoffAltitudeRadiusParam, 0.0));
}

double SimulatedVehicle::Impl::noise_locked()
{
  // Written as !(>0) so that zero, negative and NaN all mean no noise.
  if (!(config.position_noise_m > 0.0))
    return 0.0;
  return std::normal_distribution<double>(0.0, config.position_noise_m)(noise_random);
}

void SimulatedVehicle::Impl::step_locked(double dt)
{
  // Before and after positions give the reported velocity, so any position change made below is
  // reflected in vel.
  const Ned before = pos;
  const double yaw_before = yaw;
  const double ground = config.ground_z_m;
  const double residual = config.stop_short_m;
  const double vmax_h = config.max_speed_mps;
  const double vmax_v = config.max_vertical_speed_mps;
  bool touched_down = false;
  double yaw_rate_cmd = 0.0;
  bool yaw_by_rate = false;

  auto fly_to = [&](const Ned& target, double stop_short) {
    pos = step_toward(pos, target, vmax_h, vmax_v, dt, stop_short);
  };
  auto descend_to_ground = [&]() {
    fly_to(Ned{pos.north, pos.east, ground}, 0.0);
    // Touch-down (landed and disarmed together) as soon as it counts as landed.
    if (pos.down >= ground - kLandedBand_m)
      touched_down = true;
  };

  // With dt 0 nothing moves and vel and yaw_rate keep their last values, but the ground clamp and
  // the landed check still run.
  if (dt > 0.0)
  {
    if (!armed)
    {
      if (pos.down < ground)
        fly_to(Ned{pos.north, pos.east, ground}, 0.0);  // unpowered: comes down
    }
    else
    {
      ModeBehaviour behaviour = mode_behaviour(mode);
      // DJI maps its own mode names onto behaviours. Hover counts as Api (setpoint control) only
      // when sdk_info is 2, otherwise as Hold.
      if (flavour == Flavour::Dji)
      {
        behaviour = ModeBehaviour::Hold;
        if (mode == kDjiTakeOff)
          behaviour = ModeBehaviour::TakeOff;
        else if (mode == kDjiLand)
          behaviour = ModeBehaviour::Land;
        else if (mode == kDjiGoHome)
          behaviour = ModeBehaviour::Return;
        else if (sdk_info == 2 && mode == kDjiHover)
          behaviour = ModeBehaviour::Api;
      }
      // A take-off climbs first and drops the setpoints that came before it
      // reached its height: on PX4 only in AUTO.TAKEOFF, on ArduPilot only in
      // GUIDED, on DJI in its take-off task (or under SDK control).
      bool climbing_for_takeoff = false;
      if (takeoff_pending)
      {
        if (flavour == Flavour::Px4)
          climbing_for_takeoff = behaviour == ModeBehaviour::TakeOff;
        else if (flavour == Flavour::Apm)
          climbing_for_takeoff = behaviour == ModeBehaviour::Api;
        else
          climbing_for_takeoff = behaviour == ModeBehaviour::TakeOff || behaviour == ModeBehaviour::Api;
      }
      if (climbing_for_takeoff)
      {
        const Ned target{pos.north, pos.east, takeoff_z};
        fly_to(target, residual);
        // On reaching the height, ArduPilot just clears the climb and stays in GUIDED. PX4's
        // take-off mode moves on to loiter, and DJI moves to hover.
        if (std::fabs(pos.down - takeoff_z) <= takeoff_acceptance_locked())
        {
          takeoff_pending = false;
          clear_setpoint_locked();
          if (mode == zarl_common::PX4_MODE_TAKEOFF)
          {
            // PX4 ends its take-off within its acceptance radius, and holds
            // (climbs on to) the take-off altitude in AUTO.LOITER.
            change_mode_locked(zarl_common::PX4_MODE_LOITER);
            takeoff_hold_pending = true;
          }
          else if (flavour == Flavour::Dji)
          {
            change_mode_locked(kDjiHover);
          }
        }
      }
      else
      {
        switch (behaviour)
        {
          case ModeBehaviour::Api:
            if (setpoint == SetpointKind::Position)
            {
              fly_to(setpoint_pos, residual);
              if (setpoint_yaw_valid)
              {
                yaw_target = setpoint_yaw;
                yaw_target_valid = true;
              }
            }
            else if (setpoint == SetpointKind::Velocity)
            {
              // The bounded velocity is integrated directly; in altitude hold only the horizontal
              // part is used and down goes through step_toward.
              const Ned v = bound_velocity(setpoint_vel, vmax_h, vmax_v);
              pos.north += v.north * dt;
              pos.east += v.east * dt;
              if (setpoint_alt_hold)
                pos.down =
                    step_toward(Ned{0, 0, pos.down}, Ned{0, 0, setpoint_alt_z}, vmax_h, vmax_v, dt, residual).down;
              else
                pos.down += v.down * dt;
              yaw_by_rate = true;
              yaw_rate_cmd =
                  std::max(-config.max_yaw_rate_radps, std::min(config.max_yaw_rate_radps, setpoint_yaw_rate));
            }
            else if (reposition_pending)
            {
              fly_to(reposition_target, residual);
            }
            break;
          case ModeBehaviour::Land:
            descend_to_ground();
            break;
          case ModeBehaviour::Return:
          {
            const Ned home_local = geo_to_local(origin, home);
            // Flies horizontally at the current altitude until home is within the residual, then
            // descends: with a residual of 0.5 m and home 0.3 m away it lands.
            if (std::hypot(home_local.north - pos.north, home_local.east - pos.east) > residual)
              fly_to(Ned{home_local.north, home_local.east, pos.down}, residual);
            else
              descend_to_ground();
            break;
          }
          case ModeBehaviour::TakeOff:
          case ModeBehaviour::Hold:
            // TakeOff behaviour without an active climb holds like Hold: it follows a reposition,
            // or the take-off altitude after PX4's take-off ended.
            if (reposition_pending)
              fly_to(reposition_target, residual);
            else if (takeoff_hold_pending)
              fly_to(Ned{pos.north, pos.east, takeoff_z}, residual);
            break;
        }
      }
      // A rate command overrides and drops any yaw target, so a later position setpoint must bring
      // its own yaw.
      if (yaw_by_rate)
      {
        yaw = wrap_pi(yaw + yaw_rate_cmd * dt);
        yaw_target_valid = false;
      }
      else if (yaw_target_valid)
      {
        yaw = step_yaw(yaw, yaw_target, config.max_yaw_rate_radps, dt);
      }
    }
  }

  // Keeps the vehicle at or above the ground whatever the mode did.
  if (pos.down > ground)
    pos.down = ground;

  if (dt > 0.0)
  {
    vel = Ned{(pos.north - before.north) / dt, (pos.east - before.east) / dt, (pos.down - before.down) / dt};
    // wrap_pi on the difference keeps a crossing of plus or minus pi from showing as a near-2pi
    // rate.
    yaw_rate = wrap_pi(yaw - yaw_before) / dt;
  }

  if (touched_down)
    touchdown_locked();
  else
    set_landed_locked(pos.down >= ground - kLandedBand_m && vel.down >= 0.0);
}

// The end of a landing (land or return mode). DJI stops its motors at once,
// and so do ArduPilot's LAND and RTL; PX4 stays armed until COM_DISARM_LAND
// has passed (check_self_disarm_locked).
void SimulatedVehicle::Impl::touchdown_locked()
{
  // Sets the vehicle exactly on the ground at rest and clears every flying intent before the
  // landed and armed changes.
  pos.down = config.ground_z_m;
  vel = Ned{};
  clear_setpoint_locked();
  takeoff_pending = false;
  takeoff_hold_pending = false;
  if (flavour == Flavour::Dji)
    mode = kDjiHover;
  set_landed_locked(true);
  if (flavour != Flavour::Px4)
    set_armed_locked(false);
  publish_dji_status_locked();
}

void SimulatedVehicle::Impl::change_mode_locked(const std::string& new_mode)
{
  // Re-entering the current mode is a no-op: it is not recorded and does not reset the reposition
  // or hold state.
  if (mode == new_mode)
    return;
  mode = new_mode;
  rec_mode_changes.push_back(stamp(new_mode));
  reposition_pending = false;
  takeoff_hold_pending = false;
  const ModeBehaviour b = mode_behaviour(mode);
  // Leaving the mode that flies the take-off abandons the climb.
  if (takeoff_pending && ((flavour == Flavour::Px4 && b != ModeBehaviour::TakeOff) ||
                          (flavour == Flavour::Apm && b != ModeBehaviour::Api)))
    takeoff_pending = false;
  if (b == ModeBehaviour::Api)
    offboard_since = ros::Time::now();
  if (b == ModeBehaviour::Land || b == ModeBehaviour::Return)
    clear_setpoint_locked();
  publish_dji_status_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::schedule_mode_locked(const std::string& new_mode)
{
  ros::Time due;
  // A negative configured delay counts as 0. The mode goes through request_mode_locked, so the
  // OFFBOARD check happens when the item is applied, not when it is queued.
  enqueue_locked(
      ros::Time::now(), std::max(mode_switch_delay_s, 0.0), [this, new_mode] { request_mode_locked(new_mode); }, due);
}

uint64_t SimulatedVehicle::Impl::enqueue_locked(const ros::Time& arrived, double delay_s,
                                                const std::function<void()>& apply, ros::Time& due)
{
  const ros::Time now = ros::Time::now();
  // due never precedes the last queued due, so the inbox stays ordered and apply_due_locked can
  // stop at its first future item. If the tail is 10.5 s, an item arriving at 10.0 s with a 0.2 s
  // delay is due at 10.5 s.
  due = std::max(arrived + ros::Duration(delay_s), inbox_tail_due);
  inbox_tail_due = due;
  const uint64_t seq = inbox_next_seq++;
  inbox.push_back(InboxItem{seq, due, apply});
  // A one-shot timer applies the item on time when it lies in the future and a node handle exists.
  // Items due now wait for the next caller of apply_due_locked.
  if (due > now && nh)
  {
    // Forget the timers that have fired.
    inbox_timers.erase(
        std::remove_if(inbox_timers.begin(), inbox_timers.end(), [](ros::Timer& t) { return !t.hasPending(); }),
        inbox_timers.end());
    inbox_timers.push_back(nh->createTimer(
        due - now,
        [this](const ros::TimerEvent&) {
          std::lock_guard<std::mutex> lock(m);
          apply_due_locked(ros::Time::now());
          ticked.notify_all();
        },
        true));
  }
  return seq;
}

void SimulatedVehicle::Impl::note_tick_locked(ros::Time& next, const ros::TimerEvent& event, double period_s)
{
  // Runs of one timer may be carried out out of order by the spinner's
  // threads: the latest one counts.
  next = std::max(next, event.current_expected + ros::Duration(period_s));
  ticked.notify_all();
}

bool SimulatedVehicle::Impl::caught_up_locked(const ros::Time& time) const
{
  // Caught up means the clock has passed time, each timer (telemetry, and heartbeat and the
  // autopilot loop except on DJI) has its next run after it, and no queued item is due at or
  // before it.
  if (ros::Time::now() < time || telemetry_next <= time)
    return false;
  if (flavour != Flavour::Dji && (heartbeat_next <= time || autopilot_next <= time))
    return false;
  return inbox.empty() || inbox.front().due > time;
}

void SimulatedVehicle::Impl::apply_due_locked(const ros::Time& now)
{
  // An item may queue another one (a mission start its mode): the loop sees it.
  while (!inbox.empty() && inbox.front().due <= now)
  {
    // Copied and popped before running, so an item that queues another one does not disturb this
    // one.
    const InboxItem item = inbox.front();
    inbox.pop_front();
    item.apply();
    inbox_applied_seq = item.seq;
    changed_locked();
  }
}

bool SimulatedVehicle::Impl::wait_in_service_locked(std::unique_lock<std::mutex>& lock,
                                                    const std::function<bool(const ros::Time&)>& done)
{
  // Waits on the changed condition with a poll timeout, releasing the lock; every round applies
  // due items first. Returns false once stopping is set or ROS shuts down.
  const auto poll = std::chrono::duration<double>(kServiceWaitPoll_s);
  while (!stopping && ros::ok())
  {
    const ros::Time now = ros::Time::now();
    apply_due_locked(now);
    if (done(now))
      return true;
    changed.wait_for(lock, poll);
  }
  return false;
}

void SimulatedVehicle::Impl::request_mode_locked(const std::string& new_mode)
{
  // Only PX4 entering OFFBOARD needs a setpoint within kOffboardEntrySetpointAge_s; staying in
  // OFFBOARD passes.
  if (flavour == Flavour::Px4 && new_mode == zarl_common::PX4_MODE_OFFBOARD && mode != new_mode &&
      !recent_setpoint_locked(ros::Time::now()))
  {
    // PX4 refuses the switch without a setpoint stream; the bridge has
    // already answered the request, and the mode stays as it was.
    ROS_DEBUG_STREAM("vehicle_sim: OFFBOARD refused: no setpoint in the last " << kOffboardEntrySetpointAge_s << " s");
    changed_locked();
    return;
  }
  change_mode_locked(new_mode);
}

bool SimulatedVehicle::Impl::recent_setpoint_locked(const ros::Time& now) const
{
  // No setpoint ever received counts as not recent.
  if (last_setpoint_time.isZero())
    return false;
  return (now - last_setpoint_time).toSec() <= kOffboardEntrySetpointAge_s;
}

void SimulatedVehicle::Impl::check_offboard_loss_locked(const ros::Time& now)
{
  if (flavour != Flavour::Px4 || mode != zarl_common::PX4_MODE_OFFBOARD)
    return;
  // The later of the last setpoint and the mode entry, so a fresh OFFBOARD entry gets the full
  // grace period even with old setpoints.
  const ros::Time since = std::max(last_setpoint_time, offboard_since);
  if ((now - since).toSec() > kOffboardSetpointLoss_s)
  {
    ROS_DEBUG_STREAM("vehicle_sim: no setpoint for " << kOffboardSetpointLoss_s << " s in OFFBOARD: AUTO.LOITER");
    ++offboard_losses;
    change_mode_locked(zarl_common::PX4_MODE_LOITER);
  }
}

void SimulatedVehicle::Impl::check_self_disarm_locked(const ros::Time& now)
{
  if (!armed_on_ground)
    return;
  const double delay_s = self_disarm_delay_locked();
  // A zero or negative delay disables self-disarm; otherwise the vehicle must stay armed and
  // landed for the whole delay.
  if (delay_s <= 0.0 || (now - armed_on_ground_since).toSec() < delay_s)
    return;
  ROS_DEBUG_STREAM("vehicle_sim: armed on the ground for " << delay_s << " s: disarmed");
  ++self_disarms;
  set_armed_locked(false);
}

double SimulatedVehicle::Impl::self_disarm_delay_locked() const
{
  switch (flavour)
  {
    case Flavour::Px4:
      // PX4 uses its preflight delay until the vehicle has flown since arming, then its land
      // delay. ArduPilot's delay is capped at kApmDisarmDelayMax_s. A missing parameter gives 0,
      // which disables self-disarm.
      return param_or_locked(climbed_since_arming ? kPx4DisarmLandParam : kPx4DisarmPreflightParam, 0.0);
    case Flavour::Apm:
      return std::min(param_or_locked(kApmDisarmDelayParam, 0.0), kApmDisarmDelayMax_s);
    case Flavour::Dji:
      return 0.0;
  }
  return 0.0;
}

double SimulatedVehicle::Impl::param_or_locked(const std::string& id, double fallback) const
{
  auto p = params.find(id);
  return p == params.end() ? fallback : p->second.value;
}

void SimulatedVehicle::Impl::set_armed_locked(bool value)
{
  if (armed == value)
    return;
  armed = value;
  // Arming resets the climb flag and records home at the arming point; disarming drops setpoints
  // and any climb or hold.
  if (armed)
  {
    climbed_since_arming = false;
    set_home_at_arming_locked();
  }
  else
  {
    clear_setpoint_locked();
    takeoff_pending = false;
    takeoff_hold_pending = false;
  }
  note_ground_state_locked();
  publish_dji_status_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::set_home_at_arming_locked()
{
  // Home set by DO_SET_HOME stays put through later arming; DJI never takes home at arming.
  if (flavour == Flavour::Dji || home_placed)
    return;
  home = local_to_geo(origin, pos);
  publish_home_locked();
}

void SimulatedVehicle::Impl::place_home_locked(const Geo& new_home)
{
  home = new_home;
  home_placed = true;
  publish_home_locked();
}

void SimulatedVehicle::Impl::take_position_setpoint_locked(const Ned& target)
{
  setpoint = SetpointKind::Position;
  setpoint_pos = target;
  reposition_pending = false;
  last_setpoint_time = ros::Time::now();
}

void SimulatedVehicle::Impl::set_landed_locked(bool value)
{
  if (landed == value)
    return;
  landed = value;
  note_ground_state_locked();
  publish_dji_status_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::note_ground_state_locked()
{
  // climbed_since_arming latches once the vehicle is armed and airborne, and set_armed_locked
  // resets it at the next arming.
  if (armed && !landed)
    climbed_since_arming = true;
  const bool now_on_ground = armed && landed;
  // Stamped only on the rising edge, so the self-disarm timer measures continuous time armed on
  // the ground.
  if (now_on_ground && !armed_on_ground)
    armed_on_ground_since = ros::Time::now();
  armed_on_ground = now_on_ground;
}

void SimulatedVehicle::Impl::clear_setpoint_locked()
{
  setpoint = SetpointKind::None;
  reposition_pending = false;
}

void SimulatedVehicle::Impl::changed_locked()
{
  // The generation counter and the notify let waiters such as wait_in_service_locked notice any
  // state change.
  ++generation;
  changed.notify_all();
}

uint8_t SimulatedVehicle::Impl::sys_status_locked() const
{
  // A negative override means none; otherwise it replaces the derived status.
  if (sys_status_override >= 0)
    return static_cast<uint8_t>(sys_status_override);
  return (armed && !landed) ? kMavStateActive : kMavStateStandby;
}

void SimulatedVehicle::Impl::send_heartbeat_locked()
{
  // A lost heartbeat publishes neither State nor ExtendedState and is only counted.
  if (heartbeat_lost_locked())
  {
    ++lost_heartbeats;
    changed_locked();
    return;
  }
  publish_state_locked();
  publish_ext_state_locked();
}

bool SimulatedVehicle::Impl::heartbeat_lost_locked()
{
  if (flavour == Flavour::Dji)
    return false;
  // Counted losses are used up first; after that heartbeats are lost for as long as the vehicle is
  // in heartbeat_lost_mode, if one is set. DJI never loses heartbeats.
  if (heartbeats_to_lose > 0)
  {
    --heartbeats_to_lose;
    return true;
  }
  return !heartbeat_lost_mode.empty() && mode == heartbeat_lost_mode;
}

void SimulatedVehicle::Impl::publish_state_locked()
{
  if (flavour == Flavour::Dji || !state_pub || !running_locked(Stream::State))
    return;
  mavros_msgs::State s;
  s.header.stamp = ros::Time::now();
  s.connected = connected;
  s.armed = armed;
  // guided reports whether the current mode follows setpoints (Api behaviour).
  s.guided = mode_behaviour(mode) == ModeBehaviour::Api;
  s.mode = mode;
  s.mav_type = mav_type;
  s.mav_autopilot = mav_autopilot;
  s.mav_sys_status = sys_status_locked();
  state_pub.publish(s);
}

void SimulatedVehicle::Impl::publish_ext_state_locked()
{
  if (flavour == Flavour::Dji || !ext_state_pub || !running_locked(Stream::ExtendedState))
    return;
  mavros_msgs::ExtendedState e;
  e.header.stamp = ros::Time::now();
  // mav_type 1 reports the fixed-wing VTOL state; every other type reports multicopter.
  e.vtol_state = mav_type == 1 ? mavros_msgs::ExtendedState::VTOL_STATE_FW : mavros_msgs::ExtendedState::VTOL_STATE_MC;
  e.landed_state =
      landed ? mavros_msgs::ExtendedState::LANDED_STATE_ON_GROUND : mavros_msgs::ExtendedState::LANDED_STATE_IN_AIR;
  ext_state_pub.publish(e);
}

void SimulatedVehicle::Impl::publish_home_locked()
{
  if (!home_pub)
    return;
  mavros_msgs::HomePosition h;
  h.header.stamp = ros::Time::now();
  h.header.frame_id = "map";
  h.latitude = home.latitude_deg;
  h.longitude = home.longitude_deg;
  h.altitude = home.altitude_m;
  // Home is published both as geodetic coordinates and as its local NED position from the origin.
  const Ned local = geo_to_local(origin, home);
  h.position.x = local.north;
  h.position.y = local.east;
  h.position.z = local.down;
  h.orientation.w = 1.0;
  home_pub.publish(h);
}

bool SimulatedVehicle::Impl::local_position_due_locked(const ros::Time& now)
{
  // A zero, negative or NaN period sends on every round. Otherwise, at 50 Hz telemetry (half a
  // round is 10 ms) with a 0.1 s period due at 1.00 s, the round at 0.98 s skips and the round at
  // 1.00 s sends. The next report is set to 1.10 s, keeping the schedule; a report more than a
  // period late restarts from now.
  if (!(local_position_period_s > 0.0))
    return true;
  // The round nearest the time the report is due sends it.
  const ros::Duration half_round(0.5 / telemetry_rate_hz);
  if (!local_position_next.isZero() && now + half_round <= local_position_next)
    return false;
  const ros::Duration period(local_position_period_s);
  const bool on_time = !local_position_next.isZero() && local_position_next + period > now;
  local_position_next = on_time ? local_position_next + period : now + period;
  return true;
}

void SimulatedVehicle::Impl::publish_telemetry_locked()
{
  const ros::Time now = ros::Time::now();

  geometry_msgs::TwistStamped lpos;
  lpos.header.stamp = now;
  lpos.header.frame_id = "map";
  // Each component gets its own noise draw. The TwistStamped carries the position in linear and
  // the velocity in angular.
  lpos.twist.linear.x = pos.north + noise_locked();
  lpos.twist.linear.y = pos.east + noise_locked();
  lpos.twist.linear.z = pos.down + noise_locked();
  lpos.twist.angular.x = vel.north + noise_locked();
  lpos.twist.angular.y = vel.east + noise_locked();
  lpos.twist.angular.z = vel.down + noise_locked();
  // Metres above the local origin, as the barometer has it: one estimate for
  // the fix's altitude and the relative altitude (its height above home).
  const double baro_alt_m = -pos.down + config.baro_offset_m + noise_locked();
  const double home_above_origin_m = home.altitude_m - origin.altitude_m;

  geometry_msgs::TwistStamped euler;
  euler.header.stamp = now;
  euler.header.frame_id = "base_link";
  euler.twist.linear.x = roll;
  euler.twist.linear.y = pitch;
  euler.twist.linear.z = yaw;
  euler.twist.angular.z = yaw_rate;

  sensor_msgs::Imu imu;
  imu.header.stamp = now;
  imu.header.frame_id = "base_link";
  imu.orientation = tf::createQuaternionMsgFromRollPitchYaw(roll, pitch, yaw);
  imu.angular_velocity.z = yaw_rate;
  imu.linear_acceleration.z = -9.80665;

  const Geo geo = local_to_geo(origin, pos);
  sensor_msgs::NavSatFix fix;
  fix.header.stamp = now;
  fix.header.frame_id = "base_link";
  fix.status.status = fix_status;
  fix.status.service = sensor_msgs::NavSatStatus::SERVICE_GPS;
  fix.latitude = geo.latitude_deg;
  fix.longitude = geo.longitude_deg;
  // The fix altitude is the origin's altitude plus the barometric estimate, so the same noise draw
  // also feeds the relative altitude.
  fix.altitude = origin.altitude_m + baro_alt_m;
  fix.position_covariance_type = sensor_msgs::NavSatFix::COVARIANCE_TYPE_UNKNOWN;

  // The non-DJI streams go out and return. DJI publishes the same position, attitude and fix
  // messages on its own topics, plus status, SDK, GPS health, battery and RC.
  if (flavour != Flavour::Dji)
  {
    if (running_locked(Stream::LocalPosition) && local_position_due_locked(now))
      lpos_pub.publish(lpos);
    if (running_locked(Stream::ImuEuler))
      euler_pub.publish(euler);
    if (running_locked(Stream::Imu))
      imu_pub.publish(imu);
    if (running_locked(Stream::GlobalPosition))
      gpos_pub.publish(fix);
    if (running_locked(Stream::RawFix))
      raw_fix_pub.publish(fix);
    if (running_locked(Stream::RelAlt))
    {
      std_msgs::Float64 rel;
      // Height above home: at pos.down -10 with baro offset 0 and home 2 m above the origin, this
      // is 8.
      rel.data = baro_alt_m - home_above_origin_m;
      rel_alt_pub.publish(rel);
    }
    if (running_locked(Stream::RcIn) && !rc_channels.empty())
    {
      mavros_msgs::RCIn rc;
      rc.header.stamp = now;
      rc.rssi = rssi;
      rc.channels = rc_channels;
      rc_pub.publish(rc);
    }
    return;
  }

  if (running_locked(Stream::DjiLocalPosition))
    dji_lpos_pub.publish(lpos);
  if (running_locked(Stream::DjiAttitudeEuler))
    dji_euler_pub.publish(euler);
  if (running_locked(Stream::DjiAttitudeQuat))
    dji_quat_pub.publish(imu);
  if (running_locked(Stream::DjiGpsPosition))
    dji_gps_pub.publish(fix);
  if (running_locked(Stream::DjiFlightStatus))
  {
    std_msgs::UInt8 msg;
    msg.data = dji_status_locked();
    // Keeps the last published status.
    last_dji_status = msg.data;
    dji_status_pub.publish(msg);
  }
  if (running_locked(Stream::DjiSdkInfo))
  {
    std_msgs::UInt8 msg;
    msg.data = sdk_info;
    dji_sdk_info_pub.publish(msg);
  }
  if (running_locked(Stream::DjiGpsHealth))
  {
    std_msgs::UInt8 msg;
    msg.data = gps_health;
    dji_gps_health_pub.publish(msg);
  }
  if (running_locked(Stream::DjiBattery))
  {
    sensor_msgs::BatteryState battery;
    battery.header.stamp = now;
    // Fixed battery values: the battery never drains.
    battery.voltage = 16.2f;
    battery.current = -5.0f;
    battery.percentage = 0.87f;
    battery.present = true;
    battery.power_supply_status = sensor_msgs::BatteryState::POWER_SUPPLY_STATUS_DISCHARGING;
    dji_battery_pub.publish(battery);
  }
  if (running_locked(Stream::DjiRc))
  {
    sensor_msgs::Joy rc;
    rc.header.stamp = now;
    rc.axes = dji_rc_axes;
    dji_rc_pub.publish(rc);
  }
}

}  // namespace vehicle_sim
