// Simulated vehicle: lifecycle (wiring, start, stop) and the public control
// and inspection API.
#include "vehicle_sim/simulated_vehicle.h"
#include "simulated_vehicle_impl.h"

#include <chrono>

#include <std_msgs/Bool.h>
#include <std_msgs/Float64.h>
#include <std_msgs/UInt8.h>
#include <sensor_msgs/BatteryState.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/NavSatFix.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/HomePosition.h>
#include <mavros_msgs/RCIn.h>
#include <mavros_msgs/State.h>
#include <mavros_msgs/WaypointList.h>

namespace vehicle_sim
{
// Returns false and leaves flavour untouched for any spelling other than those listed.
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

// ============================================================================
// wiring

void SimulatedVehicle::Impl::set_advertised(const std::string& name, bool advertised)
{
  // Before start or after stop only the stored answer matters; start later advertises from the
  // answers map.
  std::lock_guard<std::mutex> lock(servers_mutex);
  if (!started)
    return;
  auto server = servers.find(name);
  // Withdrawing a service that is not advertised does nothing.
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
  // An already advertised service keeps its server, and a name without a registered factory cannot
  // be advertised.
  if (server == servers.end() && factory != factories.end())
    servers[name] = factory->second();
}

void SimulatedVehicle::Impl::start()
{
  nh.reset(new ros::NodeHandle(parent, ""));
  // Callbacks go to the vehicle's own queue, so they run only on the spinners started at the end
  // of this method, after all state below is set up.
  nh->setCallbackQueue(&queue);
  // Every flavour except Dji uses the mavros topic and service layout.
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
  subscribers.push_back(nh->subscribe("mavros/setpoint_raw/local", 50, &Impl::rawSetpointCb, this));
  subscribers.push_back(
      nh->subscribe("dji_sdk/flight_control_setpoint_ENUposition_yaw", 50, &Impl::djiPositionSetpointCb, this));
  subscribers.push_back(
      nh->subscribe("dji_sdk/flight_control_setpoint_ENUvelocity_yawrate", 50, &Impl::djiVelocitySetpointCb, this));

  // Services.
  if (mavros)
    add_mavros_services();
  else
    add_dji_services();

  {
    std::lock_guard<std::mutex> lock(servers_mutex);
    // Taking m while holding servers_mutex sets the lock order servers_mutex then m;
    // set_service_answer releases m before calling set_advertised to keep from inverting it.
    started = true;
    std::lock_guard<std::mutex> state_lock(m);
    for (const auto& f : factories)
    {
      auto a = answers.find(f.first);
      // Services without a configured answer are advertised too; only Absent keeps one hidden.
      if (a == answers.end() || a->second != Answer::Absent)
        servers[f.first] = f.second();
    }
  }

  // Timers follow ROS time (simulated time when /use_sim_time is set).
  {
    std::lock_guard<std::mutex> lock(m);
    const ros::Time now = ros::Time::now();
    // The deadlines are seeded one period ahead, matching the first firing of the timers created
    // below.
    telemetry_next = now + ros::Duration(1.0 / telemetry_rate_hz);
    heartbeat_next = now + ros::Duration(kHeartbeatPeriod_s);
    autopilot_next = now + ros::Duration(kAutopilotLoopPeriod_s);
  }
  // Timer periods are read here once; set_telemetry_rate changes the telemetry period later
  // through setPeriod.
  telemetry_timer = nh->createTimer(ros::Duration(1.0 / telemetry_rate_hz), &Impl::telemetryCb, this);
  if (mavros)
  {
    heartbeat_timer = nh->createTimer(ros::Duration(kHeartbeatPeriod_s), &Impl::heartbeatCb, this);
    autopilot_timer = nh->createTimer(ros::Duration(kAutopilotLoopPeriod_s), &Impl::autopilotLoopCb, this);
  }

  // The bridge reports boot complete once it has read the autopilot's
  // parameters, so they stand in the cache by then.
  if (mavros && config.publish_boot_complete)
    write_param_cache();
  {
    std::lock_guard<std::mutex> lock(m);
    stopping = false;
    note_ground_state_locked();
    if (mavros)
    {
      if (config.publish_boot_complete)
      {
        std_msgs::Bool boot;
        boot.data = true;
        boot_pub.publish(boot);
      }
      // The first heartbeat; the next ones follow every kHeartbeatPeriod_s.
      send_heartbeat_locked();
    }
    else
    {
      publish_dji_status_locked();
    }
    publish_telemetry_locked();
  }

  // At least one thread, even when the config gives zero or a negative count.
  const int threads = std::max(1, config.spinner_threads);
  spinner.reset(new ros::AsyncSpinner(threads, &queue));
  spinner->start();
  // Service calls use their own queue and spinner, so a handler blocked waiting for its turn or an
  // acknowledgement does not hold up topic and timer callbacks.
  service_spinner.reset(new ros::AsyncSpinner(threads, &service_queue));
  service_spinner->start();
}

void SimulatedVehicle::Impl::stop()
{
  {
    std::lock_guard<std::mutex> lock(servers_mutex);
    // Makes stop idempotent and a no-op before start.
    if (!started)
      return;
    started = false;
  }
  {
    // Service calls waiting for their turn or acknowledgement give up.
    std::lock_guard<std::mutex> lock(m);
    stopping = true;
    // Waiters are woken before the spinners stop, because stopping a spinner waits for its running
    // callbacks and blocked service calls would otherwise never return.
    changed.notify_all();
  }
  if (service_spinner)
    service_spinner->stop();
  if (spinner)
    spinner->stop();
  telemetry_timer.stop();
  heartbeat_timer.stop();
  autopilot_timer.stop();
  std::vector<ros::Timer> timers;
  {
    std::lock_guard<std::mutex> lock(m);
    // inbox_timers and inbox are taken out under m, and the timers are stopped after the lock is
    // released.
    timers.swap(inbox_timers);
    inbox.clear();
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
  // Dropping pending callbacks keeps messages queued before stop from being delivered after a
  // later start.
  queue.clear();
  service_queue.clear();
}

// ============================================================================
// public API

SimulatedVehicle::SimulatedVehicle(const Config& config, const ros::NodeHandle& parent)
    : impl_(new Impl(config, parent))
{}

SimulatedVehicle::~SimulatedVehicle()
{
  // Safe to reach without start, since Impl::stop returns early when not started.
  impl_->stop();
}

void SimulatedVehicle::start()
{
  {
    std::lock_guard<std::mutex> lock(impl_->servers_mutex);
    // Starting an already started vehicle does nothing.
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
    // The answer is stored under m and the advertisement updated after m is released, because
    // set_advertised takes servers_mutex and start takes servers_mutex before m.
    impl_->answers[service] = answer;
    impl_->changed_locked();
  }
  // Absent withdraws the service's server; any other answer advertises it if a factory exists.
  impl_->set_advertised(service, answer != Answer::Absent);
}

void SimulatedVehicle::set_service_delay(const std::string& service, double delay_s)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->delays[service] = delay_s;
}

void SimulatedVehicle::fail_next_calls(const std::string& service, int count)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // The count replaces any remaining count rather than adding to it.
  impl_->failures_left[service] = count;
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
  // stopped_streams is a set, so stopping a stream twice is the same as once, and one start_stream
  // resumes it.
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
    // Landing snaps the vehicle to ground level and zeroes its velocity.
    s.pos.down = s.config.ground_z_m;
    s.vel = Ned{};
  }
  else if (s.pos.down >= s.config.ground_z_m - kLandedBand_m)
  {
    // down grows toward the ground, so with ground_z_m = 0 the vehicle is put at down = -1, one
    // metre up.
    s.pos.down = s.config.ground_z_m - 1.0;  // lift it clear of the ground
  }
  s.set_landed_locked(landed);
  s.changed_locked();
}

