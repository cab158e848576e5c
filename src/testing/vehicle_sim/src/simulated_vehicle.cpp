#include "vehicle_sim/simulated_vehicle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <ros/callback_queue.h>
#include <sensor_msgs/BatteryState.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/Bool.h>
#include <std_msgs/Float64.h>
#include <std_msgs/UInt8.h>
#include <tf/transform_datatypes.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/HomePosition.h>
#include <mavros_msgs/RCIn.h>
#include <mavros_msgs/State.h>
#include <mavros_msgs/WaypointList.h>
#include <XmlRpcValue.h>

namespace vehicle_sim
{
namespace
{
// MAVLink command numbers the vehicle acts on.
const uint16_t kCmdReturnToLaunch = 20;
const uint16_t kCmdLand = 21;
const uint16_t kCmdTakeOff = 22;
const uint16_t kCmdConditionYaw = 115;
const uint16_t kCmdSetHome = 179;
const uint16_t kCmdReposition = 192;
const uint16_t kCmdMissionStart = 300;
const uint16_t kCmdArmDisarm = 400;
const uint16_t kCmdGetHomePosition = 410;

const uint8_t kMavResultAccepted = 0;
const uint8_t kMavResultDenied = 2;

const uint8_t kMavStateStandby = 3;
const uint8_t kMavStateActive = 4;

const int32_t kEnoent = 2;
const int32_t kEbadf = 9;
const int32_t kEacces = 13;
const int32_t kEinval = 22;

// Internal mode names of the DJI flavour (DJI's node reports no mode name).
const char* const kDjiHover = "DJI.P";
const char* const kDjiTakeOff = "DJI.TAKEOFF";
const char* const kDjiLand = "DJI.LAND";
const char* const kDjiGoHome = "DJI.GOHOME";
const char* const kDjiMission = "DJI.MISSION";

const double kLandedBand_m = 0.01;  // this close above the ground counts as landed
const double kHalfPi = 1.5708;       // the constant the setpoint streamer uses

template <typename T>
Received<T> stamp(const T& msg)
{
  Received<T> r;
  r.msg = msg;
  r.ros_time = ros::Time::now();
  r.wall_time = ros::WallTime::now();
  return r;
}

bool finite_all(std::initializer_list<double> values)
{
  for (double v : values)
    if (!std::isfinite(v))
      return false;
  return true;
}

// Default autopilot parameters: RC channel 5 at 1500 us selects the API mode
// on both autopilots (PX4 COM_FLTMODE4 = 7 offboard, ArduPilot FLTMODE4 = 4 guided).
void default_params(Flavour flavour, std::map<std::string, std::pair<double, bool>>& out)
{
  if (flavour == Flavour::Dji)
    return;
  for (int i = 1; i <= 8; ++i)
  {
    const std::string rc = "RC" + std::to_string(i) + "_";
    out[rc + "MIN"] = { 1000.0, false };
    out[rc + "TRIM"] = { 1500.0, false };
    out[rc + "MAX"] = { 2000.0, false };
    out[rc + "REV"] = { 1.0, false };
    out[rc + "DZ"] = { 10.0, false };
  }
  if (flavour == Flavour::Px4)
  {
    out["RC_OFFB_TH"] = { 0.5, false };
    out["RC_MAP_OFFB_SW"] = { 0.0, true };
    out["RC_MAP_FLTMODE"] = { 5.0, true };
    const int modes[6] = { 2, 1, 0, 7, 4, 5 };
    for (int j = 0; j < 6; ++j)
      out["COM_FLTMODE" + std::to_string(j + 1)] = { double(modes[j]), true };
    out["MIS_TAKEOFF_ALT"] = { 2.5, false };
    out["COM_AUTOS_PAR"] = { 1.0, true };
    out["COM_DISARM_LAND"] = { 2.0, false };
    out["PWM_MIN"] = { 1000.0, true };
    out["PWM_MAX"] = { 2000.0, true };
    out["SYS_AUTOSTART"] = { 4001.0, true };
    out["SYS_COMPANION"] = { 921600.0, true };
    out["MPC_XY_VEL_MAX"] = { 12.0, false };
  }
  else
  {
    const int modes[6] = { 0, 2, 5, 4, 6, 9 };
    for (int j = 0; j < 6; ++j)
      out["FLTMODE" + std::to_string(j + 1)] = { double(modes[j]), true };
    out["DISARM_DELAY"] = { 10.0, true };
    out["SERIAL2_BAUD"] = { 921.0, true };
    out["SERIAL2_PROTOCOL"] = { 1.0, true };
    out["SYSID_THISMAV"] = { 1.0, true };
    out["WPNAV_SPEED"] = { 500.0, false };
  }
}

}  // namespace

bool parse_flavour(const std::string& text, Flavour& flavour)
{
  if (text == "px4" || text == "PX4")
    flavour = Flavour::Px4;
  else if (text == "apm" || text == "APM" || text == "ardupilot")
    flavour = Flavour::Apm;
  else if (text == "dji" || text == "DJI")
    flavour = Flavour::Dji;
  else
    return false;
  return true;
}

struct SimulatedVehicle::Impl
{
  enum class SetpointKind
  {
    None,
    Position,
    Velocity
  };

  explicit Impl(const Config& c, const ros::NodeHandle& p) : config(c), parent(p)
  {
    flavour = config.flavour;
    mav_type = config.mav_type;
    mav_autopilot = mav_autopilot_code(flavour);
    pos = Ned{ config.start_x_m, config.start_y_m, std::min(config.start_z_m, config.ground_z_m) };
    yaw = wrap_pi(config.start_yaw_rad);
    landed = pos.down >= config.ground_z_m - kLandedBand_m;
    armed = !landed;
    origin.latitude_deg = home.latitude_deg = config.home_latitude_deg;
    origin.longitude_deg = home.longitude_deg = config.home_longitude_deg;
    origin.altitude_m = home.altitude_m = config.home_altitude_m;
    mode = flavour == Flavour::Apm ? "STABILIZE" : flavour == Flavour::Dji ? kDjiHover : "MANUAL";
    if (!landed)
      mode = flavour == Flavour::Dji ? kDjiHover : hold_mode_name(flavour);
    mode_switch_delay_s = config.mode_switch_delay_s;
    telemetry_rate_hz = config.telemetry_rate_hz > 0.0 ? config.telemetry_rate_hz : 20.0;
    dji_version = config.dji_version;
    std::map<std::string, std::pair<double, bool>> defaults;
    default_params(flavour, defaults);
    for (const auto& d : defaults)
      params[d.first] = Param{ d.second.first, d.second.second };
    for (const std::string& s : config.absent_services)
      answers[s] = Answer::Absent;
  }

  // ---- wiring ---------------------------------------------------------------
  void start();
  void stop();
  template <class Srv>
  void add_service(const std::string& name,
                   const std::function<bool(typename Srv::Request&, typename Srv::Response&)>& callback);
  void set_advertised(const std::string& name, bool advertised);

  // ---- callbacks ------------------------------------------------------------
  void telemetryCb(const ros::TimerEvent&);
  void stateCb(const ros::TimerEvent&);
  void positionSetpointCb(const geometry_msgs::PoseStamped::ConstPtr& msg);
  void velocitySetpointCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void djiPositionSetpointCb(const sensor_msgs::Joy::ConstPtr& msg);
  void djiVelocitySetpointCb(const sensor_msgs::Joy::ConstPtr& msg);

  // Records the request, applies the scripted answer and delay, then runs
  // `accept` (which takes the lock itself) or `refuse`.
  template <class Req, class Res>
  bool serve(const std::string& name, const std::string& detail, Req& req, Res& res,
             std::vector<Received<Req>>* record, const std::function<void(Req&, Res&)>& accept,
             const std::function<void(Res&)>& refuse);

  void commandLong(mavros_msgs::CommandLong::Request& req, mavros_msgs::CommandLong::Response& res);
  void commandInt(mavros_msgs::CommandInt::Request& req, mavros_msgs::CommandInt::Response& res);
  void setMode(mavros_msgs::SetMode::Request& req, mavros_msgs::SetMode::Response& res);
  void paramPull(mavros_msgs::ParamPull::Response& res);
  size_t write_param_cache();
  void paramPush(mavros_msgs::ParamPush::Response& res);
  void djiTask(dji_sdk::DroneTaskControl::Request& req, dji_sdk::DroneTaskControl::Response& res);
  void djiMissionAction(dji_sdk::MissionWpAction::Request& req, dji_sdk::MissionWpAction::Response& res);

  // ---- helpers (all *_locked ones need `m` held) ---------------------------
  void step_locked(double dt_s);
  void touchdown_locked();
  void change_mode_locked(const std::string& new_mode);
  void schedule_mode_locked(const std::string& new_mode);
  void set_armed_locked(bool value);
  void clear_setpoint_locked();
  void changed_locked();  // wakes the waits
  void publish_state_locked();
  void publish_ext_state_locked();
  void publish_home_locked();
  void publish_dji_status_locked();
  void publish_telemetry_locked();
  uint8_t sys_status_locked() const;
  uint8_t dji_status_locked() const;
  bool running_locked(Stream s) const { return stopped_streams.count(s) == 0; }
  std::string resolve_cache_ns() const;
  double takeoff_height_locked() const;

