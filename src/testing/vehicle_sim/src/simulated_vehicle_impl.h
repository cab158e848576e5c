// Private to the simulated vehicle's sources: the Impl behind SimulatedVehicle
// and the constants and helpers its parts share.
#ifndef VEHICLE_SIM_SIMULATED_VEHICLE_IMPL_H
#define VEHICLE_SIM_SIMULATED_VEHICLE_IMPL_H

#include "vehicle_sim/simulated_vehicle.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>

#include <mavros_msgs/PositionTarget.h>
#include <ros/callback_queue.h>
#include <sensor_msgs/Joy.h>

namespace vehicle_sim
{
// Internal mode names of the DJI flavour (DJI's node reports no mode name).
const char* const kDjiHover = "DJI.P";
const char* const kDjiTakeOff = "DJI.TAKEOFF";
const char* const kDjiLand = "DJI.LAND";
const char* const kDjiGoHome = "DJI.GOHOME";
const char* const kDjiMission = "DJI.MISSION";

const double kLandedBand_m = 0.01;  // this close above the ground counts as landed

// PX4's offboard rules: the switch into OFFBOARD needs a setpoint this recent,
// and OFFBOARD without a setpoint for this long falls back to AUTO.LOITER.
const double kOffboardEntrySetpointAge_s = 0.5;
const double kOffboardSetpointLoss_s = 1.0;

// The autopilot's heartbeat: the bridge publishes "mavros/state" and
// "mavros/extended_state" only when one arrives.
const double kHeartbeatPeriod_s = 1.0;
// From a command's arrival at the autopilot to its acknowledgement at the
// bridge, which only then answers the service call.
const double kCommandAckDelay_s = 0.05;
// Period of the autopilot's own checks (setpoint loss, self-disarm).
const double kAutopilotLoopPeriod_s = 0.02;
// How often a service call waiting for its turn or its acknowledgement looks
// at ROS time again (wall time; ROS time may be simulated and held).
const double kServiceWaitPoll_s = 0.001;

// Self-disarm parameters of the autopilots, in seconds (0 or less: off).
// PX4: armed on the ground without a take-off, and after a landing;
// ArduPilot: armed on the ground, whatever came before.
const char* const kPx4DisarmPreflightParam = "COM_DISARM_PRFLT";
const char* const kPx4DisarmLandParam = "COM_DISARM_LAND";
const char* const kApmDisarmDelayParam = "DISARM_DELAY";
const double kApmDisarmDelayMax_s = 127.0;  // ArduPilot's bound of DISARM_DELAY

// PX4 ends its take-off (AUTO.TAKEOFF, then AUTO.LOITER) once within this
// many metres of the take-off altitude, and climbs on to it in AUTO.LOITER.
const char* const kPx4TakeoffAltitudeRadiusParam = "NAV_MC_ALT_RAD";

template <typename T>
Received<T> stamp(const T& msg)
{
  Received<T> r;
  r.msg = msg;
  r.ros_time = ros::Time::now();
  r.wall_time = ros::WallTime::now();
  return r;
}

inline bool finite_all(std::initializer_list<double> values)
{
  for (double v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

// Default autopilot parameters: RC channel 5 at 1500 us selects the API mode
// on both autopilots (PX4 COM_FLTMODE4 = 7 offboard, ArduPilot FLTMODE4 = 4 guided).
inline void default_params(Flavour flavour, std::map<std::string, std::pair<double, bool>>& out)
{
  if (flavour == Flavour::Dji)
    return;
  for (int i = 1; i <= 8; ++i)
  {
    const std::string rc = "RC" + std::to_string(i) + "_";
    out[rc + "MIN"] = {1000.0, false};
    out[rc + "TRIM"] = {1500.0, false};
    out[rc + "MAX"] = {2000.0, false};
    out[rc + "REV"] = {1.0, false};
    out[rc + "DZ"] = {10.0, false};
  }
  if (flavour == Flavour::Px4)
  {
    out["RC_OFFB_TH"] = {0.5, false};
    out["RC_MAP_OFFB_SW"] = {0.0, true};
    out["RC_MAP_FLTMODE"] = {5.0, true};
    const int modes[6] = {2, 1, 0, 7, 4, 5};
    for (int j = 0; j < 6; ++j)
      out["COM_FLTMODE" + std::to_string(j + 1)] = {double(modes[j]), true};
    out["MIS_TAKEOFF_ALT"] = {2.5, false};
    out["COM_AUTOS_PAR"] = {1.0, true};
    out[kPx4DisarmPreflightParam] = {10.0, false};
    out[kPx4DisarmLandParam] = {2.0, false};
    out[kPx4TakeoffAltitudeRadiusParam] = {0.8, false};
    out["PWM_MIN"] = {1000.0, true};
    out["PWM_MAX"] = {2000.0, true};
    out["SYS_AUTOSTART"] = {4001.0, true};
    out["SYS_COMPANION"] = {921600.0, true};
    out["MPC_XY_VEL_MAX"] = {12.0, false};
  }
  else
  {
    const int modes[6] = {0, 2, 5, 4, 6, 9};
    for (int j = 0; j < 6; ++j)
      out["FLTMODE" + std::to_string(j + 1)] = {double(modes[j]), true};
    out[kApmDisarmDelayParam] = {10.0, true};
    out["SERIAL2_BAUD"] = {921.0, true};
    out["SERIAL2_PROTOCOL"] = {1.0, true};
    out["SYSID_THISMAV"] = {1.0, true};
    out["WPNAV_SPEED"] = {500.0, false};
  }
}

struct SimulatedVehicle::Impl
{
  enum class SetpointKind
  {
    None,
    Position,
    Velocity
  };

  explicit Impl(const Config& c, const ros::NodeHandle& p) : config(c), parent(p), noise_random(c.noise_seed)
  {
    flavour = config.flavour;
    mav_type = config.mav_type;
    mav_autopilot = mav_autopilot_code(flavour);
    pos = Ned{config.start_x_m, config.start_y_m, std::min(config.start_z_m, config.ground_z_m)};
    yaw = wrap_pi(config.start_yaw_rad);
    landed = pos.down >= config.ground_z_m - kLandedBand_m;
    armed = !landed;
    climbed_since_arming = armed;
    origin.latitude_deg = home.latitude_deg = config.home_latitude_deg;
    origin.longitude_deg = home.longitude_deg = config.home_longitude_deg;
    origin.altitude_m = home.altitude_m = config.home_altitude_m;
    mode = flavour == Flavour::Apm ? "STABILIZE" : flavour == Flavour::Dji ? kDjiHover : "MANUAL";
    if (!landed)
      mode = flavour == Flavour::Dji ? kDjiHover : hold_mode_name(flavour);
    mode_switch_delay_s = config.mode_switch_delay_s;
    telemetry_rate_hz = config.telemetry_rate_hz > 0.0 ? config.telemetry_rate_hz : 20.0;
    local_position_period_s = config.local_position_rate_hz > 0.0 ? 1.0 / config.local_position_rate_hz : 0.0;
    dji_version = config.dji_version;
    std::map<std::string, std::pair<double, bool>> defaults;
    default_params(flavour, defaults);
    for (const auto& d : defaults)
      params[d.first] = Param{d.second.first, d.second.second};
    for (const std::string& s : config.absent_services)
      answers[s] = Answer::Absent;
    stopped_streams = config.stopped_streams;
  }

  // ---- wiring ---------------------------------------------------------------
  void start();
  void stop();
  template <class Srv>
  void add_service(const std::string& name,
                   const std::function<bool(typename Srv::Request&, typename Srv::Response&)>& callback);
  void set_advertised(const std::string& name, bool advertised);
  void add_mavros_services();  // the "mavros/..." services
  void add_dji_services();     // the "dji_sdk/..." services

  // ---- callbacks ------------------------------------------------------------
  void telemetryCb(const ros::TimerEvent&);
  void heartbeatCb(const ros::TimerEvent&);
  void autopilotLoopCb(const ros::TimerEvent&);
  void positionSetpointCb(const geometry_msgs::PoseStamped::ConstPtr& msg);
  void velocitySetpointCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void rawSetpointCb(const mavros_msgs::PositionTarget::ConstPtr& msg);
  void djiPositionSetpointCb(const sensor_msgs::Joy::ConstPtr& msg);
  void djiVelocitySetpointCb(const sensor_msgs::Joy::ConstPtr& msg);

  // Records the request and picks the scripted answer (the next scripted
  // failure first), then waits out the scripted delay; `arrived` is when the
  // request reached the vehicle (ROS time, after that delay).
  template <class Req>
  Answer admit(const std::string& name, const std::string& detail, const Req& req, std::vector<Received<Req>>* record,
               ros::Time& arrived);
  // A request the bridge answers itself: admitted, then `accept` (which takes
  // the lock itself) or `refuse` runs at once.
  template <class Req, class Res>
  bool serve(const std::string& name, const std::string& detail, Req& req, Res& res, std::vector<Received<Req>>* record,
             const std::function<void(Req&, Res&)>& accept, const std::function<void(Res&)>& refuse);
  // A command for the autopilot: admitted, then carried out (`apply_locked`,
  // or `refuse` when scripted so) after every request that arrived before
  // it, and answered kCommandAckDelay_s later, when its acknowledgement is in.
  template <class Req, class Res>
  bool serve_command(const std::string& name, const std::string& detail, Req& req, Res& res,
                     std::vector<Received<Req>>* record, void (Impl::*apply_locked)(const Req&, Res&),
                     const std::function<void(Res&)>& refuse);

  void commandLongLocked(const mavros_msgs::CommandLong::Request& req, mavros_msgs::CommandLong::Response& res);
  void commandIntLocked(const mavros_msgs::CommandInt::Request& req, mavros_msgs::CommandInt::Response& res);
  void setMode(mavros_msgs::SetMode::Request& req, mavros_msgs::SetMode::Response& res);
  void paramPull(mavros_msgs::ParamPull::Response& res);
  size_t write_param_cache();
  void write_param_cache_entry(const std::string& id, double value);
  void paramPush(mavros_msgs::ParamPush::Response& res);
  void djiTask(dji_sdk::DroneTaskControl::Request& req, dji_sdk::DroneTaskControl::Response& res);
  void djiMissionAction(dji_sdk::MissionWpAction::Request& req, dji_sdk::MissionWpAction::Response& res);

  // ---- helpers (all *_locked ones need `m` held) ---------------------------
  // The autopilot's inbox: mode requests and commands take effect in the
  // order they arrived, each `delay_s` after its arrival at the earliest.
  // `apply` runs with `m` held; answers the sequence number, and in `due`
  // when it takes effect.
  uint64_t enqueue_locked(const ros::Time& arrived, double delay_s, const std::function<void()>& apply, ros::Time& due);
  void apply_due_locked(const ros::Time& now);
  // Waits in a service call, polling ROS time and carrying out what is due,
  // until `done(now)` holds; false when the vehicle (or ROS) stops first.
  bool wait_in_service_locked(std::unique_lock<std::mutex>& lock, const std::function<bool(const ros::Time&)>& done);

  void step_locked(double dt_s);
  void touchdown_locked();
  void change_mode_locked(const std::string& new_mode);
  // A mode asked of the autopilot (set_mode service, mission start): PX4
  // takes OFFBOARD only with a recent setpoint, as the real one does.
  void request_mode_locked(const std::string& new_mode);
  void schedule_mode_locked(const std::string& new_mode);
  // PX4 leaves OFFBOARD for AUTO.LOITER when the setpoints stop.
  void check_offboard_loss_locked(const ros::Time& now);
  bool recent_setpoint_locked(const ros::Time& now) const;
  // PX4 and ArduPilot disarm by themselves when left armed on the ground.
  void check_self_disarm_locked(const ros::Time& now);
  double self_disarm_delay_locked() const;  // seconds; 0 or less: off
  double param_or_locked(const std::string& id, double fallback) const;
  void set_armed_locked(bool value);
  void set_landed_locked(bool value);
  // Starts or stops the time armed on the ground, after any change of
  // `armed` or `landed`.
  void note_ground_state_locked();
  // Notes when a periodic timer is due next (after one of its runs).
  void note_tick_locked(ros::Time& next, const ros::TimerEvent& event, double period_s);
  bool caught_up_locked(const ros::Time& time) const;
  void clear_setpoint_locked();
  // A position setpoint in the local NED frame (its yaw set by the caller).
  void take_position_setpoint_locked(const Ned& target);
  void changed_locked();  // wakes the waits
  // The autopilot's heartbeat: the state and extended state, unless lost.
  void send_heartbeat_locked();
  bool heartbeat_lost_locked();
  void publish_state_locked();
  void publish_ext_state_locked();
  void publish_home_locked();
  // PX4 and ArduPilot set home where they arm, unless it was placed.
  void set_home_at_arming_locked();
  void place_home_locked(const Geo& new_home);  // as a set-home command does
  void publish_dji_status_locked();
  void publish_telemetry_locked();
  // Whether this round reports the local position (and when the next one does).
  bool local_position_due_locked(const ros::Time& now);
  uint8_t sys_status_locked() const;
  uint8_t dji_status_locked() const;
  bool running_locked(Stream s) const { return stopped_streams.count(s) == 0; }
  std::string resolve_cache_ns() const;
  double takeoff_height_locked() const;
  // How close to the take-off altitude the climb counts as done (m).
  double takeoff_acceptance_locked() const;
  // A draw of the sensor noise (0 without noise).
  double noise_locked();

  // ---- state ----------------------------------------------------------------
  const Config config;
  ros::NodeHandle parent;
  ros::CallbackQueue queue;          // topics and timers
  ros::CallbackQueue service_queue;  // service calls, which may wait for their turn and acknowledgement
  std::unique_ptr<ros::NodeHandle> nh;
  std::unique_ptr<ros::AsyncSpinner> spinner, service_spinner;
  bool started = false;

  ros::Publisher state_pub, lpos_pub, euler_pub, imu_pub, gpos_pub, raw_fix_pub, rel_alt_pub, ext_state_pub, boot_pub,
      home_pub, rc_pub, waypoints_pub, wp_achieved_pub;
  ros::Publisher dji_lpos_pub, dji_euler_pub, dji_quat_pub, dji_status_pub, dji_sdk_info_pub, dji_gps_health_pub,
      dji_wp_achieved_pub, dji_gps_pub, dji_battery_pub, dji_rc_pub;
  std::vector<ros::Subscriber> subscribers;
  ros::Timer telemetry_timer, heartbeat_timer, autopilot_timer;

  std::mutex servers_mutex;  // guards factories and servers
  std::map<std::string, std::function<ros::ServiceServer()>> factories;
  std::map<std::string, ros::ServiceServer> servers;

  mutable std::mutex m;  // guards everything below
  mutable std::condition_variable changed;
  mutable std::condition_variable ticked;  // a timer has run
  uint64_t generation = 0;
  // When each periodic timer runs next (ROS time).
  ros::Time telemetry_next, heartbeat_next, autopilot_next;
  bool stopping = false;  // service calls still waiting give up

  struct InboxItem
  {
    uint64_t seq;
    ros::Time due;
    std::function<void()> apply;
  };
  std::deque<InboxItem> inbox;  // in arrival order, so `due` never decreases
  uint64_t inbox_next_seq = 1;
  uint64_t inbox_applied_seq = 0;  // the last one carried out
  ros::Time inbox_tail_due;        // `due` of the last one queued
  std::vector<ros::Timer> inbox_timers;

  Flavour flavour;
  bool connected = true;
  bool armed = false;
  bool landed = true;
  std::string mode;
  uint8_t mav_type = 2;
  uint8_t mav_autopilot = 12;
  int sys_status_override = -1;
  Ned pos, vel;
  double roll = 0.0, pitch = 0.0, yaw = 0.0, yaw_rate = 0.0;
  bool yaw_target_valid = false;
  double yaw_target = 0.0;
  Geo origin, home;
  bool home_placed = false;  // by a set-home command or set_home(): arming keeps it
  int8_t fix_status = 0;
  std::vector<uint16_t> rc_channels;
  uint8_t rssi = 100;
  ros::Time last_tick;
  double mode_switch_delay_s = 0.1;
  double telemetry_rate_hz = 20.0;
  double local_position_period_s = 0.0;  // 0: every telemetry round
  ros::Time local_position_next;         // when the next local position is due (zero: the next round)

  SetpointKind setpoint = SetpointKind::None;
  Ned setpoint_pos;
  double setpoint_yaw = 0.0;
  bool setpoint_yaw_valid = false;
  Ned setpoint_vel;
  double setpoint_yaw_rate = 0.0;
  bool setpoint_alt_hold = false;
  double setpoint_alt_z = 0.0;
  bool takeoff_pending = false;  // climbs only in the take-off mode (PX4) or GUIDED (ArduPilot), armed
  double takeoff_z = 0.0;
  bool takeoff_hold_pending = false;  // PX4 in AUTO.LOITER after its take-off: climbs on to takeoff_z
  bool reposition_pending = false;
  Ned reposition_target;
  ros::Time last_setpoint_time;  // latest MAVROS setpoint of any kind (ROS time; zero: none yet)
  ros::Time offboard_since;      // when the vehicle last entered OFFBOARD (ROS time)
  bool climbed_since_arming = false;
  bool armed_on_ground = false;     // armed and landed
  ros::Time armed_on_ground_since;  // ROS time; valid while armed_on_ground

  struct Param
  {
    double value;
    bool is_integer;
  };
  std::map<std::string, Param> params;
  std::vector<mavros_msgs::Waypoint> mission;
  std::vector<double> fence_lat, fence_lng;
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> open_files;

  uint32_t dji_version = 0;
  int dji_status_override = -1;
  int last_dji_status = -1;
  uint8_t sdk_info = 0;
  uint8_t gps_health = 5;
  std::vector<float> dji_rc_axes = std::vector<float>(6, 0.0f);
  dji_sdk::MissionWaypointTask dji_task;
  bool dji_mission_running = false;

  std::map<std::string, Answer> answers;
  std::map<std::string, double> delays;
  std::map<std::string, int> failures_left;  // calls still to fail, per service
  std::set<Stream> stopped_streams;

  std::vector<ServiceCall> calls;
  std::vector<Received<mavros_msgs::CommandLong::Request>> rec_commands;
  std::vector<Received<mavros_msgs::CommandInt::Request>> rec_command_ints;
  std::vector<Received<mavros_msgs::SetMode::Request>> rec_set_modes;
  std::vector<Received<mavros_msgs::WaypointPush::Request>> rec_mission_pushes;
  std::vector<Received<mavros_msgs::WaypointSetCurrent::Request>> rec_mission_set_currents;
  std::vector<Received<mavros_msgs::FileOpen::Request>> rec_ftp_opens;
  std::vector<Received<mavros_msgs::FileClose::Request>> rec_ftp_closes;
  std::vector<Received<mavros_msgs::FileTruncate::Request>> rec_ftp_truncates;
  std::vector<Received<mavros_msgs::FileWrite::Request>> rec_ftp_writes;
  std::vector<Received<mavros_msgs::GeofencePush::Request>> rec_geofence_pushes;
  std::vector<Received<mavros_msgs::ParamGet::Request>> rec_param_gets;
  std::vector<Received<mavros_msgs::ParamSet::Request>> rec_param_sets;
  std::vector<Received<mavros_msgs::ParamPull::Request>> rec_param_pulls;
  std::vector<Received<mavros_msgs::AutopilotAppControl::Request>> rec_app_controls;
  std::vector<Received<dji_sdk::SDKControlAuthority::Request>> rec_dji_controls;
  std::vector<Received<dji_sdk::DroneTaskControl::Request>> rec_dji_tasks;
  std::vector<Received<dji_sdk::MissionWpAction::Request>> rec_dji_actions;
  std::vector<Received<dji_sdk::MissionWpUpload::Request>> rec_dji_uploads;
  std::vector<Received<geometry_msgs::PoseStamped>> rec_position_setpoints;
  std::vector<Received<geometry_msgs::TwistStamped>> rec_velocity_setpoints;
  std::vector<Received<mavros_msgs::PositionTarget>> rec_raw_setpoints;
  std::vector<Received<std::string>> rec_mode_changes;
  size_t offboard_losses = 0;
  size_t self_disarms = 0;
  int heartbeats_to_lose = 0;
  std::string heartbeat_lost_mode;  // every heartbeat in this mode is lost; "": none
  size_t lost_heartbeats = 0;
  std::mt19937 noise_random;  // the sensor noise, seeded by Config::noise_seed
  std::vector<Received<sensor_msgs::Joy>> rec_dji_position_setpoints;
  std::vector<Received<sensor_msgs::Joy>> rec_dji_velocity_setpoints;
};

// ============================================================================
// templates shared by the parts

template <class Srv>
void SimulatedVehicle::Impl::add_service(
    const std::string& name, const std::function<bool(typename Srv::Request&, typename Srv::Response&)>& callback)
{
  std::lock_guard<std::mutex> lock(servers_mutex);
  factories[name] = [this, name, callback]() {
    ros::AdvertiseServiceOptions ops;
    ops.template init<typename Srv::Request, typename Srv::Response>(
        name, boost::function<bool(typename Srv::Request&, typename Srv::Response&)>(callback));
    ops.callback_queue = &service_queue;
    return nh->advertiseService(ops);
  };
}

template <class Req>
Answer SimulatedVehicle::Impl::admit(const std::string& name, const std::string& detail, const Req& req,
                                     std::vector<Received<Req>>* record, ros::Time& arrived)
{
  Answer answer = Answer::Accept;
  double delay_s = 0.0;
  {
    std::lock_guard<std::mutex> lock(m);
    ServiceCall call;
    call.service = name;
    call.detail = detail;
    call.ros_time = arrived = ros::Time::now();
    call.wall_time = ros::WallTime::now();
    calls.push_back(call);
    if (record)
      record->push_back(stamp(req));
    auto a = answers.find(name);
    if (a != answers.end())
      answer = a->second;
    auto d = delays.find(name);
    if (d != delays.end())
      delay_s = d->second;
    auto f = failures_left.find(name);
    if (f != failures_left.end() && f->second > 0)
    {
      --f->second;
      answer = Answer::Fail;
    }
    changed_locked();
  }
  if (delay_s > 0.0)
  {
    ros::Duration(delay_s).sleep();
    arrived = ros::Time::now();
  }
  return answer;
}

template <class Req, class Res>
bool SimulatedVehicle::Impl::serve(const std::string& name, const std::string& detail, Req& req, Res& res,
                                   std::vector<Received<Req>>* record, const std::function<void(Req&, Res&)>& accept,
                                   const std::function<void(Res&)>& refuse)
{
  try
  {
    ros::Time arrived;
    const Answer answer = admit(name, detail, req, record, arrived);
    switch (answer)
    {
      case Answer::Fail:
      case Answer::Absent:  // unadvertised while the call was on its way
        return false;
      case Answer::Refuse:
        refuse(res);
        return true;
      case Answer::Accept:
        accept(req, res);
        return true;
    }
    return true;
  }
  catch (const std::exception& e)
  {
    ROS_ERROR_STREAM("vehicle_sim: " << name << " failed: " << e.what());
    return false;
  }
}

template <class Req, class Res>
bool SimulatedVehicle::Impl::serve_command(const std::string& name, const std::string& detail, Req& req, Res& res,
                                           std::vector<Received<Req>>* record,
                                           void (Impl::*apply_locked)(const Req&, Res&),
                                           const std::function<void(Res&)>& refuse)
{
  try
  {
    ros::Time arrived;
    const Answer answer = admit(name, detail, req, record, arrived);
    if (answer == Answer::Fail || answer == Answer::Absent)
      return false;
    // Copies: a call given up when the vehicle stops leaves its item behind.
    const auto request = std::make_shared<Req>(req);
    const auto response = std::make_shared<Res>();
    std::unique_lock<std::mutex> lock(m);
    ros::Time due;
    // Queued as of its arrival, however late this thread got here.
    const uint64_t seq = enqueue_locked(
        arrived, 0.0,
        [this, request, response, answer, apply_locked, refuse] {
          if (answer == Answer::Accept)
            (this->*apply_locked)(*request, *response);
          else
            refuse(*response);
        },
        due);
    const ros::Time acknowledged = due + ros::Duration(kCommandAckDelay_s);
    if (!wait_in_service_locked(lock, [this, seq, acknowledged](const ros::Time& now) {
          return inbox_applied_seq >= seq && now >= acknowledged;
        }))
      return false;
    res = *response;
    return true;
  }
  catch (const std::exception& e)
  {
    ROS_ERROR_STREAM("vehicle_sim: " << name << " failed: " << e.what());
    return false;
  }
}

}  // namespace vehicle_sim

#endif  // VEHICLE_SIM_SIMULATED_VEHICLE_IMPL_H
