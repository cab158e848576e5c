// Simulated vehicle: the "mavros/..." services (command, set_mode, mission,
// ftp, geofence, param, app control).
#include "simulated_vehicle_impl.h"

#include <XmlRpcValue.h>
#include <zarl_common/mavlink.h>

namespace vehicle_sim
{
namespace
{
// MAVLink command numbers the vehicle acts on.
const uint16_t kCmdReturnToLaunch = zarl_common::MAV_CMD_NAV_RETURN_TO_LAUNCH;
const uint16_t kCmdLand = zarl_common::MAV_CMD_NAV_LAND;
const uint16_t kCmdTakeOff = zarl_common::MAV_CMD_NAV_TAKEOFF;
const uint16_t kCmdConditionYaw = zarl_common::MAV_CMD_CONDITION_YAW;
const uint16_t kCmdSetHome = zarl_common::MAV_CMD_DO_SET_HOME;
const uint16_t kCmdReposition = zarl_common::MAV_CMD_DO_REPOSITION;
const uint16_t kCmdMissionStart = zarl_common::MAV_CMD_MISSION_START;
const uint16_t kCmdArmDisarm = zarl_common::MAV_CMD_COMPONENT_ARM_DISARM;
const uint16_t kCmdPreflightCalibration = zarl_common::MAV_CMD_PREFLIGHT_CALIBRATION;
// param2 of a disarm that PX4 and ArduPilot carry out in the air too.
const float kForceDisarm = 21196.0f;
const uint16_t kCmdGetHomePosition = zarl_common::MAV_CMD_GET_HOME_POSITION;

// Values written to the CommandLong result: the MAVLink MAV_RESULT codes for an accepted and a
// denied command.
const uint8_t kMavResultAccepted = 0;
const uint8_t kMavResultDenied = 2;

// errno codes for the ftp services' r_errno: a missing file, a path that is not open, a refused
// call (the reject handlers use it) and an unknown open mode.
const int32_t kEnoent = 2;
const int32_t kEbadf = 9;
const int32_t kEacces = 13;
const int32_t kEinval = 22;
}  // namespace

// ============================================================================
// "mavros/..." services

void SimulatedVehicle::Impl::add_mavros_services()
{
  using namespace mavros_msgs;
  // Every service is routed through serve_command or serve with its name, a detail string for the
  // record, the request and response, the record list (nullptr where calls are not recorded), the
  // handler, and a last lambda that fills a failing response. Here the failure is success false
  // with result DENIED.
  add_service<CommandLong>("mavros/cmd/command", [this](CommandLong::Request& req, CommandLong::Response& res) {
    return serve_command<CommandLong::Request, CommandLong::Response>("mavros/cmd/command", std::to_string(req.command),
                                                                      req, res, &rec_commands, &Impl::commandLongLocked,
                                                                      [](CommandLong::Response& r) {
                                                                        r.success = false;
                                                                        r.result = kMavResultDenied;
                                                                      });
  });
  add_service<CommandInt>("mavros/cmd/command_int", [this](CommandInt::Request& req, CommandInt::Response& res) {
    return serve_command<CommandInt::Request, CommandInt::Response>(
        "mavros/cmd/command_int", std::to_string(req.command), req, res, &rec_command_ints, &Impl::commandIntLocked,
        [](CommandInt::Response& r) { r.success = false; });
  });
  // setMode takes the mutex itself, like every inline handler below, so the handler runs without m
  // held.
  add_service<SetMode>("mavros/set_mode", [this](SetMode::Request& req, SetMode::Response& res) {
    return serve<SetMode::Request, SetMode::Response>(
        "mavros/set_mode", req.custom_mode, req, res, &rec_set_modes,
        [this](SetMode::Request& q, SetMode::Response& r) { setMode(q, r); },
        [](SetMode::Response& r) { r.success = false; });
  });
  // A push replaces the whole stored mission, and wp_transfered is the new mission's length.
  add_service<WaypointPush>("mavros/mission/push", [this](WaypointPush::Request& req, WaypointPush::Response& res) {
    return serve<WaypointPush::Request, WaypointPush::Response>(
        "mavros/mission/push", "", req, res, &rec_mission_pushes,
        [this](WaypointPush::Request& q, WaypointPush::Response& r) {
          std::lock_guard<std::mutex> lock(m);
          // Replace, not append: pushing 3 items onto a stored 5-item mission leaves 3.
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
  // Pull is not recorded; it returns a copy of the stored mission taken under the lock.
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
  // Clearing always succeeds, even on an empty mission.
  add_service<WaypointClear>("mavros/mission/clear", [this](WaypointClear::Request& req, WaypointClear::Response& res) {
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
              // Valid sequences are 0 to size-1, so 5 on a 5-item mission fails and leaves every
              // is_current flag as it was. A valid one marks exactly one item current.
              // changed_locked runs either way.
              r.success = q.wp_seq < mission.size();
              if (r.success)
                for (size_t i = 0; i < mission.size(); ++i)
                  mission[i].is_current = (i == q.wp_seq);
              changed_locked();
            },
            [](WaypointSetCurrent::Response& r) { r.success = false; });
      });
  // Open modes: READ needs an existing file, WRITE creates an empty file only if it is missing and
  // keeps any contents, CREATE empties or creates it. Any other mode fails with EINVAL.
  add_service<FileOpen>("mavros/ftp/open", [this](FileOpen::Request& req, FileOpen::Response& res) {
    return serve<FileOpen::Request, FileOpen::Response>(
        "mavros/ftp/open", req.file_path, req, res, &rec_ftp_opens,
        [this](FileOpen::Request& q, FileOpen::Response& r) {
          std::lock_guard<std::mutex> lock(m);
          // Preset to failure so that each early return reports size 0.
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
          // open_files is a set of paths, so opening a path twice leaves one entry, and a single
          // close ends it.
          open_files.insert(q.file_path);
          // The reported size is the current content length: 0 after CREATE, the existing length
          // after READ or WRITE.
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
          // erase returns how many entries it removed, so closing a path that is not open fails
          // with EBADF.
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
          // Truncate works on any stored file, open or not. resize cuts the file or pads it with
          // zeros: a length of 10 on 4 bytes appends 6 zero bytes.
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
          // A write needs both a stored file and an open path; a path that was closed again is
          // refused with EBADF.
          if (f == files.end() || open_files.count(q.file_path) == 0)
          {
            r.success = false;
            r.r_errno = kEbadf;
            return;
          }
          // The file grows with zeros to cover offset plus length. A 4-byte file written with 2
          // bytes at offset 6 becomes 8 bytes long, and bytes 4 and 5 are zero.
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
  // The detail string is the number of latitudes. Latitude and longitude lists must have equal
  // length, and an accepted push replaces the whole fence.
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
          // count is a uint8_t, so it is clamped. A 300-point fence is stored whole but reported
          // as 255.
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
  // real always carries the stored value. integer is that value rounded for integer parameters and
  // 0 for the others: a stored 3.0 gives 3.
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
          {
            std::lock_guard<std::mutex> lock(m);
            auto p = params.find(q.param_id);
            // The companion computer sends the value in `real`; an integer-only
            // request (real 0, integer set) is taken from `integer`.
            const double value = (q.value.real == 0.0 && q.value.integer != 0) ? double(q.value.integer) : q.value.real;
            if (p == params.end() || !std::isfinite(value))
            {
              r.success = false;
              return;
            }
            // Unknown ids and non-finite values are refused, and a set never creates a parameter.
            // Integer parameters are rounded half away from zero (4.6 to 5, 2.5 to 3), and the
            // response echoes the stored value.
            p->second.value = p->second.is_integer ? std::round(value) : value;
            r.success = true;
            r.value.real = p->second.value;
            r.value.integer = p->second.is_integer ? std::llround(p->second.value) : 0;
            changed_locked();
          }
          // As the bridge does, the accepted value also goes into its cache
          // on the parameter server (outside the lock: a master round trip).
          write_param_cache_entry(q.param_id, r.value.real);
        },
        [](ParamSet::Response& r) { r.success = false; });
  });
  // The detail string records "force" only when force_pull is set.
  add_service<ParamPull>("mavros/param/pull", [this](ParamPull::Request& req, ParamPull::Response& res) {
    return serve<ParamPull::Request, ParamPull::Response>(
        "mavros/param/pull", req.force_pull ? "force" : "", req, res, &rec_param_pulls,
        [this](ParamPull::Request&, ParamPull::Response& r) { paramPull(r); },
        [](ParamPull::Response& r) {
          r.success = false;
          r.param_received = 0;
        });
  });
  // Push is not recorded; paramPush reads the parameter-server cache back into the table.
  add_service<ParamPush>("mavros/param/push", [this](ParamPush::Request& req, ParamPush::Response& res) {
    return serve<ParamPush::Request, ParamPush::Response>(
        "mavros/param/push", "", req, res, nullptr,
        [this](ParamPush::Request&, ParamPush::Response& r) { paramPush(r); },
        [](ParamPush::Response& r) {
          r.success = false;
          r.param_transfered = 0;
        });
  });
  // App control is only recorded as "name arguments" and always succeeds; it changes no vehicle
  // state.
  add_service<AutopilotAppControl>(
      "mavros/autopilot_app_control", [this](AutopilotAppControl::Request& req, AutopilotAppControl::Response& res) {
        return serve<AutopilotAppControl::Request, AutopilotAppControl::Response>(
            "mavros/autopilot_app_control", req.app_name + " " + req.arguments, req, res, &rec_app_controls,
            [](AutopilotAppControl::Request&, AutopilotAppControl::Response& r) { r.success = true; },
            [](AutopilotAppControl::Response& r) { r.success = false; });
      });
}

// Starts from accepted and lets each case deny. Commands with no case are accepted without effect,
// and changed_locked runs after every command, denied or not.
void SimulatedVehicle::Impl::commandLongLocked(const mavros_msgs::CommandLong::Request& req,
                                               mavros_msgs::CommandLong::Response& res)
{
  res.success = true;
  res.result = kMavResultAccepted;
  auto deny = [&res]() {
    res.success = false;
    res.result = kMavResultDenied;
  };

  switch (req.command)
  {
    case kCmdArmDisarm:
      // Only param1 of exactly 1.0 arms and only exactly 0.0 disarms. Any other value, such as
      // 0.5, falls through to deny.
      if (req.param1 == 1.0f)
        set_armed_locked(true);
      else if (req.param1 == 0.0f && (landed || req.param2 == kForceDisarm))
        set_armed_locked(false);
      else
        deny();  // as PX4 and ArduPilot: no disarm in the air unless forced
      break;

    case kCmdPreflightCalibration:
      // On the ground and disarmed the command is accepted with no state change.
      if (armed)
        deny();  // sensors are calibrated on the ground, disarmed
      break;

    case kCmdTakeOff:
    {
      // PX4 and DJI take off from any state. ArduPilot needs to be armed and in a mode with Api
      // behaviour.
      if (flavour == Flavour::Apm && !(armed && mode_behaviour(mode) == ModeBehaviour::Api))
      {
        deny();  // ArduPilot takes off only in GUIDED, armed
        break;
      }
      // target_z is a local NED down coordinate, so smaller is higher. For PX4, with origin 100 m,
      // baro offset 0 and param7 110, target_z is -10, that is 10 m above the origin. For
      // ArduPilot, with home at down 0 and param7 5, target_z is -5. A NaN param7 uses the ground
      // level minus the default take-off height.
      double target_z;
      if (flavour == Flavour::Px4 && std::isfinite(req.param7))
        target_z = origin.altitude_m + config.baro_offset_m - req.param7;  // above sea level, as its fix has it
      else if (flavour == Flavour::Apm && std::isfinite(req.param7))
        target_z = geo_to_local(origin, home).down - req.param7;  // altitude above home
      else
        target_z = config.ground_z_m - takeoff_height_locked();
      takeoff_pending = true;
      // min keeps the target at or above the ground: a negative height cannot aim below
      // ground_z_m.
      takeoff_z = std::min(target_z, config.ground_z_m);
      clear_setpoint_locked();
      // param4 is used as a yaw in radians; a NaN leaves the yaw target untouched.
      if (std::isfinite(req.param4))
      {
        yaw_target = wrap_pi(req.param4);
        yaw_target_valid = true;
      }
      // PX4 switches to its take-off mode at once, without the set_mode delay. ArduPilot must
      // already be in GUIDED, and DJI changes no mode here.
      if (flavour == Flavour::Px4)
        change_mode_locked(zarl_common::PX4_MODE_TAKEOFF);
      break;
    }

    case kCmdLand:
      // Land and return switch modes at once rather than through schedule_mode_locked, and they
      // drop any pending climb and setpoint.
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
      if (!finite_all({req.param1, req.param3, req.param4}))
      {
        deny();
        break;
      }
      // param1 is in degrees. With param4 nonzero the turn is relative to the current yaw and
      // param3's sign picks the direction: yaw 0.5 rad, param1 90, param3 -1 gives 0.5 - 1.5708 =
      // -1.0708 rad.
      const double angle = req.param1 * M_PI / 180.0;
      if (req.param4 != 0.0f)
        yaw_target = wrap_pi(yaw + (req.param3 < 0.0f ? -angle : angle));
      else
        yaw_target = wrap_pi(angle);
      yaw_target_valid = true;
      break;
    }

    case kCmdSetHome:
      // param1 of 1 places home at the current position; otherwise param5 to param7 give latitude,
      // longitude and altitude, and all three must be finite.
      if (req.param1 == 1.0f)
      {
        place_home_locked(local_to_geo(origin, pos));
      }
      else
      {
        if (!finite_all({req.param5, req.param6, req.param7}))
        {
          deny();
          break;
        }
        Geo placed;
        placed.latitude_deg = req.param5;
        placed.longitude_deg = req.param6;
        placed.altitude_m = req.param7;
        place_home_locked(placed);
      }
      break;

    case kCmdGetHomePosition:
      // Republishes home without changing it.
      publish_home_locked();
      break;

    case kCmdMissionStart:
      // A mission start only queues the mission mode, so it takes effect with the same delay and
      // ordering as set_mode.
      schedule_mode_locked(mission_mode_name(flavour));
      break;

    default:
      // Storage (245), reboot (246), calibration (241), mount (204/205),
      // motor test (209), flight termination (185) ...: recorded and accepted.
      break;
  }
  changed_locked();
}

// Only DO_REPOSITION is acted on; every other CommandInt is accepted without effect.
void SimulatedVehicle::Impl::commandIntLocked(const mavros_msgs::CommandInt::Request& req,
                                              mavros_msgs::CommandInt::Response& res)
{
  res.success = true;
  if (req.command == kCmdReposition)
  {
    if (!std::isfinite(req.z))
    {
      res.success = false;
      return;
    }
    Geo target;
    // x and y are degrees scaled by 1e7: x = 473977000 gives 47.3977 degrees.
    target.latitude_deg = req.x / 1e7;
    target.longitude_deg = req.y / 1e7;
    target.altitude_m = req.z;
    reposition_target = geo_to_local(origin, target);
    // The target is clamped to be at or above the ground, and a reposition drops any position or
    // velocity setpoint.
    reposition_target.down = std::min(reposition_target.down, config.ground_z_m);
    reposition_pending = true;
    setpoint = SetpointKind::None;
    // param2 of exactly 1 also switches at once to GUIDED on ArduPilot or to AUTO.LOITER on PX4
    // and DJI; otherwise the target is flown only in modes that follow it.
    if (req.param2 == 1.0f)
      change_mode_locked(flavour == Flavour::Apm ? zarl_common::APM_MODE_GUIDED : zarl_common::PX4_MODE_LOITER);
  }
  changed_locked();
}

// The bridge answers as soon as it has sent a known mode; the autopilot
// switches later, in turn with the commands (schedule_mode_locked).
void SimulatedVehicle::Impl::setMode(mavros_msgs::SetMode::Request& req, mavros_msgs::SetMode::Response& res)
{
  std::lock_guard<std::mutex> lock(m);
  res.success = false;
  // An unknown mode fails and queues nothing.
  if (!is_known_mode(flavour, req.custom_mode))
    return;
  res.success = true;
  schedule_mode_locked(req.custom_mode);
  // A zero delay with nothing else queued applies the mode within this call. Otherwise the answer
  // is success while the mode is still the old one, and PX4 may still refuse OFFBOARD when the
  // item is applied.
  apply_due_locked(ros::Time::now());
  changed_locked();
}

std::string SimulatedVehicle::Impl::resolve_cache_ns() const
{
  // The configured namespace wins. Next is the /global_namespace parameter ("uav1" gives
  // "/uav1/parameters/autopilot"), then the name resolved through the node handle, or through the
  // global resolver when there is none.
  if (!config.param_cache_ns.empty())
    return config.param_cache_ns;
  std::string ns;
  if (ros::param::get("/global_namespace", ns) && !ns.empty())
    return "/" + ns + "/parameters/autopilot";
  return nh ? nh->resolveName("parameters/autopilot") : ros::names::resolve("parameters/autopilot");
}

// One parameter of the cache: an array whose first element is the value as
// a double, integers included.
void SimulatedVehicle::Impl::write_param_cache_entry(const std::string& id, double value)
{
  XmlRpc::XmlRpcValue entry;
  // A one-element array, so every parameter has the same shape on the server whatever its type.
  entry.setSize(1);
  entry[0] = value;
  ros::param::set(resolve_cache_ns() + "/" + id, entry);
}

// Writes the whole parameter table into the parameter-server cache, as the
// bridge does after a pull; answers how many parameters it wrote.
size_t SimulatedVehicle::Impl::write_param_cache()
{
  // Copying under the lock and writing after it keeps the master round trips out of the lock. Only
  // values are written, never is_integer.
  std::map<std::string, Param> copy;
  {
    std::lock_guard<std::mutex> lock(m);
    copy = params;
  }
  for (const auto& p : copy)
    write_param_cache_entry(p.first, p.second.value);
  return copy.size();
}

void SimulatedVehicle::Impl::paramPull(mavros_msgs::ParamPull::Response& res)
{
  // The cache is written first, without the lock; the lock is then taken only to bump the
  // generation.
  res.param_received = write_param_cache();
  res.success = true;
  std::lock_guard<std::mutex> lock(m);
  changed_locked();
}

// Fails with a count of 0 when the cache is missing or is not a struct. Entries that are not
// non-empty arrays holding a double or an int are skipped and not counted.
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
      p = params.emplace(it->first, Param{value, false}).first;
    p->second.value = p->second.is_integer ? std::round(value) : value;
    ++res.param_transfered;
  }
  res.success = true;
  changed_locked();
}

}  // namespace vehicle_sim