  // ---- state ----------------------------------------------------------------
  const Config config;
  ros::NodeHandle parent;
  ros::CallbackQueue queue;
  std::unique_ptr<ros::NodeHandle> nh;
  std::unique_ptr<ros::AsyncSpinner> spinner;
  bool started = false;

  ros::Publisher state_pub, lpos_pub, euler_pub, imu_pub, gpos_pub, raw_fix_pub, rel_alt_pub, ext_state_pub, boot_pub,
      home_pub, rc_pub, waypoints_pub, wp_achieved_pub;
  ros::Publisher dji_lpos_pub, dji_euler_pub, dji_quat_pub, dji_status_pub, dji_sdk_info_pub, dji_gps_health_pub,
      dji_wp_achieved_pub, dji_gps_pub, dji_battery_pub, dji_rc_pub;
  std::vector<ros::Subscriber> subscribers;
  ros::Timer telemetry_timer, state_timer;

  std::mutex servers_mutex;  // guards factories and servers
  std::map<std::string, std::function<ros::ServiceServer()>> factories;
  std::map<std::string, ros::ServiceServer> servers;

  mutable std::mutex m;  // guards everything below
  mutable std::condition_variable changed;
  uint64_t generation = 0;

  std::vector<ros::Timer> mode_timers;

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
  int8_t fix_status = 0;
  std::vector<uint16_t> rc_channels;
  uint8_t rssi = 100;
  ros::Time last_tick;
  double mode_switch_delay_s = 0.1;
  double telemetry_rate_hz = 20.0;

  SetpointKind setpoint = SetpointKind::None;
  Ned setpoint_pos;
  double setpoint_yaw = 0.0;
  bool setpoint_yaw_valid = false;
  Ned setpoint_vel;
  double setpoint_yaw_rate = 0.0;
  bool setpoint_alt_hold = false;
  double setpoint_alt_z = 0.0;
  bool takeoff_pending = false;
  double takeoff_z = 0.0;
  bool reposition_pending = false;
  Ned reposition_target;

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
  std::vector<Received<sensor_msgs::Joy>> rec_dji_position_setpoints;
  std::vector<Received<sensor_msgs::Joy>> rec_dji_velocity_setpoints;
};

// ============================================================================
// wiring

template <class Srv>
void SimulatedVehicle::Impl::add_service(
    const std::string& name, const std::function<bool(typename Srv::Request&, typename Srv::Response&)>& callback)
{
  std::lock_guard<std::mutex> lock(servers_mutex);
  factories[name] = [this, name, callback]() {
    ros::AdvertiseServiceOptions ops;
    ops.template init<typename Srv::Request, typename Srv::Response>(
        name, boost::function<bool(typename Srv::Request&, typename Srv::Response&)>(callback));
    return nh->advertiseService(ops);
  };
}

void SimulatedVehicle::Impl::set_advertised(const std::string& name, bool advertised)
{
  std::lock_guard<std::mutex> lock(servers_mutex);
  if (!started)
    return;
  auto server = servers.find(name);
  if (!advertised)
  {
    if (server != servers.end())
    {
      server->second.shutdown();
      servers.erase(server);
    }
    return;
  }
  auto factory = factories.find(name);
  if (server == servers.end() && factory != factories.end())
    servers[name] = factory->second();
}

void SimulatedVehicle::Impl::start()
{
  nh.reset(new ros::NodeHandle(parent, ""));
  nh->setCallbackQueue(&queue);
  const bool mavros = flavour != Flavour::Dji;

  // Publishers.
  if (mavros)
  {
    state_pub = nh->advertise<mavros_msgs::State>("mavros/state", 10);
    lpos_pub = nh->advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 10);
    euler_pub = nh->advertise<geometry_msgs::TwistStamped>("mavros/imu/data_euler", 10);
    imu_pub = nh->advertise<sensor_msgs::Imu>("mavros/imu/data", 10);
    gpos_pub = nh->advertise<sensor_msgs::NavSatFix>("mavros/global_position/global", 10);
    raw_fix_pub = nh->advertise<sensor_msgs::NavSatFix>("mavros/global_position/raw/fix", 10);
    rel_alt_pub = nh->advertise<std_msgs::Float64>("mavros/global_position/rel_alt", 10);
    ext_state_pub = nh->advertise<mavros_msgs::ExtendedState>("mavros/extended_state", 10);
    boot_pub = nh->advertise<std_msgs::Bool>("mavros/param/boot_complete", 1, true);
    home_pub = nh->advertise<mavros_msgs::HomePosition>("mavros/home_position", 10);
    rc_pub = nh->advertise<mavros_msgs::RCIn>("mavros/rc/in", 10);
    waypoints_pub = nh->advertise<mavros_msgs::WaypointList>("mavros/mission/waypoints", 10);
    wp_achieved_pub = nh->advertise<std_msgs::UInt8>("mavros/mission/waypoint_achieved", 10);
  }
  else
  {
    dji_lpos_pub = nh->advertise<geometry_msgs::TwistStamped>("dji_sdk/local_position_ned", 10);
    dji_euler_pub = nh->advertise<geometry_msgs::TwistStamped>("dji_sdk/attitude_euler_ned", 10);
    dji_quat_pub = nh->advertise<sensor_msgs::Imu>("dji_sdk/attitude_quat_ned", 10);
    dji_status_pub = nh->advertise<std_msgs::UInt8>("dji_sdk/flight_status", 10);
    dji_sdk_info_pub = nh->advertise<std_msgs::UInt8>("dji_sdk/sdk_info", 10);
    dji_gps_health_pub = nh->advertise<std_msgs::UInt8>("dji_sdk/gps_health", 10);
    dji_wp_achieved_pub = nh->advertise<std_msgs::UInt8>("dji_sdk/waypoint_achieved", 10);
    dji_gps_pub = nh->advertise<sensor_msgs::NavSatFix>("dji_sdk/gps_position", 10);
    dji_battery_pub = nh->advertise<sensor_msgs::BatteryState>("dji_sdk/battery_state", 10);
    dji_rc_pub = nh->advertise<sensor_msgs::Joy>("dji_sdk/rc", 10);
  }

  // Setpoints of both kinds are recorded on every flavour.
  subscribers.push_back(nh->subscribe("mavros/setpoint_position/local", 50, &Impl::positionSetpointCb, this));
  subscribers.push_back(nh->subscribe("mavros/setpoint_velocity/cmd_vel", 50, &Impl::velocitySetpointCb, this));
  subscribers.push_back(
      nh->subscribe("dji_sdk/flight_control_setpoint_ENUposition_yaw", 50, &Impl::djiPositionSetpointCb, this));
  subscribers.push_back(
      nh->subscribe("dji_sdk/flight_control_setpoint_ENUvelocity_yawrate", 50, &Impl::djiVelocitySetpointCb, this));

