// Simulated vehicle: stands in for the autopilot bridge ("mavros/...") or
// DJI's node ("dji_sdk/...") in tests and demos. It runs on its own callback
// queue and spinner, so a test can host it in the same process as the node
// under test, drive it through the control API and assert on what it received.
#ifndef VEHICLE_SIM_SIMULATED_VEHICLE_H
#define VEHICLE_SIM_SIMULATED_VEHICLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <ros/ros.h>

#include <dji_sdk/DroneTaskControl.h>
#include <dji_sdk/MissionWaypointTask.h>
#include <dji_sdk/MissionWpAction.h>
#include <dji_sdk/MissionWpGetInfo.h>
#include <dji_sdk/MissionWpUpload.h>
#include <dji_sdk/QueryDroneVersion.h>
#include <dji_sdk/SDKControlAuthority.h>
#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/AutopilotAppControl.h>
#include <mavros_msgs/CommandInt.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/FileClose.h>
#include <mavros_msgs/FileOpen.h>
#include <mavros_msgs/FileTruncate.h>
#include <mavros_msgs/FileWrite.h>
#include <mavros_msgs/GeofencePull.h>
#include <mavros_msgs/GeofencePush.h>
#include <mavros_msgs/ParamGet.h>
#include <mavros_msgs/ParamPull.h>
#include <mavros_msgs/ParamPush.h>
#include <mavros_msgs/ParamSet.h>
#include <mavros_msgs/PositionTarget.h>
#include <mavros_msgs/SetMode.h>
#include <mavros_msgs/Waypoint.h>
#include <mavros_msgs/WaypointClear.h>
#include <mavros_msgs/WaypointPull.h>
#include <mavros_msgs/WaypointPush.h>
#include <mavros_msgs/WaypointSetCurrent.h>
#include <sensor_msgs/Joy.h>

#include "vehicle_sim/kinematics.h"

namespace vehicle_sim
{

// Firmware 3.1.10.0, the DJI version whose flight status is coded the older way.
const uint32_t kDjiLegacyFirmware = 0x03010A00;

// Telemetry streams that can be stopped and restarted one by one.
enum class Stream
{
  State,           // "mavros/state" (its heartbeats)
  LocalPosition,   // "mavros/local_position/local"
  ImuEuler,        // "mavros/imu/data_euler"
  Imu,             // "mavros/imu/data"
  GlobalPosition,  // "mavros/global_position/global"
  RawFix,          // "mavros/global_position/raw/fix"
  RelAlt,          // "mavros/global_position/rel_alt"
  ExtendedState,   // "mavros/extended_state" (its heartbeats)
  RcIn,            // "mavros/rc/in" (only sent while RC channels are set)
  DjiLocalPosition,
  DjiAttitudeEuler,
  DjiAttitudeQuat,
  DjiFlightStatus,
  DjiSdkInfo,
  DjiGpsHealth,
  DjiGpsPosition,
  DjiBattery,
  DjiRc
};

struct Config
{
  Flavour flavour = Flavour::Px4;
  uint8_t mav_type = 2;  // 2 quadrotor, 1 fixed wing

  // Start pose in the local NED frame. The ground lies at z = ground_z_m; a
  // start z above the ground (smaller) starts the vehicle in the air, armed.
  // Ground and start at z = -1 (1 m above the local origin) put home 1 m
  // above the origin once the vehicle arms there.
  double start_x_m = 0.0;
  double start_y_m = 0.0;
  double start_z_m = 0.0;
  double start_yaw_rad = 0.0;
  double ground_z_m = 0.0;

  // Local origin and initial home position (degrees, metres above sea level).
  // The MAVROS flavours move home to where the vehicle arms, as PX4 and
  // ArduPilot do, unless a set-home command (or set_home()) placed it.
  double home_latitude_deg = 47.397742;
  double home_longitude_deg = 8.545594;
  double home_altitude_m = 488.0;

  double max_speed_mps = 5.0;           // horizontal
  double max_vertical_speed_mps = 2.0;  // climb and descent
  double max_yaw_rate_radps = 1.5;
  double stop_short_m = 0.0025;  // residual left before every position target

  // All streams but "mavros/state" and "mavros/extended_state", which go out
  // only with the autopilot's heartbeat, once a second, as a real bridge's do.
  double telemetry_rate_hz = 20.0;
  // "mavros/local_position/local" alone at this rate, as over a radio link
  // that streams the local position at 1-2 Hz (PX4 sends LOCAL_POSITION_NED
  // at 1 Hz on such links); each report is the vehicle as it is then. The
  // vehicle still moves, and the other streams still go out, at
  // telemetry_rate_hz. 0 (or a rate at least as high): every round.
  double local_position_rate_hz = 0.0;
  // set_mode: answered at once; the autopilot switches this long after the
  // request arrived, and never before the requests that came earlier.
  double mode_switch_delay_s = 0.1;
  bool publish_boot_complete = true;  // latched "mavros/param/boot_complete" true at start