void SimulatedVehicle::set_position(double x_m, double y_m, double z_m)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  Impl& s = *impl_;
  // A z below ground (greater than ground_z_m) is clamped to it; with ground_z_m = 0, z = 2
  // becomes 0.
  s.pos = Ned{x_m, y_m, std::min(z_m, s.config.ground_z_m)};
  s.vel = Ned{};
  // A teleport drops setpoints and pending takeoffs, so the vehicle does not head back toward an
  // old target.
  s.clear_setpoint_locked();
  s.takeoff_pending = false;
  s.takeoff_hold_pending = false;
  // Landed is recomputed from the new height: anything within kLandedBand_m of ground counts as
  // landed.
  s.set_landed_locked(s.pos.down >= s.config.ground_z_m - kLandedBand_m);
  s.changed_locked();
}

void SimulatedVehicle::set_yaw(double yaw_rad)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->yaw = wrap_pi(yaw_rad);
  // Clearing the yaw target stops a pending yaw command from turning the vehicle away from the set
  // yaw.
  impl_->yaw_target_valid = false;
  impl_->changed_locked();
}

void SimulatedVehicle::set_connected(bool connected)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->connected = connected;
  impl_->changed_locked();
}

void SimulatedVehicle::set_mav_autopilot(uint8_t mav_autopilot)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->mav_autopilot = mav_autopilot;
  impl_->changed_locked();
}