  // Services.
  using namespace mavros_msgs;
  if (mavros)
  {
    add_service<CommandLong>("mavros/cmd/command", [this](CommandLong::Request& req, CommandLong::Response& res) {
      return serve<CommandLong::Request, CommandLong::Response>(
          "mavros/cmd/command", std::to_string(req.command), req, res, &rec_commands,
          [this](CommandLong::Request& q, CommandLong::Response& r) { commandLong(q, r); },
          [](CommandLong::Response& r) {
            r.success = false;
            r.result = kMavResultDenied;
          });
    });
    add_service<CommandInt>("mavros/cmd/command_int", [this](CommandInt::Request& req, CommandInt::Response& res) {
      return serve<CommandInt::Request, CommandInt::Response>(
          "mavros/cmd/command_int", std::to_string(req.command), req, res, &rec_command_ints,
          [this](CommandInt::Request& q, CommandInt::Response& r) { commandInt(q, r); },
          [](CommandInt::Response& r) { r.success = false; });
    });
    add_service<SetMode>("mavros/set_mode", [this](SetMode::Request& req, SetMode::Response& res) {
      return serve<SetMode::Request, SetMode::Response>(
          "mavros/set_mode", req.custom_mode, req, res, &rec_set_modes,
          [this](SetMode::Request& q, SetMode::Response& r) { setMode(q, r); },
          [](SetMode::Response& r) { r.success = false; });
    });
    add_service<WaypointPush>("mavros/mission/push", [this](WaypointPush::Request& req, WaypointPush::Response& res) {
      return serve<WaypointPush::Request, WaypointPush::Response>(
          "mavros/mission/push", "", req, res, &rec_mission_pushes,
          [this](WaypointPush::Request& q, WaypointPush::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            mission = q.waypoints;
            r.success = true;
            r.wp_transfered = mission.size();
            changed_locked();
          },
          [](WaypointPush::Response& r) {
            r.success = false;
            r.wp_transfered = 0;
          });
    });
    add_service<WaypointPull>("mavros/mission/pull", [this](WaypointPull::Request& req, WaypointPull::Response& res) {
      return serve<WaypointPull::Request, WaypointPull::Response>(
          "mavros/mission/pull", "", req, res, nullptr,
          [this](WaypointPull::Request&, WaypointPull::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            r.success = true;
            r.wp_received = mission.size();
            r.waypoints = mission;
          },
          [](WaypointPull::Response& r) { r.success = false; });
    });
    add_service<WaypointClear>("mavros/mission/clear",
                               [this](WaypointClear::Request& req, WaypointClear::Response& res) {
                                 return serve<WaypointClear::Request, WaypointClear::Response>(
                                     "mavros/mission/clear", "", req, res, nullptr,
                                     [this](WaypointClear::Request&, WaypointClear::Response& r) {
                                       std::lock_guard<std::mutex> lock(m);
                                       mission.clear();
                                       r.success = true;
                                       changed_locked();
                                     },
                                     [](WaypointClear::Response& r) { r.success = false; });
                               });
    add_service<WaypointSetCurrent>(
        "mavros/mission/set_current", [this](WaypointSetCurrent::Request& req, WaypointSetCurrent::Response& res) {
          return serve<WaypointSetCurrent::Request, WaypointSetCurrent::Response>(
              "mavros/mission/set_current", std::to_string(req.wp_seq), req, res, &rec_mission_set_currents,
              [this](WaypointSetCurrent::Request& q, WaypointSetCurrent::Response& r) {
                std::lock_guard<std::mutex> lock(m);
                r.success = q.wp_seq < mission.size();
                if (r.success)
                  for (size_t i = 0; i < mission.size(); ++i)
                    mission[i].is_current = (i == q.wp_seq);
                changed_locked();
              },
              [](WaypointSetCurrent::Response& r) { r.success = false; });
        });
    add_service<FileOpen>("mavros/ftp/open", [this](FileOpen::Request& req, FileOpen::Response& res) {
      return serve<FileOpen::Request, FileOpen::Response>(
          "mavros/ftp/open", req.file_path, req, res, &rec_ftp_opens,
          [this](FileOpen::Request& q, FileOpen::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            r.success = false;
            r.size = 0;
            auto f = files.find(q.file_path);
            if (q.mode == FileOpen::Request::MODE_READ)
            {
              if (f == files.end())
              {
                r.r_errno = kEnoent;
                return;
              }
            }
            else if (q.mode == FileOpen::Request::MODE_WRITE)
            {
              if (f == files.end())
                f = files.emplace(q.file_path, std::vector<uint8_t>()).first;
            }
            else if (q.mode == FileOpen::Request::MODE_CREATE)
            {
              files[q.file_path].clear();
              f = files.find(q.file_path);
            }
            else
            {
              r.r_errno = kEinval;
              return;
            }
            open_files.insert(q.file_path);
            r.size = f->second.size();
            r.success = true;
            r.r_errno = 0;
            changed_locked();
          },
          [](FileOpen::Response& r) {
            r.success = false;
            r.r_errno = kEacces;
          });
    });
    add_service<FileClose>("mavros/ftp/close", [this](FileClose::Request& req, FileClose::Response& res) {
      return serve<FileClose::Request, FileClose::Response>(
          "mavros/ftp/close", req.file_path, req, res, &rec_ftp_closes,
          [this](FileClose::Request& q, FileClose::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            r.success = open_files.erase(q.file_path) > 0;
            r.r_errno = r.success ? 0 : kEbadf;
            changed_locked();
          },
          [](FileClose::Response& r) {
            r.success = false;
            r.r_errno = kEacces;
          });
    });
    add_service<FileTruncate>("mavros/ftp/truncate", [this](FileTruncate::Request& req, FileTruncate::Response& res) {
      return serve<FileTruncate::Request, FileTruncate::Response>(
          "mavros/ftp/truncate", req.file_path, req, res, &rec_ftp_truncates,
          [this](FileTruncate::Request& q, FileTruncate::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            auto f = files.find(q.file_path);
            r.success = f != files.end();
            r.r_errno = r.success ? 0 : kEnoent;
            if (r.success)
              f->second.resize(q.length, 0);
            changed_locked();
          },
          [](FileTruncate::Response& r) {
            r.success = false;
            r.r_errno = kEacces;
          });
    });
    add_service<FileWrite>("mavros/ftp/write", [this](FileWrite::Request& req, FileWrite::Response& res) {
      return serve<FileWrite::Request, FileWrite::Response>(
          "mavros/ftp/write", req.file_path, req, res, &rec_ftp_writes,
          [this](FileWrite::Request& q, FileWrite::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            auto f = files.find(q.file_path);
            if (f == files.end() || open_files.count(q.file_path) == 0)
            {
              r.success = false;
              r.r_errno = kEbadf;
              return;
            }
            if (f->second.size() < q.offset + q.data.size())
              f->second.resize(q.offset + q.data.size(), 0);
            std::copy(q.data.begin(), q.data.end(), f->second.begin() + q.offset);
            r.success = true;
            r.r_errno = 0;
            changed_locked();
          },
          [](FileWrite::Response& r) {
            r.success = false;
            r.r_errno = kEacces;
          });
    });
    add_service<GeofencePush>("mavros/geofence/push", [this](GeofencePush::Request& req, GeofencePush::Response& res) {
      return serve<GeofencePush::Request, GeofencePush::Response>(
          "mavros/geofence/push", std::to_string(req.lat.size()), req, res, &rec_geofence_pushes,
          [this](GeofencePush::Request& q, GeofencePush::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            if (q.lat.size() != q.lng.size())
            {
              r.success = false;
              r.count = 0;
              return;
            }
            fence_lat = q.lat;
            fence_lng = q.lng;
            r.success = true;
            r.count = static_cast<uint8_t>(std::min<size_t>(fence_lat.size(), 255));
            changed_locked();
          },
          [](GeofencePush::Response& r) {
            r.success = false;
            r.count = 0;
          });
    });
    add_service<GeofencePull>("mavros/geofence/pull", [this](GeofencePull::Request& req, GeofencePull::Response& res) {
      return serve<GeofencePull::Request, GeofencePull::Response>(
          "mavros/geofence/pull", "", req, res, nullptr,
          [this](GeofencePull::Request&, GeofencePull::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            r.success = true;
            r.count = static_cast<uint8_t>(std::min<size_t>(fence_lat.size(), 255));
            r.lat = fence_lat;
            r.lng = fence_lng;
          },
          [](GeofencePull::Response& r) { r.success = false; });
    });
    add_service<ParamGet>("mavros/param/get", [this](ParamGet::Request& req, ParamGet::Response& res) {
      return serve<ParamGet::Request, ParamGet::Response>(
          "mavros/param/get", req.param_id, req, res, &rec_param_gets,
          [this](ParamGet::Request& q, ParamGet::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            auto p = params.find(q.param_id);
            r.success = p != params.end();
            if (r.success)
            {
              r.value.real = p->second.value;
              r.value.integer = p->second.is_integer ? std::llround(p->second.value) : 0;
            }
          },
          [](ParamGet::Response& r) { r.success = false; });
    });
    add_service<ParamSet>("mavros/param/set", [this](ParamSet::Request& req, ParamSet::Response& res) {
      return serve<ParamSet::Request, ParamSet::Response>(
          "mavros/param/set", req.param_id, req, res, &rec_param_sets,
          [this](ParamSet::Request& q, ParamSet::Response& r) {
            std::lock_guard<std::mutex> lock(m);
            auto p = params.find(q.param_id);
            // The companion computer sends the value in `real`; an integer-only
            // request (real 0, integer set) is taken from `integer`.
            const double value =
                (q.value.real == 0.0 && q.value.integer != 0) ? double(q.value.integer) : q.value.real;
            if (p == params.end() || !std::isfinite(value))
            {
              r.success = false;
              return;
            }
            p->second.value = p->second.is_integer ? std::round(value) : value;
            r.success = true;
            r.value.real = p->second.value;
            r.value.integer = p->second.is_integer ? std::llround(p->second.value) : 0;
            changed_locked();
          },
          [](ParamSet::Response& r) { r.success = false; });
    });
    add_service<ParamPull>("mavros/param/pull", [this](ParamPull::Request& req, ParamPull::Response& res) {
      return serve<ParamPull::Request, ParamPull::Response>(
          "mavros/param/pull", req.force_pull ? "force" : "", req, res, &rec_param_pulls,
          [this](ParamPull::Request&, ParamPull::Response& r) { paramPull(r); },
          [](ParamPull::Response& r) {
            r.success = false;
            r.param_received = 0;
          });
    });
    add_service<ParamPush>("mavros/param/push", [this](ParamPush::Request& req, ParamPush::Response& res) {
      return serve<ParamPush::Request, ParamPush::Response>(
          "mavros/param/push", "", req, res, nullptr, [this](ParamPush::Request&, ParamPush::Response& r) { paramPush(r); },
          [](ParamPush::Response& r) {
            r.success = false;
            r.param_transfered = 0;
          });
    });
    add_service<AutopilotAppControl>(
        "mavros/autopilot_app_control", [this](AutopilotAppControl::Request& req, AutopilotAppControl::Response& res) {
          return serve<AutopilotAppControl::Request, AutopilotAppControl::Response>(
              "mavros/autopilot_app_control", req.app_name + " " + req.arguments, req, res, &rec_app_controls,
              [](AutopilotAppControl::Request&, AutopilotAppControl::Response& r) { r.success = true; },
              [](AutopilotAppControl::Response& r) { r.success = false; });
        });
  }
  else
  {
    using namespace dji_sdk;
    add_service<QueryDroneVersion>(
        "dji_sdk/query_drone_version", [this](QueryDroneVersion::Request& req, QueryDroneVersion::Response& res) {
          return serve<QueryDroneVersion::Request, QueryDroneVersion::Response>(
              "dji_sdk/query_drone_version", "", req, res, nullptr,
              [this](QueryDroneVersion::Request&, QueryDroneVersion::Response& r) {
                std::lock_guard<std::mutex> lock(m);
                r.version = dji_version;
                r.hardware = config.dji_hardware;
              },
              [](QueryDroneVersion::Response& r) { r.version = 0; });
        });
    add_service<SDKControlAuthority>(
        "dji_sdk/sdk_control_authority", [this](SDKControlAuthority::Request& req, SDKControlAuthority::Response& res) {
          return serve<SDKControlAuthority::Request, SDKControlAuthority::Response>(
              "dji_sdk/sdk_control_authority", std::to_string(req.control_enable), req, res, &rec_dji_controls,
              [this](SDKControlAuthority::Request& q, SDKControlAuthority::Response& r) {
                std::lock_guard<std::mutex> lock(m);
                sdk_info = q.control_enable ? 2 : 0;
                r.result = true;
                if (running_locked(Stream::DjiSdkInfo))
                {
                  std_msgs::UInt8 msg;
                  msg.data = sdk_info;
                  dji_sdk_info_pub.publish(msg);
                }
                changed_locked();
              },
              [](SDKControlAuthority::Response& r) { r.result = false; });
        });
    add_service<DroneTaskControl>(
        "dji_sdk/drone_task_control", [this](DroneTaskControl::Request& req, DroneTaskControl::Response& res) {
          return serve<DroneTaskControl::Request, DroneTaskControl::Response>(
              "dji_sdk/drone_task_control", std::to_string(req.task), req, res, &rec_dji_tasks,
              [this](DroneTaskControl::Request& q, DroneTaskControl::Response& r) { djiTask(q, r); },
              [](DroneTaskControl::Response& r) { r.result = false; });
        });
    add_service<MissionWpUpload>(
        "dji_sdk/mission_waypoint_upload", [this](MissionWpUpload::Request& req, MissionWpUpload::Response& res) {
          return serve<MissionWpUpload::Request, MissionWpUpload::Response>(
              "dji_sdk/mission_waypoint_upload", std::to_string(req.waypoint_task.mission_waypoint.size()), req, res,
              &rec_dji_uploads,
              [this](MissionWpUpload::Request& q, MissionWpUpload::Response& r) {
                std::lock_guard<std::mutex> lock(m);
                dji_task = q.waypoint_task;
                r.result = true;
                changed_locked();
              },
              [](MissionWpUpload::Response& r) { r.result = false; });
        });
    add_service<MissionWpAction>(
        "dji_sdk/mission_waypoint_action", [this](MissionWpAction::Request& req, MissionWpAction::Response& res) {
          return serve<MissionWpAction::Request, MissionWpAction::Response>(
              "dji_sdk/mission_waypoint_action", std::to_string(req.action), req, res, &rec_dji_actions,
              [this](MissionWpAction::Request& q, MissionWpAction::Response& r) { djiMissionAction(q, r); },
              [](MissionWpAction::Response& r) { r.result = false; });
        });
    add_service<MissionWpGetInfo>(
        "dji_sdk/mission_waypoint_getInfo", [this](MissionWpGetInfo::Request& req, MissionWpGetInfo::Response& res) {
          return serve<MissionWpGetInfo::Request, MissionWpGetInfo::Response>(
              "dji_sdk/mission_waypoint_getInfo", "", req, res, nullptr,
              [this](MissionWpGetInfo::Request&, MissionWpGetInfo::Response& r) {
                std::lock_guard<std::mutex> lock(m);
                r.waypoint_task = dji_task;
              },
              [](MissionWpGetInfo::Response& r) { r.waypoint_task = dji_sdk::MissionWaypointTask(); });
        });
  }