  // Sensor errors, off by default so that every report is exact.
  // Gaussian noise on each axis of the reported local position (sigma in
  // metres) and of its velocity (the same number in m/s, as an estimator
  // fusing such positions gives), and on the barometric altitude below;
  // drawn afresh for every report, reproducibly from `noise_seed`. The
  // vehicle itself (its kinematics and snapshot()) stays exact.
  double position_noise_m = 0.0;
  uint32_t noise_seed = 1;
  // Offset of the barometric altitude from the local height (m): the global
  // fix's altitude is the local origin's altitude - z + this (plus the noise),
  // and "mavros/global_position/rel_alt" that same estimate less home's
  // altitude (one estimate, as on a real bridge). PX4 flies a take-off's
  // altitude (`param7`, above sea level) in that frame; ArduPilot's take-off
  // climbs until its height above home (local, without the offset) reaches
  // `param7`, so a take-off sent as h + rel_alt ends off h by the offset (an
  // offset of -0.3 m: 0.3 m below it). Set-points are flown in the local
  // frame on both: the offset never moves them.
  double baro_offset_m = 0.0;

  // Take-off height above the ground when the command gives none (PX4 uses
  // its MIS_TAKEOFF_ALT parameter when it holds one); DJI's automatic take-off.
  double default_takeoff_height_m = 2.5;
  double dji_takeoff_height_m = 1.2;

  uint32_t dji_version = 0x03020A00;  // answered by "dji_sdk/query_drone_version"
  std::string dji_hardware = "M100";
  // "dji_sdk/query_drone_version" takes every call (it is recorded) and never
  // answers it; the call fails once the vehicle stops.
  bool dji_version_unanswered = false;

  // Where a parameter pull leaves the autopilot parameters. Empty: "/" + the
  // value of "/global_namespace" + "/parameters/autopilot" when that
  // parameter is set and not empty, else "parameters/autopilot" resolved in
  // the vehicle's namespace.
  std::string param_cache_ns;

  // Services (relative names, e.g. "mavros/param/pull") not advertised at start.
  std::set<std::string> absent_services;
  // Telemetry streams silent from the start (a bridge that does not relay
  // them); start_stream() starts one.
  std::set<Stream> stopped_streams;

  int spinner_threads = 4;
};

// How a service answers; set per service name.
enum class Answer
{
  Accept,  // normal behaviour (default)
  Refuse,  // answered, with success / result false (no change to the vehicle)
  Fail,    // the handler returns false: the caller's call() fails
  Absent   // not advertised: the caller's call() fails at once
};

// A received request or message with its arrival times.
template <typename T>
struct Received
{
  T msg;
  ros::Time ros_time;
  ros::WallTime wall_time;
};

// One entry of the ordered log of all service calls. `detail` is a short
// summary: the command number of "mavros/cmd/command" and
// "mavros/cmd/command_int", the custom mode of "mavros/set_mode", the param id
// of "mavros/param/get|set", the file path of "mavros/ftp/...", "app_name
// arguments" of "mavros/autopilot_app_control", the task / action / control
// byte of the DJI services; empty otherwise.
struct ServiceCall
{
  std::string service;
  std::string detail;
  ros::Time ros_time;
  ros::WallTime wall_time;
};

// A copy of the vehicle's state.
struct VehicleSnapshot
{
  bool connected = true;
  bool armed = false;
  bool guided = false;
  bool landed = true;
  std::string mode;
  uint8_t mav_type = 2;
  uint8_t mav_autopilot = 12;
  uint8_t mav_sys_status = 3;
  double x_m = 0.0, y_m = 0.0, z_m = 0.0;           // local NED
  double vx_mps = 0.0, vy_mps = 0.0, vz_mps = 0.0;  // local NED
  double roll_rad = 0.0, pitch_rad = 0.0, yaw_rad = 0.0, yaw_rate_radps = 0.0;
  double latitude_deg = 0.0, longitude_deg = 0.0, altitude_m = 0.0;
  double home_latitude_deg = 0.0, home_longitude_deg = 0.0, home_altitude_m = 0.0;
  uint8_t dji_flight_status = 0;
  uint8_t dji_sdk_info = 0;
};

class SimulatedVehicle
{
 public:
  // The vehicle's node handle lives in the namespace of `parent` (default: the
  // process's namespace) on the vehicle's own callback queue.
  explicit SimulatedVehicle(const Config& config = Config(), const ros::NodeHandle& parent = ros::NodeHandle());
  ~SimulatedVehicle();
  SimulatedVehicle(const SimulatedVehicle&) = delete;
  SimulatedVehicle& operator=(const SimulatedVehicle&) = delete;