void SimulatedVehicle::set_mav_type(uint8_t mav_type)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->mav_type = mav_type;
  impl_->changed_locked();
}

void SimulatedVehicle::set_sys_status(uint8_t mav_sys_status)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->sys_status_override = mav_sys_status;
  impl_->changed_locked();
}

void SimulatedVehicle::clear_sys_status_override()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // -1 means no override, so the field has to hold more than a uint8_t range.
  impl_->sys_status_override = -1;
  impl_->changed_locked();
}

void SimulatedVehicle::set_rc_channels(const std::vector<uint16_t>& channels, uint8_t rssi)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->rc_channels = channels;
  impl_->rssi = rssi;
  // An immediate message goes out only on mavros flavours after start, with the RC stream running
  // and at least one channel.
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

void SimulatedVehicle::lose_heartbeats(int count)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // Negative counts are treated as zero.
  impl_->heartbeats_to_lose = std::max(0, count);
}

void SimulatedVehicle::lose_heartbeats_in_mode(const std::string& mode)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->heartbeat_lost_mode = mode;
}

void SimulatedVehicle::set_telemetry_rate(double rate_hz)
{
  // The negated test also rejects NaN; before start the rate is only stored, and start builds the
  // timer from it.
  if (!(rate_hz > 0.0))
    return;
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->telemetry_rate_hz = rate_hz;
  if (impl_->telemetry_timer)
    impl_->telemetry_timer.setPeriod(ros::Duration(1.0 / rate_hz));
}

void SimulatedVehicle::set_local_position_rate(double rate_hz)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // Non-positive rates store a period of zero; resetting local_position_next to zero time drops
  // any deadline set under the old period.
  impl_->local_position_period_s = rate_hz > 0.0 ? 1.0 / rate_hz : 0.0;
  impl_->local_position_next = ros::Time();
}

void SimulatedVehicle::send_boot_complete(bool value)
{
  // boot_pub exists only on mavros flavours after start; the cache is written first, as in start,
  // and without holding m.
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

void SimulatedVehicle::publish_telemetry()
{
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->publish_telemetry_locked();
}

void SimulatedVehicle::set_home(double latitude_deg, double longitude_deg, double altitude_m)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  Geo placed;
  placed.latitude_deg = latitude_deg;
  placed.longitude_deg = longitude_deg;
  placed.altitude_m = altitude_m;
  impl_->place_home_locked(placed);
  impl_->changed_locked();
}