  {
    std::lock_guard<std::mutex> lock(servers_mutex);
    started = true;
    std::lock_guard<std::mutex> state_lock(m);
    for (const auto& f : factories)
    {
      auto a = answers.find(f.first);
      if (a == answers.end() || a->second != Answer::Absent)
        servers[f.first] = f.second();
    }
  }

  // Timers follow ROS time (simulated time when /use_sim_time is set).
  telemetry_timer = nh->createTimer(ros::Duration(1.0 / telemetry_rate_hz), &Impl::telemetryCb, this);
  if (mavros)
    state_timer = nh->createTimer(ros::Duration(1.0 / std::max(config.state_rate_hz, 0.01)), &Impl::stateCb, this);

  // The bridge reports boot complete once it has read the autopilot's
  // parameters, so they stand in the cache by then.
  if (mavros && config.publish_boot_complete)
    write_param_cache();
  {
    std::lock_guard<std::mutex> lock(m);
    if (mavros)
    {
      if (config.publish_boot_complete)
      {
        std_msgs::Bool boot;
        boot.data = true;
        boot_pub.publish(boot);
      }
      publish_state_locked();
      publish_ext_state_locked();
    }
    else
    {
      publish_dji_status_locked();
    }
    publish_telemetry_locked();
  }

  spinner.reset(new ros::AsyncSpinner(std::max(1, config.spinner_threads), &queue));
  spinner->start();
}

void SimulatedVehicle::Impl::stop()
{
  {
    std::lock_guard<std::mutex> lock(servers_mutex);
    if (!started)
      return;
    started = false;
  }
  if (spinner)
    spinner->stop();
  telemetry_timer.stop();
  state_timer.stop();
  std::vector<ros::Timer> timers;
  {
    std::lock_guard<std::mutex> lock(m);
    timers.swap(mode_timers);
  }
  for (ros::Timer& t : timers)
    t.stop();
  {
    std::lock_guard<std::mutex> lock(servers_mutex);
    for (auto& s : servers)
      s.second.shutdown();
    servers.clear();
  }
  for (ros::Subscriber& s : subscribers)
    s.shutdown();
  subscribers.clear();
  if (nh)
    nh->shutdown();
  queue.clear();
}

// ============================================================================
// callbacks