  // Advertises, subscribes, starts the timers and the vehicle's own spinner.
  void start();
  // Stops everything (also done by the destructor).
  void stop();
  const Config& config() const;

  // ---- faults -------------------------------------------------------------
  // Per service (relative name, e.g. "mavros/cmd/command"). Absent
  // unadvertises it at run time; any other answer advertises it again.
  void set_service_answer(const std::string& service, Answer answer);
  // Answers `delay_s` seconds of ROS time late (0 = at once). The request is
  // recorded on arrival, before the delay.
  void set_service_delay(const std::string& service, double delay_s);
  // The next `count` calls of the service fail as with Answer::Fail, then it
  // answers as scripted before: a call lost on a busy graph.
  void fail_next_calls(const std::string& service, int count);
  void unadvertise_service(const std::string& service);  // = Answer::Absent
  void advertise_service(const std::string& service);    // = Answer::Accept
  void stop_stream(Stream stream);
  void start_stream(Stream stream);
  bool stream_running(Stream stream) const;

  // ---- control ------------------------------------------------------------
  void set_armed(bool armed);
  void set_mode(const std::string& mode);  // at once, whatever the name
  void set_mode_switch_delay(double delay_s);
  void set_landed(bool landed);  // also moves z to the ground when true
  void set_position(double x_m, double y_m, double z_m);
  void set_yaw(double yaw_rad);
  void set_connected(bool connected);
  void set_mav_autopilot(uint8_t mav_autopilot);  // the `mav_autopilot` reported
  void set_mav_type(uint8_t mav_type);
  void set_sys_status(uint8_t mav_sys_status);  // fixed from now on
  void clear_sys_status_override();             // back to 4 in the air, 3 on the ground
  void set_rc_channels(const std::vector<uint16_t>& channels, uint8_t rssi = 100);
  void set_fix_status(int8_t status);  // NavSatFix status (0 fix, -1 none)
  void set_telemetry_rate(double rate_hz);
  void set_local_position_rate(double rate_hz);  // as Config's local_position_rate_hz
  // Heartbeats lost on the link: neither "mavros/state" nor
  // "mavros/extended_state" goes out with them. The next `count` heartbeats;
  // every heartbeat while the vehicle is in `mode` ("" ends it).
  void lose_heartbeats(int count);
  void lose_heartbeats_in_mode(const std::string& mode);
  void send_boot_complete(bool value = true);
  void publish_waypoint_achieved(uint8_t seq);
  void publish_mission_waypoints();  // "mavros/mission/waypoints" from the stored mission
  void publish_home_position();
  // One round of the telemetry streams now, outside the telemetry timer and
  // without moving the vehicle (for tests that hold the simulated clock).
  void publish_telemetry();
  // Moves home (and publishes it on "mavros/home_position"), as a ground
  // station's set-home command does: arming no longer moves it.
  void set_home(double latitude_deg, double longitude_deg, double altitude_m);

  // Autopilot parameters (the live table behind "mavros/param/...").
  void set_param(const std::string& id, double value, bool is_integer = false);
  bool get_param(const std::string& id, double& value) const;
  void erase_param(const std::string& id);
  std::map<std::string, double> params() const;
  // Where pulls write and pushes read (absolute name, no trailing slash).
  std::string param_cache_ns() const;

  void set_mission(const std::vector<mavros_msgs::Waypoint>& waypoints);
  std::vector<mavros_msgs::Waypoint> mission() const;
  void set_fence(const std::vector<double>& lat, const std::vector<double>& lng);
  std::vector<double> fence_lat() const;
  std::vector<double> fence_lng() const;
  // In-memory files of "mavros/ftp/...".
  void set_file(const std::string& path, const std::string& content);
  bool file(const std::string& path, std::string& content) const;
  bool file_open(const std::string& path) const;

  // DJI
  void set_dji_version(uint32_t version);
  void set_dji_flight_status(uint8_t status);  // fixed from now on
  void clear_dji_flight_status_override();
  void set_dji_sdk_info(uint8_t info);
  void set_dji_gps_health(uint8_t health);
  void set_dji_rc_axes(const std::vector<float>& axes);
  void set_dji_task(const dji_sdk::MissionWaypointTask& task);
  dji_sdk::MissionWaypointTask dji_task() const;
  bool dji_mission_running() const;
  void publish_dji_waypoint_achieved(uint8_t seq);

  // ---- inspection ---------------------------------------------------------
  VehicleSnapshot snapshot() const;
  bool armed() const;
  bool landed() const;
  std::string mode() const;
  Ned position() const;
  double yaw() const;

