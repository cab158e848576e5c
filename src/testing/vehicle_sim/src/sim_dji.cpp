// Simulated vehicle: the DJI flavour's services, setpoint topics and flight
// status.
#include "simulated_vehicle_impl.h"

#include <chrono>
#include <thread>

#include <std_msgs/UInt8.h>

namespace vehicle_sim
{
namespace
{
// Turns the DJI yaw, measured from east, into a NED heading from north as kHalfPi - yaw, so 0
// (east) becomes about 1.5708.
const double kHalfPi = 1.5708;  // the constant the setpoint streamer uses
}  // namespace

// ============================================================================
// "dji_sdk/..." services

void SimulatedVehicle::Impl::add_dji_services()
{
  using namespace dji_sdk;
  add_service<QueryDroneVersion>("dji_sdk/query_drone_version",
                                 [this](QueryDroneVersion::Request& req, QueryDroneVersion::Response& res) {
                                   // Nothing is recorded here (null list) and the detail string is
                                   // empty. The last lambda, as with every service below, fills
                                   // the failure values, here version 0.
                                   const bool answered = serve<QueryDroneVersion::Request, QueryDroneVersion::Response>(
                                       "dji_sdk/query_drone_version", "", req, res, nullptr,
                                       [this](QueryDroneVersion::Request&, QueryDroneVersion::Response& r) {
                                         std::lock_guard<std::mutex> lock(m);
                                         r.version = dji_version;
                                         r.hardware = config.dji_hardware;
                                       },
                                       [](QueryDroneVersion::Response& r) { r.version = 0; });
                                   // With dji_version_unanswered the response serve built is not
                                   // returned. The handler polls `started` under servers_mutex
                                   // every 10 ms and returns false only once the vehicle has
                                   // stopped, so the caller gets no reply until then.
                                   if (!config.dji_version_unanswered)
                                     return answered;
                                   // A node that took the call and hangs: hold it (and one spinner
                                   // thread) until the vehicle stops, then fail it.
                                   while (true)
                                   {
                                     {
                                       std::lock_guard<std::mutex> lock(servers_mutex);
                                       if (!started)
                                         return false;
                                     }
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   }
                                 });
  add_service<SDKControlAuthority>(
      "dji_sdk/sdk_control_authority", [this](SDKControlAuthority::Request& req, SDKControlAuthority::Response& res) {
        // The detail string is the requested control_enable, and each call is added to
        // rec_dji_controls.
        return serve<SDKControlAuthority::Request, SDKControlAuthority::Response>(
            "dji_sdk/sdk_control_authority", std::to_string(req.control_enable), req, res, &rec_dji_controls,
            [this](SDKControlAuthority::Request& q, SDKControlAuthority::Response& r) {
              std::lock_guard<std::mutex> lock(m);
              // Granting control sets sdk_info to 2 and revoking it sets 0. The new value is
              // published at once only while the DjiSdkInfo stream runs; changed_locked is called
              // either way.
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
        // The detail string is the number of waypoints uploaded.
        return serve<MissionWpUpload::Request, MissionWpUpload::Response>(
            "dji_sdk/mission_waypoint_upload", std::to_string(req.waypoint_task.mission_waypoint.size()), req, res,
            &rec_dji_uploads,
            [this](MissionWpUpload::Request& q, MissionWpUpload::Response& r) {
              std::lock_guard<std::mutex> lock(m);
              // An upload replaces the stored task whole, with nothing merged;
              // mission_waypoint_getInfo returns it as stored, or an empty task on failure.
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

void SimulatedVehicle::Impl::djiTask(dji_sdk::DroneTaskControl::Request& req, dji_sdk::DroneTaskControl::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  // The result stays true unless the task is unknown; even then the status is published and
  // changed_locked is called.
  res.result = true;
  switch (req.task)
  {
    case dji_sdk::DroneTaskControl::Request::TASK_TAKEOFF:
      // Take-off arms the vehicle. Land and go-home leave armed as it is and cancel a pending
      // take-off.
      set_armed_locked(true);
      takeoff_pending = true;
      // Down is positive downward, so the target is dji_takeoff_height_m above the higher of the
      // current position and the ground. At down 0, ground 0 and height 1.2 it is -1.2; starting
      // from -5 it is -6.2.
      takeoff_z = std::min(pos.down, config.ground_z_m) - config.dji_takeoff_height_m;
      // Drops any earlier position or velocity setpoint before the mode changes; land and go-home
      // do the same.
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
  // Publishes only when the computed status differs from the last one.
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
      // Start and resume are refused while the stored task has no waypoints.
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
    // Unlike stop, pause leaves dji_mission_running set. Both switch to hover only from mission
    // mode; otherwise they succeed without changing the mode.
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

// ============================================================================
// "dji_sdk/..." setpoints and flight status

void SimulatedVehicle::Impl::djiPositionSetpointCb(const sensor_msgs::Joy::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(m);
  // Every message is recorded, even those ignored below for another flavour, fewer than four axes
  // or a non-finite value.
  rec_dji_position_setpoints.push_back(stamp(*msg));
  const auto& a = msg->axes;
  // ENU: [east offset, north offset, height, yaw from east].
  if (flavour == Flavour::Dji && a.size() >= 4 && finite_all({a[0], a[1], a[2], a[3]}))
  {
    setpoint = SetpointKind::Position;
    // North and east are offsets from the current position, but the height is absolute. At pos
    // (10,20,-5), axes [1,2,3,0] give the setpoint (12,21,-3) with yaw about pi/2.
    setpoint_pos = Ned{pos.north + a[1], pos.east + a[0], -double(a[2])};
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
  if (flavour == Flavour::Dji && a.size() >= 4 && finite_all({a[0], a[1], a[2], a[3]}))
  {
    setpoint = SetpointKind::Velocity;
    setpoint_alt_hold = false;
    // ENU to NED: north and east swap and up is negated. The yaw rate is negated because ENU
    // counts counter-clockwise. Axes [1,2,0.5,0.1] give velocity (2,1,-0.5) and yaw rate -0.1.
    setpoint_vel = Ned{a[1], a[0], -double(a[2])};
    setpoint_yaw_rate = -a[3];
  }
  changed_locked();
}

uint8_t SimulatedVehicle::Impl::dji_status_locked() const
{
  // A non-negative override wins outright. Otherwise, taking off and landing count only while
  // armed, and legacy firmware means dji_version equals kDjiLegacyFirmware.
  if (dji_status_override >= 0)
    return static_cast<uint8_t>(dji_status_override);
  return dji_flight_status(dji_version == kDjiLegacyFirmware, armed, landed, mode == kDjiTakeOff && armed,
                           mode == kDjiLand && armed);
}

void SimulatedVehicle::Impl::publish_dji_status_locked()
{
  // Only the Dji flavour, with its publisher set up, sends flight status.
  if (flavour != Flavour::Dji || !dji_status_pub)
    return;
  const uint8_t status = dji_status_locked();
  if (int(status) == last_dji_status)
    return;
  // The status is stored before the stream check, so one reached while DjiFlightStatus is stopped
  // is not sent later unless it changes again.
  last_dji_status = status;
  if (!running_locked(Stream::DjiFlightStatus))
    return;
  std_msgs::UInt8 msg;
  msg.data = status;
  dji_status_pub.publish(msg);
}

}  // namespace vehicle_sim