template <class Req, class Res>
bool SimulatedVehicle::Impl::serve(const std::string& name, const std::string& detail, Req& req, Res& res,
                                   std::vector<Received<Req>>* record, const std::function<void(Req&, Res&)>& accept,
                                   const std::function<void(Res&)>& refuse)
{
  try
  {
    Answer answer = Answer::Accept;
    double delay_s = 0.0;
    {
      std::lock_guard<std::mutex> lock(m);
      ServiceCall call;
      call.service = name;
      call.detail = detail;
      call.ros_time = ros::Time::now();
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
      changed_locked();
    }
    if (delay_s > 0.0)
      ros::Duration(delay_s).sleep();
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

void SimulatedVehicle::Impl::commandLong(mavros_msgs::CommandLong::Request& req,
                                         mavros_msgs::CommandLong::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  res.success = true;
  res.result = kMavResultAccepted;
  auto deny = [&res]() {
    res.success = false;
    res.result = kMavResultDenied;
  };

  switch (req.command)
  {
    case kCmdArmDisarm:
      if (req.param1 == 1.0f)
        set_armed_locked(true);
      else if (req.param1 == 0.0f)
        set_armed_locked(false);
      else
        deny();
      break;

    case kCmdTakeOff:
    {
      double target_z;
      if (flavour == Flavour::Px4 && std::isfinite(req.param7))
        target_z = origin.altitude_m - req.param7;  // altitude above sea level
      else if (flavour == Flavour::Apm && std::isfinite(req.param7))
        target_z = -req.param7;  // altitude above home
      else
        target_z = config.ground_z_m - takeoff_height_locked();
      takeoff_pending = true;
      takeoff_z = std::min(target_z, config.ground_z_m);
      clear_setpoint_locked();
      if (std::isfinite(req.param4))
      {
        yaw_target = wrap_pi(req.param4);
        yaw_target_valid = true;
      }
      if (flavour == Flavour::Px4)
        change_mode_locked("AUTO.TAKEOFF");
      break;
    }

    case kCmdLand:
      takeoff_pending = false;
      clear_setpoint_locked();
      change_mode_locked(land_mode_name(flavour));
      break;

    case kCmdReturnToLaunch:
      takeoff_pending = false;
      clear_setpoint_locked();
      change_mode_locked(return_mode_name(flavour));
      break;

    case kCmdConditionYaw:
    {
      if (!finite_all({ req.param1, req.param3, req.param4 }))
      {
        deny();
        break;
      }
      const double angle = req.param1 * M_PI / 180.0;
      if (req.param4 != 0.0f)
        yaw_target = wrap_pi(yaw + (req.param3 < 0.0f ? -angle : angle));
      else
        yaw_target = wrap_pi(angle);
      yaw_target_valid = true;
      break;
    }

    case kCmdSetHome:
      if (req.param1 == 1.0f)
      {
        home = local_to_geo(origin, pos);
      }
      else
      {
        if (!finite_all({ req.param5, req.param6, req.param7 }))
        {
          deny();
          break;
        }
        home.latitude_deg = req.param5;
        home.longitude_deg = req.param6;
        home.altitude_m = req.param7;
      }
      publish_home_locked();
      break;

    case kCmdGetHomePosition:
      publish_home_locked();
      break;

    case kCmdMissionStart:
      schedule_mode_locked(mission_mode_name(flavour));
      break;

    default:
      // Storage (245), reboot (246), calibration (241), mount (204/205),
      // motor test (209), flight termination (185) ...: recorded and accepted.
      break;
  }
  changed_locked();
}

void SimulatedVehicle::Impl::commandInt(mavros_msgs::CommandInt::Request& req, mavros_msgs::CommandInt::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  res.success = true;
  if (req.command == kCmdReposition)
  {
    if (!std::isfinite(req.z))
    {
      res.success = false;
      return;
    }
    Geo target;
    target.latitude_deg = req.x / 1e7;
    target.longitude_deg = req.y / 1e7;
    target.altitude_m = req.z;
    reposition_target = geo_to_local(origin, target);
    reposition_target.down = std::min(reposition_target.down, config.ground_z_m);
    reposition_pending = true;
    setpoint = SetpointKind::None;
    if (req.param2 == 1.0f)
      change_mode_locked(flavour == Flavour::Apm ? "GUIDED" : "AUTO.LOITER");
  }
  changed_locked();
}

void SimulatedVehicle::Impl::setMode(mavros_msgs::SetMode::Request& req, mavros_msgs::SetMode::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  res.success = false;
  if (!is_known_mode(flavour, req.custom_mode))
    return;
  res.success = true;
  schedule_mode_locked(req.custom_mode);
  changed_locked();
}

std::string SimulatedVehicle::Impl::resolve_cache_ns() const
{
  if (!config.param_cache_ns.empty())
    return config.param_cache_ns;
  std::string ns;
  if (ros::param::get("/global_namespace", ns) && !ns.empty())
    return "/" + ns + "/parameters/autopilot";
  return nh ? nh->resolveName("parameters/autopilot") : ros::names::resolve("parameters/autopilot");
}

// Writes the whole parameter table into the parameter-server cache, as the
// bridge does after a pull; answers how many parameters it wrote.
size_t SimulatedVehicle::Impl::write_param_cache()
{
  std::map<std::string, Param> copy;
  {
    std::lock_guard<std::mutex> lock(m);
    copy = params;
  }
  // The cache holds each parameter as an array whose first element is its
  // value as a double, integers included.
  const std::string ns = resolve_cache_ns();
  for (const auto& p : copy)
  {
    XmlRpc::XmlRpcValue entry;
    entry.setSize(1);
    entry[0] = p.second.value;
    ros::param::set(ns + "/" + p.first, entry);
  }
  return copy.size();
}

void SimulatedVehicle::Impl::paramPull(mavros_msgs::ParamPull::Response& res)
{
  res.param_received = write_param_cache();
  res.success = true;
  std::lock_guard<std::mutex> lock(m);
  changed_locked();
}

void SimulatedVehicle::Impl::paramPush(mavros_msgs::ParamPush::Response& res)
{
  res.success = false;
  res.param_transfered = 0;
  XmlRpc::XmlRpcValue cache;
  if (!ros::param::get(resolve_cache_ns(), cache) || cache.getType() != XmlRpc::XmlRpcValue::TypeStruct)
    return;
  std::lock_guard<std::mutex> lock(m);
  for (auto it = cache.begin(); it != cache.end(); ++it)
  {
    XmlRpc::XmlRpcValue& entry = it->second;
    if (entry.getType() != XmlRpc::XmlRpcValue::TypeArray || entry.size() < 1)
      continue;
    double value;
    if (entry[0].getType() == XmlRpc::XmlRpcValue::TypeDouble)
      value = static_cast<double>(entry[0]);
    else if (entry[0].getType() == XmlRpc::XmlRpcValue::TypeInt)
      value = static_cast<int>(entry[0]);
    else
      continue;
    auto p = params.find(it->first);
    if (p == params.end())
      p = params.emplace(it->first, Param{ value, false }).first;
    p->second.value = p->second.is_integer ? std::round(value) : value;
    ++res.param_transfered;
  }
  res.success = true;
  changed_locked();
}

void SimulatedVehicle::Impl::djiTask(dji_sdk::DroneTaskControl::Request& req,
                                     dji_sdk::DroneTaskControl::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  res.result = true;
  switch (req.task)
  {
    case dji_sdk::DroneTaskControl::Request::TASK_TAKEOFF:
      set_armed_locked(true);
      takeoff_pending = true;
      takeoff_z = std::min(pos.down, config.ground_z_m) - config.dji_takeoff_height_m;
      clear_setpoint_locked();
      change_mode_locked(kDjiTakeOff);
      break;
    case dji_sdk::DroneTaskControl::Request::TASK_LAND:
      takeoff_pending = false;
      clear_setpoint_locked();
      change_mode_locked(kDjiLand);
      break;
    case dji_sdk::DroneTaskControl::Request::TASK_GOHOME:
      takeoff_pending = false;
      clear_setpoint_locked();
      change_mode_locked(kDjiGoHome);
      break;
    default:
      res.result = false;
      break;
  }
  publish_dji_status_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::djiMissionAction(dji_sdk::MissionWpAction::Request& req,
                                              dji_sdk::MissionWpAction::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  res.result = true;
  switch (req.action)
  {
    case dji_sdk::MissionWpAction::Request::ACTION_START:
    case dji_sdk::MissionWpAction::Request::ACTION_RESUME:
      if (dji_task.mission_waypoint.empty())
      {
        res.result = false;
        break;
      }
      dji_mission_running = true;
      change_mode_locked(kDjiMission);
      break;
    case dji_sdk::MissionWpAction::Request::ACTION_STOP:
      dji_mission_running = false;
      if (mode == kDjiMission)
        change_mode_locked(kDjiHover);
      break;
    case dji_sdk::MissionWpAction::Request::ACTION_PAUSE:
      if (mode == kDjiMission)
        change_mode_locked(kDjiHover);
      break;
    default:
      res.result = false;
      break;
  }
  changed_locked();
}

void SimulatedVehicle::Impl::positionSetpointCb(const geometry_msgs::PoseStamped::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  rec_position_setpoints.push_back(stamp(*msg));
  const auto& p = msg->pose.position;
  if (flavour != Flavour::Dji && finite_all({ p.x, p.y, p.z }))
  {
    setpoint = SetpointKind::Position;
    setpoint_pos = Ned{ p.x, p.y, p.z };
    const auto& q = msg->pose.orientation;
    const double norm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    setpoint_yaw_valid = std::isfinite(norm) && norm > 1e-6;
    if (setpoint_yaw_valid)
      setpoint_yaw = wrap_pi(tf::getYaw(q));
    reposition_pending = false;
  }
  changed_locked();
}

void SimulatedVehicle::Impl::velocitySetpointCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  rec_velocity_setpoints.push_back(stamp(*msg));
  const auto& v = msg->twist.linear;
  if (flavour != Flavour::Dji && finite_all({ v.x, v.y, v.z, msg->twist.angular.z }))
  {
    setpoint = SetpointKind::Velocity;
    // "world_alt_rate_invalid": z holds a NED altitude to keep, not a speed.
    setpoint_alt_hold = msg->header.frame_id == "world_alt_rate_invalid";
    setpoint_alt_z = v.z;
    setpoint_vel = Ned{ v.x, v.y, setpoint_alt_hold ? 0.0 : v.z };
    setpoint_yaw_rate = msg->twist.angular.z;
    reposition_pending = false;
  }
  changed_locked();
}

void SimulatedVehicle::Impl::djiPositionSetpointCb(const sensor_msgs::Joy::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  rec_dji_position_setpoints.push_back(stamp(*msg));
  const auto& a = msg->axes;
  // ENU: [east offset, north offset, height, yaw from east].
  if (flavour == Flavour::Dji && a.size() >= 4 && finite_all({ a[0], a[1], a[2], a[3] }))
  {
    setpoint = SetpointKind::Position;
    setpoint_pos = Ned{ pos.north + a[1], pos.east + a[0], -double(a[2]) };
    setpoint_yaw = wrap_pi(kHalfPi - a[3]);
    setpoint_yaw_valid = true;
  }
  changed_locked();
}

void SimulatedVehicle::Impl::djiVelocitySetpointCb(const sensor_msgs::Joy::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  rec_dji_velocity_setpoints.push_back(stamp(*msg));
  const auto& a = msg->axes;
  // ENU: [east speed, north speed, up speed, yaw rate counter-clockwise].
  if (flavour == Flavour::Dji && a.size() >= 4 && finite_all({ a[0], a[1], a[2], a[3] }))
  {
    setpoint = SetpointKind::Velocity;
    setpoint_alt_hold = false;
    setpoint_vel = Ned{ a[1], a[0], -double(a[2]) };
    setpoint_yaw_rate = -a[3];
  }
  changed_locked();
}

void SimulatedVehicle::Impl::telemetryCb(const ros::TimerEvent&)
{
  std::lock_guard<std::mutex> lock(m);
  const ros::Time now = ros::Time::now();
  double dt = last_tick.isZero() ? 0.0 : (now - last_tick).toSec();
  last_tick = now;
  dt = std::max(0.0, std::min(dt, 1.0));
  step_locked(dt);
  publish_telemetry_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::stateCb(const ros::TimerEvent&)
{
  std::lock_guard<std::mutex> lock(m);
  publish_state_locked();
  publish_ext_state_locked();
}

// ============================================================================
// helpers

double SimulatedVehicle::Impl::takeoff_height_locked() const
{
  if (flavour == Flavour::Px4)
  {
    auto p = params.find("MIS_TAKEOFF_ALT");
    if (p != params.end() && p->second.value > 0.0)
      return p->second.value;
  }
  return config.default_takeoff_height_m;
}

void SimulatedVehicle::Impl::step_locked(double dt)
{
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
    fly_to(Ned{ pos.north, pos.east, ground }, 0.0);
    // Touch-down (landed and disarmed together) as soon as it counts as landed.
    if (pos.down >= ground - kLandedBand_m)
      touched_down = true;
  };

  if (dt > 0.0)
  {
    if (!armed)
    {
      if (pos.down < ground)
        fly_to(Ned{ pos.north, pos.east, ground }, 0.0);  // unpowered: comes down
    }
    else
    {
      ModeBehaviour behaviour = mode_behaviour(mode);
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
      // A take-off climbs first, in the take-off mode or the API mode, and
      // drops the setpoints that came before it reached its height.
      const bool climbing_for_takeoff =
          takeoff_pending && (behaviour == ModeBehaviour::TakeOff || behaviour == ModeBehaviour::Api);
      if (climbing_for_takeoff)
      {
        const Ned target{ pos.north, pos.east, takeoff_z };
        fly_to(target, residual);
        if (std::fabs(pos.down - takeoff_z) <= residual + 1e-6)
        {
          takeoff_pending = false;
          clear_setpoint_locked();
          if (mode == "AUTO.TAKEOFF")
            change_mode_locked("AUTO.LOITER");
          else if (flavour == Flavour::Dji)
            change_mode_locked(kDjiHover);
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
              const Ned v = bound_velocity(setpoint_vel, vmax_h, vmax_v);
              pos.north += v.north * dt;
              pos.east += v.east * dt;
              if (setpoint_alt_hold)
                pos.down = step_toward(Ned{ 0, 0, pos.down }, Ned{ 0, 0, setpoint_alt_z }, vmax_h, vmax_v, dt,
                                       residual)
                               .down;
              else
                pos.down += v.down * dt;
              yaw_by_rate = true;
              yaw_rate_cmd = std::max(-config.max_yaw_rate_radps,
                                      std::min(config.max_yaw_rate_radps, setpoint_yaw_rate));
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
            if (std::hypot(home_local.north - pos.north, home_local.east - pos.east) > residual)
              fly_to(Ned{ home_local.north, home_local.east, pos.down }, residual);
            else
              descend_to_ground();
            break;
          }
          case ModeBehaviour::TakeOff:
          case ModeBehaviour::Hold:
            if (reposition_pending)
              fly_to(reposition_target, residual);
            break;
        }
      }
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

  if (pos.down > ground)
    pos.down = ground;

  if (dt > 0.0)
  {
    vel = Ned{ (pos.north - before.north) / dt, (pos.east - before.east) / dt, (pos.down - before.down) / dt };
    yaw_rate = wrap_pi(yaw - yaw_before) / dt;
  }

  if (touched_down)
  {
    touchdown_locked();
  }
  else
  {
    const bool now_landed = pos.down >= ground - kLandedBand_m && vel.down >= 0.0;
    if (now_landed != landed)
    {
      landed = now_landed;
      publish_state_locked();
      publish_ext_state_locked();
      publish_dji_status_locked();
    }
  }
}

void SimulatedVehicle::Impl::touchdown_locked()
{
  pos.down = config.ground_z_m;
  vel = Ned{};
  landed = true;
  clear_setpoint_locked();
  takeoff_pending = false;
  if (flavour == Flavour::Dji)
    mode = kDjiHover;
  set_armed_locked(false);  // disarms on the ground after a landing
  publish_state_locked();
  publish_ext_state_locked();
  publish_dji_status_locked();
}

void SimulatedVehicle::Impl::change_mode_locked(const std::string& new_mode)
{
  if (mode == new_mode)
    return;
  mode = new_mode;
  reposition_pending = false;
  const ModeBehaviour b = mode_behaviour(mode);
  if (b == ModeBehaviour::Land || b == ModeBehaviour::Return)
    clear_setpoint_locked();
  publish_state_locked();
  publish_dji_status_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::schedule_mode_locked(const std::string& new_mode)
{
  if (mode_switch_delay_s <= 0.0 || !nh)
  {
    change_mode_locked(new_mode);
    return;
  }
  // Forget the timers that have fired.
  mode_timers.erase(std::remove_if(mode_timers.begin(), mode_timers.end(),
                                   [](ros::Timer& t) { return !t.hasPending(); }),
                    mode_timers.end());
  mode_timers.push_back(nh->createTimer(
      ros::Duration(mode_switch_delay_s),
      [this, new_mode](const ros::TimerEvent&) {
        std::lock_guard<std::mutex> lock(m);
        change_mode_locked(new_mode);
      },
      true));
}

void SimulatedVehicle::Impl::set_armed_locked(bool value)
{
  if (armed == value)
    return;
  armed = value;
  if (!armed)
  {
    clear_setpoint_locked();
    takeoff_pending = false;
  }
  publish_state_locked();
  publish_dji_status_locked();
  changed_locked();
}

void SimulatedVehicle::Impl::clear_setpoint_locked()
{
  setpoint = SetpointKind::None;
  reposition_pending = false;
}

void SimulatedVehicle::Impl::changed_locked()
{
  ++generation;
  changed.notify_all();
}

uint8_t SimulatedVehicle::Impl::sys_status_locked() const
{
  if (sys_status_override >= 0)
    return static_cast<uint8_t>(sys_status_override);
  return (armed && !landed) ? kMavStateActive : kMavStateStandby;
}

uint8_t SimulatedVehicle::Impl::dji_status_locked() const
{
  if (dji_status_override >= 0)
    return static_cast<uint8_t>(dji_status_override);
  return dji_flight_status(dji_version == kDjiLegacyFirmware, armed, landed, mode == kDjiTakeOff && armed,
                           mode == kDjiLand && armed);
}

void SimulatedVehicle::Impl::publish_state_locked()
{
  if (flavour == Flavour::Dji || !state_pub || !running_locked(Stream::State))
    return;
  mavros_msgs::State s;
  s.header.stamp = ros::Time::now();
  s.connected = connected;
  s.armed = armed;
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
  const Ned local = geo_to_local(origin, home);
  h.position.x = local.north;
  h.position.y = local.east;
  h.position.z = local.down;
  h.orientation.w = 1.0;
  home_pub.publish(h);
}

void SimulatedVehicle::Impl::publish_dji_status_locked()
{
  if (flavour != Flavour::Dji || !dji_status_pub)
    return;
  const uint8_t status = dji_status_locked();
  if (int(status) == last_dji_status)
    return;
  last_dji_status = status;
  if (!running_locked(Stream::DjiFlightStatus))
    return;
  std_msgs::UInt8 msg;
  msg.data = status;
  dji_status_pub.publish(msg);
}

void SimulatedVehicle::Impl::publish_telemetry_locked()
{
  const ros::Time now = ros::Time::now();

  geometry_msgs::TwistStamped lpos;
  lpos.header.stamp = now;
  lpos.header.frame_id = "map";
  lpos.twist.linear.x = pos.north;
  lpos.twist.linear.y = pos.east;
  lpos.twist.linear.z = pos.down;
  lpos.twist.angular.x = vel.north;
  lpos.twist.angular.y = vel.east;
  lpos.twist.angular.z = vel.down;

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
  fix.altitude = geo.altitude_m;
  fix.position_covariance_type = sensor_msgs::NavSatFix::COVARIANCE_TYPE_UNKNOWN;

  if (flavour != Flavour::Dji)
  {
    if (running_locked(Stream::LocalPosition))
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
      rel.data = -pos.down;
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

// ============================================================================
// public API

SimulatedVehicle::SimulatedVehicle(const Config& config, const ros::NodeHandle& parent)
  : impl_(new Impl(config, parent))
{
}

SimulatedVehicle::~SimulatedVehicle()
{
  impl_->stop();
}

void SimulatedVehicle::start()
{
  {
    std::lock_guard<std::mutex> lock(impl_->servers_mutex);
    if (impl_->started)
      return;
  }
  impl_->start();
}

void SimulatedVehicle::stop()
{
  impl_->stop();
}

const Config& SimulatedVehicle::config() const
{
  return impl_->config;
}

void SimulatedVehicle::set_service_answer(const std::string& service, Answer answer)
{
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->answers[service] = answer;
    impl_->changed_locked();
  }
  impl_->set_advertised(service, answer != Answer::Absent);
}

void SimulatedVehicle::set_service_delay(const std::string& service, double delay_s)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->delays[service] = delay_s;
}

void SimulatedVehicle::unadvertise_service(const std::string& service)
{
  set_service_answer(service, Answer::Absent);
}

void SimulatedVehicle::advertise_service(const std::string& service)
{
  set_service_answer(service, Answer::Accept);
}

void SimulatedVehicle::stop_stream(Stream stream)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->stopped_streams.insert(stream);
  impl_->changed_locked();
}

void SimulatedVehicle::start_stream(Stream stream)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->stopped_streams.erase(stream);
  impl_->changed_locked();
}

bool SimulatedVehicle::stream_running(Stream stream) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->running_locked(stream);
}

void SimulatedVehicle::set_armed(bool armed)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->set_armed_locked(armed);
}

