// The steps of helmsman's commands that differ per autopilot kind, one object
// per kind: PX4, ArduPilot, DJI, and a MAVLink autopilot that has not told
// its kind yet. Each step answers the handler's response itself, with its
// kind's texts; the handlers keep the checks, locks and waits around it.
//
// DJI is known at start-up ("~is_dji"); a MAVLink autopilot tells its kind
// in the vehicle state, so the handler asks for the object once per call.
#pragma once

#include <optional>
#include <string>

#include <core_api/GeofenceGet.h>
#include <core_api/GeofenceSet.h>
#include <core_api/Land.h>
#include <core_api/RTL.h>
#include <core_api/TakeOff.h>
#include <ros/ros.h>
#include <zarl_common/mavlink.h>

#include "io/service_clients.h"
#include "rules/flight_rules.h"

namespace flight_checks
{
class FlagGuard;
}  // namespace flight_checks

namespace navigation_api
{

// What the steps reach the vehicle through.
struct AutopilotLink
{
  ros::NodeHandle& nh;
  ServiceClients& clients;
};

// The take-off command's numbers (local NED heading, metres).
struct TakeoffCommand
{
  double yaw_rad = 0.0;
  double altitude_m = 0.0;  // MAVLink param7: the autopilot's own altitude frame
  float height_m = 0.0f;    // the climb above the current position
};

class Autopilot
{
 public:
  explicit Autopilot(const AutopilotLink& link) : link_(link) {}
  virtual ~Autopilot() = default;
  Autopilot(const Autopilot&) = delete;
  Autopilot& operator=(const Autopilot&) = delete;

  // --- Take-off ---------------------------------------------------------------
  // Whether a disarmed vehicle is armed before the take-off command, and the
  // refusal when arming fails.
  virtual bool arms_before_takeoff() const { return false; }
  virtual std::string arm_refusal_text() const { return ""; }
  // Sets the autopilot up for a climb of height_m before the command.
  virtual void prepare_takeoff(float /*height_m*/) {}
  // Sends the take-off command (raising the take-off flag first where the
  // autopilot reports its take-off mode at once). False, answered, when the
  // autopilot refuses it.
  virtual bool send_takeoff(const TakeoffCommand& command, flight_checks::FlagGuard& taking_off,
                            core_api::TakeOff::Response& res) = 0;
  // The take-off timeout's advice for a vehicle still disarmed.
  virtual std::string still_disarmed_advice() const = 0;
  // How the autopilot flies the climb of its take-off command, which the
  // final hold must not cut short; none where the hold cannot cut it.
  virtual std::optional<flight_rules::TakeoffClimb> takeoff_climb() const = 0;

  // --- Landing and return to launch -------------------------------------------
  // False, answered, when the autopilot refuses the land command.
  virtual bool send_land(core_api::Land::Response& res) = 0;
  virtual void return_to_launch(core_api::RTL::Response& res) = 0;

  // --- Geofence --------------------------------------------------------------------
  virtual void set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res) = 0;
  virtual void get_geofence(core_api::GeofenceGet::Response& res) = 0;

  // --- Safety check ------------------------------------------------------------------
  // Appended to "<command>" when the autopilot's telemetry is missing; the
  // log line may say more than the answer.
  virtual std::string link_hint() const = 0;
  virtual std::string link_hint_log() const { return link_hint(); }

 protected:
  AutopilotLink link_;
};

// A MAVLink autopilot through the bridge; as it is, one that has not told its
// kind yet.
class MavlinkAutopilot : public Autopilot
{
 public:
  using Autopilot::Autopilot;
  bool send_takeoff(const TakeoffCommand& command, flight_checks::FlagGuard& taking_off,
                    core_api::TakeOff::Response& res) override;
  std::string still_disarmed_advice() const override;
  std::optional<flight_rules::TakeoffClimb> takeoff_climb() const override;
  bool send_land(core_api::Land::Response& res) override;
  void return_to_launch(core_api::RTL::Response& res) override;
  void set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res) override;
  void get_geofence(core_api::GeofenceGet::Response& res) override;
  std::string link_hint() const override;
  std::string link_hint_log() const override;

 protected:
  // The autopilot's own name of its return mode.
  virtual const char* rtl_mode() const { return zarl_common::PX4_MODE_RTL; }
};

class Px4Autopilot : public MavlinkAutopilot
{
 public:
  using MavlinkAutopilot::MavlinkAutopilot;
  bool arms_before_takeoff() const override { return true; }
  std::string arm_refusal_text() const override;
  void prepare_takeoff(float height_m) override;
  void set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res) override;
  void get_geofence(core_api::GeofenceGet::Response& res) override;
  std::string link_hint() const override;
  std::string link_hint_log() const override { return link_hint(); }
};

class ArduPilotAutopilot : public MavlinkAutopilot
{
 public:
  using MavlinkAutopilot::MavlinkAutopilot;
  bool arms_before_takeoff() const override { return true; }
  std::string arm_refusal_text() const override;
  std::optional<flight_rules::TakeoffClimb> takeoff_climb() const override;
  void set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res) override;
  void get_geofence(core_api::GeofenceGet::Response& res) override;
  std::string link_hint() const override;
  std::string link_hint_log() const override { return link_hint(); }

 protected:
  const char* rtl_mode() const override { return zarl_common::APM_MODE_RTL; }
};

// DJI's node: task control instead of commands and modes.
class DjiAutopilot : public Autopilot
{
 public:
  using Autopilot::Autopilot;
  bool send_takeoff(const TakeoffCommand& command, flight_checks::FlagGuard& taking_off,
                    core_api::TakeOff::Response& res) override;
  std::string still_disarmed_advice() const override;
  std::optional<flight_rules::TakeoffClimb> takeoff_climb() const override;
  bool send_land(core_api::Land::Response& res) override;
  void return_to_launch(core_api::RTL::Response& res) override;
  void set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res) override;
  void get_geofence(core_api::GeofenceGet::Response& res) override;
  std::string link_hint() const override;
};

// One object of each kind, made with the node.
class Autopilots
{
 public:
  explicit Autopilots(const AutopilotLink& link) : px4_(link), ardupilot_(link), dji_(link), untold_(link) {}
  // DJI when launched for DJI, else by the kind the vehicle state reported.
  Autopilot& of(bool is_dji, uint8_t mavlink_kind);

 private:
  Px4Autopilot px4_;
  ArduPilotAutopilot ardupilot_;
  DjiAutopilot dji_;
  MavlinkAutopilot untold_;
};

}  // namespace navigation_api