void SimulatedVehicle::set_param(const std::string& id, double value, bool is_integer)
{
  std::lock_guard<std::mutex> lock(impl_->m);
  // Integer params are rounded, so 2.6 is stored as 3; an existing id is overwritten.
  impl_->params[id] = Impl::Param{is_integer ? std::round(value) : value, is_integer};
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
  // Content is kept as raw bytes and read back unchanged by file.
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
  // DJI status is republished at once so subscribers see the new value without waiting for a
  // timer.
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

// Every field is copied under one lock, so the snapshot is a consistent moment of the vehicle.
VehicleSnapshot SimulatedVehicle::snapshot() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  const Impl& s = *impl_;
  VehicleSnapshot out;
  out.connected = s.connected;
  out.armed = s.armed;
  // guided is derived from how the current mode behaves, not stored separately.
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
  // Latitude, longitude and altitude are computed from the local position and the origin, not kept
  // as state.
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

// Each generated getter returns a copy of one record vector taken under m.
#define VEHICLE_SIM_RECORD_GETTER(type, name, member)        \
  std::vector<Received<type>> SimulatedVehicle::name() const \
  {                                                          \
    std::lock_guard<std::mutex> lock(impl_->m);              \
    return impl_->member;                                    \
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
VEHICLE_SIM_RECORD_GETTER(mavros_msgs::PositionTarget, raw_setpoints, rec_raw_setpoints)
VEHICLE_SIM_RECORD_GETTER(std::string, mode_changes, rec_mode_changes)

size_t SimulatedVehicle::offboard_losses() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->offboard_losses;
}

size_t SimulatedVehicle::self_disarms() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->self_disarms;
}

size_t SimulatedVehicle::lost_heartbeats() const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->lost_heartbeats;
}

VEHICLE_SIM_RECORD_GETTER(sensor_msgs::Joy, dji_position_setpoints, rec_dji_position_setpoints)
VEHICLE_SIM_RECORD_GETTER(sensor_msgs::Joy, dji_velocity_setpoints, rec_dji_velocity_setpoints)

#undef VEHICLE_SIM_RECORD_GETTER

std::vector<Received<mavros_msgs::CommandLong::Request>> SimulatedVehicle::commands(uint16_t command) const
{
  std::lock_guard<std::mutex> lock(impl_->m);
  std::vector<Received<mavros_msgs::CommandLong::Request>> out;
  // Keeps only the matching command ids, in the order they were received.
  for (const auto& c : impl_->rec_commands)
    if (c.msg.command == command)
      out.push_back(c);
  return out;
}

// Only records and counters are reset; vehicle state such as params, mission, files and position
// stays.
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
  s.rec_raw_setpoints.clear();
  s.rec_mode_changes.clear();
  s.offboard_losses = 0;
  s.self_disarms = 0;
  s.lost_heartbeats = 0;
  s.rec_dji_position_setpoints.clear();
  s.rec_dji_velocity_setpoints.clear();
  s.changed_locked();
}

bool SimulatedVehicle::wait_for(const std::function<bool()>& predicate, double timeout_s) const
{
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_s));
  while (true)
  {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(impl_->m);
      // The generation is read before the predicate runs, so a change made after the check makes
      // the wait below return at once.
      seen = impl_->generation;
    }
    // The predicate runs without m held, because the getters it calls take m themselves and the
    // mutex does not allow relocking.
    if (predicate())
      return true;
    const auto now = std::chrono::steady_clock::now();
    // The deadline is steady wall time, not ROS time; a zero timeout checks the predicate once.
    if (now >= deadline)
      return false;
    // Wake on the next change, and at least every 50 ms for predicates that
    // depend on something outside the vehicle.
    const std::chrono::steady_clock::time_point until =
        std::min<std::chrono::steady_clock::time_point>(deadline, now + std::chrono::milliseconds(50));
    std::unique_lock<std::mutex> lock(impl_->m);
    // Returns when the generation differs from the one seen or the 50 ms limit is reached, then
    // loops to re-check.
    impl_->changed.wait_until(lock, until, [this, seen] { return impl_->generation != seen; });
  }
}

bool SimulatedVehicle::wait_for_commands(uint16_t command, size_t count, double timeout_s) const
{
  // Each check copies the filtered command list, which is fine for the small counts a test waits
  // for.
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
        // Straight-line NED distance: a vehicle at (3, 4, 0) is 5 m from the origin.
        return std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance_m;
      },
      timeout_s);
}

bool SimulatedVehicle::wait_for_time(const ros::Time& time, double timeout_s) const
{
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_s));
  std::unique_lock<std::mutex> lock(impl_->m);
  // m is held only while checking; wait_until releases it while sleeping.
  while (!impl_->caught_up_locked(time))
  {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    // ROS time itself moves without a notification: look again every 2 ms.
    impl_->ticked.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(2)));
  }
  return true;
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