void SimulatedVehicle::set_mode(const std::string& mode)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->change_mode_locked(mode);
}

void SimulatedVehicle::set_mode_switch_delay(double delay_s)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->mode_switch_delay_s = delay_s;
}

void SimulatedVehicle::set_landed(bool landed)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  Impl& s = *impl_;
  if (landed)
  {
    s.pos.down = s.config.ground_z_m;
    s.vel = Ned{};
  }
  else if (s.pos.down >= s.config.ground_z_m - kLandedBand_m)
  {
    s.pos.down = s.config.ground_z_m - 1.0;  // lift it clear of the ground
  }
  if (s.landed != landed)
  {
    s.landed = landed;
    s.publish_state_locked();
    s.publish_ext_state_locked();
    s.publish_dji_status_locked();
  }
  s.changed_locked();
}

void SimulatedVehicle::set_position(double x_m, double y_m, double z_m)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  Impl& s = *impl_;
  s.pos = Ned{ x_m, y_m, std::min(z_m, s.config.ground_z_m) };
  s.vel = Ned{};
  s.clear_setpoint_locked();
  s.takeoff_pending = false;
  const bool now_landed = s.pos.down >= s.config.ground_z_m - kLandedBand_m;
  if (now_landed != s.landed)
  {
    s.landed = now_landed;
    s.publish_state_locked();
    s.publish_ext_state_locked();
    s.publish_dji_status_locked();
  }
  s.changed_locked();
}

