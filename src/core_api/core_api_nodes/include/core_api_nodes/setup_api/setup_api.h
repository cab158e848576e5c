// rigwright: the setup and calibration node. Serves the "setup/" services
// (sensor calibration, ESC calibration, actuator testing, autopilot reboot and
// sleep, frame type) and republishes the vehicle state with unified mode names
// on "zarl/state". Runs single-threaded: every callback on the main spin.
#pragma once

#include <string>

#include <ros/ros.h>

#include <core_api/ActuatorTesting.h>
#include <core_api/AutopilotReboot.h>
#include <core_api/EscCalibration.h>
#include <core_api/GetFrameType.h>
#include <core_api/ModuleCalibration.h>
#include <mavros_msgs/State.h>

#include "core_api_nodes/setup_api/setup_commands.h"

class SetupAPI
{
 public:
  SetupAPI();
  ~SetupAPI();

  SetupAPI(const SetupAPI&) = delete;
  SetupAPI& operator=(const SetupAPI&) = delete;

 private:
  // ---- callbacks ----
  void vehicleStateCb(const mavros_msgs::State::ConstPtr& state);
  bool moduleCalibrationCb(core_api::ModuleCalibration::Request& req, core_api::ModuleCalibration::Response& res);
  bool autopilotRebootCb(core_api::AutopilotReboot::Request& req, core_api::AutopilotReboot::Response& res);
  bool actuatorTestingCb(core_api::ActuatorTesting::Request& req, core_api::ActuatorTesting::Response& res);
  bool escCalibrationCb(core_api::EscCalibration::Request& req, core_api::EscCalibration::Response& res);
  bool getFrameTypeCb(core_api::GetFrameType::Request& req, core_api::GetFrameType::Response& res);

  // ---- helpers ----
  void publish_zarl_mode();
  bool is_ardupilot() const;
  bool board_gate_passes() const;

  // One COMMAND_LONG through "mavros/cmd/command"; true when it was accepted.
  bool send_command(uint16_t command, const setup_api::CommandParams& params);
  // One command line through "mavros/autopilot_app_control"; true when the
  // autopilot ran it. The tracker learns what now runs.
  bool run_app_command(const setup_api::AppCommand& command, setup_api::OutputTracker& outputs);
  // Undoes what the tracker believes is running after a failed step.
  void undo_outputs(const setup_api::AppCommand* failed, setup_api::OutputTracker& outputs);
  // The failed step of a sequence: undo, log, and fail the ROS call (false).
  bool fail_sequence(const setup_api::AppCommand* failed, setup_api::OutputTracker& outputs);

  enum class ReadResult
  {
    Ok,
    Refused,
    NotANumber
  };
  // An autopilot parameter through knobkeeper's "param/param_get", as a float.
  ReadResult read_pwm_param(const std::string& name, float& value);

  enum class Text
  {
    Info,
    Error
  };
  // Fills success and message ("[INFO] " / "[ERROR] " + text) and logs
  // "[SETUP API] " + text: DEBUG for info texts, ERROR for error texts.
  template <class Response>
  void answer(Response& res, bool success, Text kind, const std::string& text);

  // ---- wiring ----
  ros::NodeHandle nh_;
  ros::ServiceServer module_calibration_srv_;
  ros::ServiceServer autopilot_reboot_srv_;
  ros::ServiceServer actuator_testing_srv_;
  ros::ServiceServer esc_calibration_srv_;
  ros::ServiceServer get_frame_type_srv_;
  ros::Subscriber state_sub_;

  // ---- state (main spin thread only: no lock) ----
  mavros_msgs::State::ConstPtr last_state_;  // empty until the first "mavros/state"
  mavros_msgs::State zarl_state_;            // the copy published on "zarl/state"
  ros::Publisher zarl_state_pub_;
  bool is_dji_ = false;  // "~is_dji"
};