  // ---- recording (copies; every list is in arrival order) -----------------
  std::vector<ServiceCall> service_calls() const;
  size_t request_count(const std::string& service) const;
  std::vector<Received<mavros_msgs::CommandLong::Request>> commands() const;
  std::vector<Received<mavros_msgs::CommandLong::Request>> commands(uint16_t command) const;
  std::vector<Received<mavros_msgs::CommandInt::Request>> command_ints() const;
  std::vector<Received<mavros_msgs::SetMode::Request>> set_mode_requests() const;
  std::vector<Received<mavros_msgs::WaypointPush::Request>> mission_push_requests() const;
  std::vector<Received<mavros_msgs::WaypointSetCurrent::Request>> mission_set_current_requests() const;
  std::vector<Received<mavros_msgs::FileOpen::Request>> ftp_open_requests() const;
  std::vector<Received<mavros_msgs::FileClose::Request>> ftp_close_requests() const;
  std::vector<Received<mavros_msgs::FileTruncate::Request>> ftp_truncate_requests() const;
  std::vector<Received<mavros_msgs::FileWrite::Request>> ftp_write_requests() const;
  std::vector<Received<mavros_msgs::GeofencePush::Request>> geofence_push_requests() const;
  std::vector<Received<mavros_msgs::ParamGet::Request>> param_get_requests() const;
  std::vector<Received<mavros_msgs::ParamSet::Request>> param_set_requests() const;
  std::vector<Received<mavros_msgs::ParamPull::Request>> param_pull_requests() const;
  std::vector<Received<mavros_msgs::AutopilotAppControl::Request>> app_control_requests() const;
  std::vector<Received<dji_sdk::SDKControlAuthority::Request>> dji_control_requests() const;
  std::vector<Received<dji_sdk::DroneTaskControl::Request>> dji_task_requests() const;
  std::vector<Received<dji_sdk::MissionWpAction::Request>> dji_mission_action_requests() const;
  std::vector<Received<dji_sdk::MissionWpUpload::Request>> dji_mission_upload_requests() const;
  // Requests without fields (mission pull / clear, geofence pull, param push,
  // DJI version query and mission info) are counted by request_count().

  std::vector<Received<geometry_msgs::PoseStamped>> position_setpoints() const;
  std::vector<Received<geometry_msgs::TwistStamped>> velocity_setpoints() const;
  std::vector<Received<mavros_msgs::PositionTarget>> raw_setpoints() const;  // "mavros/setpoint_raw/local"
  // Every mode the vehicle entered (its new name), whatever made it change.
  std::vector<Received<std::string>> mode_changes() const;
  // How often PX4 left OFFBOARD for AUTO.LOITER because the setpoints stopped.
  size_t offboard_losses() const;
  // How often the autopilot disarmed itself, left armed on the ground.
  size_t self_disarms() const;
  // How many heartbeats were lost (lose_heartbeats*).
  size_t lost_heartbeats() const;
  std::vector<Received<sensor_msgs::Joy>> dji_position_setpoints() const;
  std::vector<Received<sensor_msgs::Joy>> dji_velocity_setpoints() const;

  // Forgets every recorded request and setpoint (not the vehicle's state).
  void clear_records();

  // ---- waits (wall-clock timeouts; true when the condition holds) ----------
  // The predicate runs without the vehicle's lock held, so it may call any
  // accessor; it is re-evaluated on every recorded event and state change.
  bool wait_for(const std::function<bool()>& predicate, double timeout_s) const;
  bool wait_for_commands(uint16_t command, size_t count, double timeout_s) const;
  bool wait_for_requests(const std::string& service, size_t count, double timeout_s) const;
  bool wait_for_mode(const std::string& mode, double timeout_s) const;
  bool wait_for_armed(bool armed, double timeout_s) const;
  bool wait_for_landed(bool landed, double timeout_s) const;
  bool wait_for_position_near(double x_m, double y_m, double z_m, double tolerance_m, double timeout_s) const;
  bool wait_for_position_setpoints(size_t count, double timeout_s) const;
  bool wait_for_velocity_setpoints(size_t count, double timeout_s) const;
  // For tests that hold the simulated clock: true once ROS time has reached
  // `time` and the vehicle has done everything due by then (its telemetry,
  // heartbeat and autopilot timers have run, the requests due are carried out).
  bool wait_for_time(const ros::Time& time, double timeout_s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "px4", "apm" (also "ardupilot"), "dji"; false for anything else.
bool parse_flavour(const std::string& text, Flavour& flavour);

}  // namespace vehicle_sim

#endif  // VEHICLE_SIM_SIMULATED_VEHICLE_H