void SimulatedVehicle::set_yaw(double yaw_rad)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->yaw = wrap_pi(yaw_rad);
  impl_->yaw_target_valid = false;
  impl_->changed_locked();
}

void SimulatedVehicle::set_connected(bool connected)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->connected = connected;
  impl_->publish_state_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_mav_autopilot(uint8_t mav_autopilot)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->mav_autopilot = mav_autopilot;
  impl_->publish_state_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_mav_type(uint8_t mav_type)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->mav_type = mav_type;
  impl_->publish_state_locked();
  impl_->publish_ext_state_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_sys_status(uint8_t mav_sys_status)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->sys_status_override = mav_sys_status;
  impl_->publish_state_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::clear_sys_status_override()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->sys_status_override = -1;
  impl_->publish_state_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_rc_channels(const std::vector<uint16_t>& channels, uint8_t rssi)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->rc_channels = channels;
  impl_->rssi = rssi;
  if (impl_->rc_pub && impl_->running_locked(Stream::RcIn) && !channels.empty())
  {
    mavros_msgs::RCIn rc;
    rc.header.stamp = ros::Time::now();
    rc.rssi = rssi;
    rc.channels = channels;
    impl_->rc_pub.publish(rc);
  }
  impl_->changed_locked();
}

void SimulatedVehicle::set_fix_status(int8_t status)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->fix_status = status;
  impl_->changed_locked();
}

void SimulatedVehicle::set_telemetry_rate(double rate_hz)
{
  if (!(rate_hz > 0.0))
    return;
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->telemetry_rate_hz = rate_hz;
  if (impl_->telemetry_timer)
    impl_->telemetry_timer.setPeriod(ros::Duration(1.0 / rate_hz));
}

void SimulatedVehicle::send_boot_complete(bool value)
{
  if (value && impl_->boot_pub)
    impl_->write_param_cache();
  std::lock_guard<std::mutex> lock(impl_->m);
  if (!impl_->boot_pub)
    return;
  std_msgs::Bool boot;
  boot.data = value;
  impl_->boot_pub.publish(boot);
}

void SimulatedVehicle::publish_waypoint_achieved(uint8_t seq)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  std_msgs::UInt8 msg;
  msg.data = seq;
  if (impl_->wp_achieved_pub)
    impl_->wp_achieved_pub.publish(msg);
}

void SimulatedVehicle::publish_mission_waypoints()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  if (!impl_->waypoints_pub)
    return;
  mavros_msgs::WaypointList list;
  list.waypoints = impl_->mission;
  impl_->waypoints_pub.publish(list);
}

void SimulatedVehicle::publish_home_position()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->publish_home_locked();
}

void SimulatedVehicle::set_home(double latitude_deg, double longitude_deg, double altitude_m)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->home.latitude_deg = latitude_deg;
  impl_->home.longitude_deg = longitude_deg;
  impl_->home.altitude_m = altitude_m;
  impl_->publish_home_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_param(const std::string& id, double value, bool is_integer)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->params[id] = Impl::Param{ is_integer ? std::round(value) : value, is_integer };
  impl_->changed_locked();
}

bool SimulatedVehicle::get_param(const std::string& id, double& value) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  auto p = impl_->params.find(id);
  if (p == impl_->params.end())
    return false;
  value = p->second.value;
  return true;
}

void SimulatedVehicle::erase_param(const std::string& id)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->params.erase(id);
  impl_->changed_locked();
}

std::map<std::string, double> SimulatedVehicle::params() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  std::map<std::string, double> out;
  for (const auto& p : impl_->params)
    out[p.first] = p.second.value;
  return out;
}

std::string SimulatedVehicle::param_cache_ns() const
{
  return impl_->resolve_cache_ns();
}

void SimulatedVehicle::set_mission(const std::vector<mavros_msgs::Waypoint>& waypoints)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->mission = waypoints;
  impl_->changed_locked();
}

std::vector<mavros_msgs::Waypoint> SimulatedVehicle::mission() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->mission;
}

void SimulatedVehicle::set_fence(const std::vector<double>& lat, const std::vector<double>& lng)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->fence_lat = lat;
  impl_->fence_lng = lng;
  impl_->changed_locked();
}

std::vector<double> SimulatedVehicle::fence_lat() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->fence_lat;
}

std::vector<double> SimulatedVehicle::fence_lng() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->fence_lng;
}

void SimulatedVehicle::set_file(const std::string& path, const std::string& content)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->files[path] = std::vector<uint8_t>(content.begin(), content.end());
  impl_->changed_locked();
}

bool SimulatedVehicle::file(const std::string& path, std::string& content) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  auto f = impl_->files.find(path);
  if (f == impl_->files.end())
    return false;
  content.assign(f->second.begin(), f->second.end());
  return true;
}

bool SimulatedVehicle::file_open(const std::string& path) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->open_files.count(path) > 0;
}

void SimulatedVehicle::set_dji_version(uint32_t version)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->dji_version = version;
  impl_->publish_dji_status_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_dji_flight_status(uint8_t status)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->dji_status_override = status;
  impl_->publish_dji_status_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::clear_dji_flight_status_override()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->dji_status_override = -1;
  impl_->publish_dji_status_locked();
  impl_->changed_locked();
}

void SimulatedVehicle::set_dji_sdk_info(uint8_t info)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->sdk_info = info;
  if (impl_->dji_sdk_info_pub && impl_->running_locked(Stream::DjiSdkInfo))
  {
    std_msgs::UInt8 msg;
    msg.data = info;
    impl_->dji_sdk_info_pub.publish(msg);
  }
  impl_->changed_locked();
}

void SimulatedVehicle::set_dji_gps_health(uint8_t health)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->gps_health = health;
  impl_->changed_locked();
}

void SimulatedVehicle::set_dji_rc_axes(const std::vector<float>& axes)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->dji_rc_axes = axes;
  impl_->changed_locked();
}

void SimulatedVehicle::set_dji_task(const dji_sdk::MissionWaypointTask& task)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->dji_task = task;
  impl_->changed_locked();
}

dji_sdk::MissionWaypointTask SimulatedVehicle::dji_task() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->dji_task;
}

bool SimulatedVehicle::dji_mission_running() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->dji_mission_running;
}

void SimulatedVehicle::publish_dji_waypoint_achieved(uint8_t seq)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  std_msgs::UInt8 msg;
  msg.data = seq;
  if (impl_->dji_wp_achieved_pub)
    impl_->dji_wp_achieved_pub.publish(msg);
}

VehicleSnapshot SimulatedVehicle::snapshot() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  const Impl& s = *impl_;
  VehicleSnapshot out;
  out.connected = s.connected;
  out.armed = s.armed;
  out.guided = mode_behaviour(s.mode) == ModeBehaviour::Api;
  out.landed = s.landed;
  out.mode = s.mode;
  out.mav_type = s.mav_type;
  out.mav_autopilot = s.mav_autopilot;
  out.mav_sys_status = s.sys_status_locked();
  out.x_m = s.pos.north;
  out.y_m = s.pos.east;
  out.z_m = s.pos.down;
  out.vx_mps = s.vel.north;
  out.vy_mps = s.vel.east;
  out.vz_mps = s.vel.down;
  out.roll_rad = s.roll;
  out.pitch_rad = s.pitch;
  out.yaw_rad = s.yaw;
  out.yaw_rate_radps = s.yaw_rate;
  const Geo geo = local_to_geo(s.origin, s.pos);
  out.latitude_deg = geo.latitude_deg;
  out.longitude_deg = geo.longitude_deg;
  out.altitude_m = geo.altitude_m;
  out.home_latitude_deg = s.home.latitude_deg;
  out.home_longitude_deg = s.home.longitude_deg;
  out.home_altitude_m = s.home.altitude_m;
  out.dji_flight_status = s.dji_status_locked();
  out.dji_sdk_info = s.sdk_info;
  return out;
}

bool SimulatedVehicle::armed() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->armed;
}

bool SimulatedVehicle::landed() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->landed;
}

std::string SimulatedVehicle::mode() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->mode;
}

Ned SimulatedVehicle::position() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->pos;
}

double SimulatedVehicle::yaw() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->yaw;
}

std::vector<ServiceCall> SimulatedVehicle::service_calls() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->calls;
}

size_t SimulatedVehicle::request_count(const std::string& service) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return std::count_if(impl_->calls.begin(), impl_->calls.end(),
                       [&service](const ServiceCall& c) { return c.service == service; });
}

#define VEHICLE_SIM_RECORD_GETTER(type, name, member)                                                                  \
  std::vector<Received<type>> SimulatedVehicle::name() const                                                           \
  {                                                                                                                    \
    std::lock_guard<std::mutex> lock(impl_->m);                                                                        \
    return impl_->member;                                                                                              \
  }

VEHICLE_SIM_RECORD_GETTER(mavros_msgs::CommandLong::Request, commands, rec_commands)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::CommandInt::Request, command_ints, rec_command_ints)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::SetMode::Request, set_mode_requests, rec_set_modes)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::WaypointPush::Request, mission_push_requests, rec_mission_pushes)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::WaypointSetCurrent::Request, mission_set_current_requests,
                          rec_mission_set_currents)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::FileOpen::Request, ftp_open_requests, rec_ftp_opens)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::FileClose::Request, ftp_close_requests, rec_ftp_closes)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::FileTruncate::Request, ftp_truncate_requests, rec_ftp_truncates)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::FileWrite::Request, ftp_write_requests, rec_ftp_writes)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::GeofencePush::Request, geofence_push_requests, rec_geofence_pushes)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::ParamGet::Request, param_get_requests, rec_param_gets)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::ParamSet::Request, param_set_requests, rec_param_sets)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::ParamPull::Request, param_pull_requests, rec_param_pulls)
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::AutopilotAppControl::Request, app_control_requests, rec_app_controls)
VEHICLE_SIM_RECORD_GETTER(dji_sdk::SDKControlAuthority::Request, dji_control_requests, rec_dji_controls)
VEHICLE_SIM_RECORD_GETTER(dji_sdk::DroneTaskControl::Request, dji_task_requests, rec_dji_tasks)
VEHICLE_SIM_RECORD_GETTER(dji_sdk::MissionWpAction::Request, dji_mission_action_requests, rec_dji_actions)
VEHICLE_SIM_RECORD_GETTER(dji_sdk::MissionWpUpload::Request, dji_mission_upload_requests, rec_dji_uploads)
VEHICLE_SIM_RECORD_GETTER(geometry_msgs::PoseStamped, position_setpoints, rec_position_setpoints)
VEHICLE_SIM_RECORD_GETTER(geometry_msgs::TwistStamped, velocity_setpoints, rec_velocity_setpoints)
VEHICLE_SIM_RECORD_GETTER(sensor_msgs::Joy, dji_position_setpoints, rec_dji_position_setpoints)
VEHICLE_SIM_RECORD_GETTER(sensor_msgs::Joy, dji_velocity_setpoints, rec_dji_velocity_setpoints)

#undef VEHICLE_SIM_RECORD_GETTER

std::vector<Received<mavros_msgs::CommandLong::Request>> SimulatedVehicle::commands(uint16_t command) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  std::vector<Received<mavros_msgs::CommandLong::Request>> out;
  for (const auto& c : impl_->rec_commands)
    if (c.msg.command == command)
      out.push_back(c);
  return out;
}

void SimulatedVehicle::clear_records()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  Impl& s = *impl_;
  s.calls.clear();
  s.rec_commands.clear();
  s.rec_command_ints.clear();
  s.rec_set_modes.clear();
  s.rec_mission_pushes.clear();
  s.rec_mission_set_currents.clear();
  s.rec_ftp_opens.clear();
  s.rec_ftp_closes.clear();
  s.rec_ftp_truncates.clear();
  s.rec_ftp_writes.clear();
  s.rec_geofence_pushes.clear();
  s.rec_param_gets.clear();
  s.rec_param_sets.clear();
  s.rec_param_pulls.clear();
  s.rec_app_controls.clear();
  s.rec_dji_controls.clear();
  s.rec_dji_tasks.clear();
  s.rec_dji_actions.clear();
  s.rec_dji_uploads.clear();
  s.rec_position_setpoints.clear();
  s.rec_velocity_setpoints.clear();
  s.rec_dji_position_setpoints.clear();
  s.rec_dji_velocity_setpoints.clear();
  s.changed_locked();
}

bool SimulatedVehicle::wait_for(const std::function<bool()>& predicate, double timeout_s) const
{
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_s));
  while (true)
  {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(impl_->m);
      seen = impl_->generation;
    }
    if (predicate())
      return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // Wake on the next change, and at least every 50 ms for predicates that
    // depend on something outside the vehicle.
    const std::chrono::steady_clock::time_point until =
        std::min<std::chrono::steady_clock::time_point>(deadline, now + std::chrono::milliseconds(50));
    std::unique_lock<std::mutex> lock(impl_->m);
    impl_->changed.wait_until(lock, until, [this, seen] { return impl_->generation != seen; });
  }
}

bool SimulatedVehicle::wait_for_commands(uint16_t command, size_t count, double timeout_s) const
{
  return wait_for([this, command, count] { return commands(command).size() >= count; }, timeout_s);
}

bool SimulatedVehicle::wait_for_requests(const std::string& service, size_t count, double timeout_s) const
{
  return wait_for([this, &service, count] { return request_count(service) >= count; }, timeout_s);
}

bool SimulatedVehicle::wait_for_mode(const std::string& mode, double timeout_s) const
{
  return wait_for([this, &mode] { return this->mode() == mode; }, timeout_s);
}

bool SimulatedVehicle::wait_for_armed(bool armed, double timeout_s) const
{
  return wait_for([this, armed] { return this->armed() == armed; }, timeout_s);
}

bool SimulatedVehicle::wait_for_landed(bool landed, double timeout_s) const
{
  return wait_for([this, landed] { return this->landed() == landed; }, timeout_s);
}

bool SimulatedVehicle::wait_for_position_near(double x_m, double y_m, double z_m, double tolerance_m,
                                              double timeout_s) const
{
  return wait_for(
      [this, x_m, y_m, z_m, tolerance_m] {
        const Ned p = position();
        const double dx = p.north - x_m, dy = p.east - y_m, dz = p.down - z_m;
        return std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance_m;
      },
      timeout_s);
}

bool SimulatedVehicle::wait_for_position_setpoints(size_t count, double timeout_s) const
{
  return wait_for([this, count] { return position_setpoints().size() >= count; }, timeout_s);
}

bool SimulatedVehicle::wait_for_velocity_setpoints(size_t count, double timeout_s) const
{
  return wait_for([this, count] { return velocity_setpoints().size() >= count; }, timeout_s);
}

}  // namespace vehicle_sim
