/*
 * Serves setup services on top of mavros: module calibration, autopilot reboot, ESC calibration,
 * actuator testing and frame type. It also republishes the bridge's vehicle state with a unified
 * mode name. The newest mavros/state message, kept in last_state_, decides the autopilot family;
 * before the first one arrives, is_ardupilot() is false. ESC calibration and actuator testing
 * drive the autopilot's apps through run_app_command, which records each accepted step in an
 * OutputTracker. When a step fails, fail_sequence replays the tracker's undo list and the callback
 * returns false.
 */
#include "core_api_nodes/setup_api/setup_api.h"

#include <boardid/boardid.h>
#include <core_api/ParamGet.h>
#include <mavros_msgs/AutopilotAppControl.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/ParamPull.h>
#include <ros/topic.h>
#include <zarl_common/answer.h>
#include <zarl_common/command_long.h>
#include <zarl_common/mavlink.h>
#include <zarl_common/numbers.h>

#include <cmath>
#include <limits>

#include "core_api_nodes/setup_api/unified_mode.h"

using namespace setup_api;

namespace
{
constexpr double APP_SETTLE_S = 0.1;          // pause between app commands that need it
constexpr double REBOOT_SETTLE_S = 5.0;       // before watching the bridge come back
// There are two such waits back to back, so a reboot can block the callback for up to 60 s after
// the settle pause.
constexpr double REBOOT_STATE_WAIT_S = 30.0;  // each of the two state waits after a reboot
}  // namespace

// ---- wiring -----------------------------------------------------------------

SetupAPI::SetupAPI()
{
  // When the parameter is absent, is_dji_ keeps whatever value it already had.
  ros::NodeHandle private_nh("~");
  if (private_nh.hasParam("is_dji"))
    private_nh.getParam("is_dji", is_dji_);

  module_calibration_srv_ = nh_.advertiseService("setup/module_calibration", &SetupAPI::moduleCalibrationCb, this);
  autopilot_reboot_srv_ = nh_.advertiseService("setup/autopilot_reboot", &SetupAPI::autopilotRebootCb, this);
  actuator_testing_srv_ = nh_.advertiseService("setup/actuator_testing", &SetupAPI::actuatorTestingCb, this);
  esc_calibration_srv_ = nh_.advertiseService("setup/esc_calibration", &SetupAPI::escCalibrationCb, this);
  get_frame_type_srv_ = nh_.advertiseService("setup/get_frame_type", &SetupAPI::getFrameTypeCb, this);

  // A queue of 1 is enough because each message simply replaces last_state_.
  state_sub_ = nh_.subscribe("mavros/state", 1, &SetupAPI::vehicleStateCb, this);
  zarl_state_pub_ = nh_.advertise<mavros_msgs::State>("zarl/state", 10);
}

SetupAPI::~SetupAPI()
{
  // Inputs first: no callback may run on a half-destroyed node.
  state_sub_.shutdown();
  module_calibration_srv_.shutdown();
  autopilot_reboot_srv_.shutdown();
  actuator_testing_srv_.shutdown();
  esc_calibration_srv_.shutdown();
  get_frame_type_srv_.shutdown();
}

// ---- callbacks --------------------------------------------------------------

void SetupAPI::vehicleStateCb(const mavros_msgs::State::ConstPtr& state)
{
  // The other callbacks read this pointer to choose the autopilot family and to report the frame
  // type.
  last_state_ = state;
  publish_zarl_mode();
}

bool SetupAPI::getFrameTypeCb(core_api::GetFrameType::Request&, core_api::GetFrameType::Response& res)
{
  // Until a state arrives, the frame type is 0 and the answer reports failure, but the service
  // call itself still succeeds.
  if (!last_state_)
  {
    res.frame_type = 0;
    answer(res, false, Text::Error, "vehicle type NOT detected");
    return true;
  }
  res.frame_type = last_state_->mav_type;
  answer(res, true, Text::Info, "vehicle type detected to be  " + std::to_string(last_state_->mav_type));
  return true;
}

bool SetupAPI::moduleCalibrationCb(core_api::ModuleCalibration::Request& req,
                                   core_api::ModuleCalibration::Response& res)
{
  // ArduPilot is detected from the last state, while DJI comes from the node's private parameter.
  if (is_ardupilot())
  {
    answer(res, false, Text::Error, "module_calibration service is not available for APM");
    return true;
  }
  if (is_dji_)
  {
    answer(res, false, Text::Error, "module_calibration service is not available for DJI");
    return true;
  }
  // calibration_params puts the requested module into the seven command parameters; an unknown
  // module sends all zeros.
  if (send_command(CMD_PREFLIGHT_CALIBRATION, calibration_params(req.module)))
    answer(res, true, Text::Info, "calibration started");
  else
    answer(res, false, Text::Error, "vehicle rejected calibration command");
  return true;
}

bool SetupAPI::autopilotRebootCb(core_api::AutopilotReboot::Request& req, core_api::AutopilotReboot::Response& res)
{
  if (is_ardupilot())
  {
    answer(res, false, Text::Error, "autopilot_reboot service is not available for APM");
    return true;
  }
  if (is_dji_)
  {
    answer(res, false, Text::Error, "autopilot_reboot service is not available for DJI");
    return true;
  }

  bool success = false;
  switch (req.reboot_mode)
  {
    case core_api::AutopilotReboot::Request::REBOOT_TO_SLEEP:
      // Sleep and wake are allowed only on flight-computer boards. Both send the same command:
      // param1 is 2 for sleep and 0 for wake.
      if (!board_gate_passes())
      {
        answer(
            res, false, Text::Error,
            "autopilot_reboot API with arugment reboot_mode set to REBOOT_TO_SLEEP is only available for ZarlPOD/PRO");
        return true;
      }
      ROS_WARN("[SETUP API] System going to sleep mode");
      success = send_command(CMD_SLEEP_WAKE, {2.0f, 0, 0, 0, 0, 0, 0});
      break;

    case core_api::AutopilotReboot::Request::REBOOT_FROM_SLEEP:
      if (!board_gate_passes())
      {
        answer(res, false, Text::Error,
               "autopilot_reboot API with arugment reboot_mode set to REBOOT_FROM_SLEEP is only available for "
               "ZarlPOD/PRO");
        return true;
      }
      ROS_WARN("[SETUP API] System coming back from sleep mode");
      success = send_command(CMD_SLEEP_WAKE, {0.0f, 0, 0, 0, 0, 0, 0});
      break;

    case core_api::AutopilotReboot::Request::REBOOT:
    {
      // A refused reboot leaves the autopilot as it was: nothing to wait for.
      if (!send_command(CMD_PREFLIGHT_REBOOT_SHUTDOWN, {1.0f, 0, 0, 0, 0, 0, 0}))
      {
        answer(res, false, Text::Error, "vehicle rejected reboot command");
        return true;
      }
      ros::Duration(REBOOT_SETTLE_S).sleep();
      // Two fresh states from the bridge tell that the autopilot is back; a
      // wait that runs out is not an error.
      ros::topic::waitForMessage<mavros_msgs::State>("mavros/state", nh_, ros::Duration(REBOOT_STATE_WAIT_S));
      ros::topic::waitForMessage<mavros_msgs::State>("mavros/state", nh_, ros::Duration(REBOOT_STATE_WAIT_S));
      mavros_msgs::ParamPull pull;
      pull.request.force_pull = true;
      ros::ServiceClient client = nh_.serviceClient<mavros_msgs::ParamPull>("mavros/param/pull");
      // The reboot counts as a success only if the forced parameter pull after the waits succeeds.
      success = client.call(pull) && pull.response.success;
      break;
    }

    // An unknown mode leaves success false, so the answer below reports failure.
    default:  // no action for this mode
      break;
  }
  answer(res, success, Text::Info, "autopilot reboot command sent");
  return true;
}

bool SetupAPI::escCalibrationCb(core_api::EscCalibration::Request& req, core_api::EscCalibration::Response& res)
{
  res.success = false;
  if (!board_gate_passes())
  {
    answer(res, false, Text::Error, "esc_calibration API is only available for ZarlPOD/PRO");
    return true;
  }
  // The channel list is built before the state check; for example, 4 ESCs give "1234".
  const std::string channels = esc_channel_list(req.num_escs);
  const int state = req.calibration_state;
  // An invalid state fails the service call itself, so the caller receives no message text.
  if (state < 1 || state > 3)
  {
    ROS_FATAL("[SETUP API] incorrect esc calibration state");
    return false;
  }

  // State 1 holds the high PWM, state 2 the low one; 0 means the autopilot's own.
  const float requested_pwm = state == 1 ? req.pwm_max : req.pwm_min;
  // State 3 only stops things, so it has no PWM to check. A zero is not checked here because the
  // autopilot's value replaces it later.
  if (state != 3 && requested_pwm != 0.0f && !pwm_in_range(requested_pwm))
  {
    answer(res, false, Text::Error, "esc_calibration PWM value out of range (0 to 65535)");
    return true;
  }

  // States 2 and 3 continue a calibration whose state 1 left the outputs held
  // and the attitude controller stopped.
  OutputTracker outputs(state != 1, state != 1);

  // State 3 ends the calibration: it stops the held outputs, then restarts the attitude
  // controller.
  if (state == 3)
  {
    for (const AppCommand& step : {stop_output_test(), start_attitude_control()})
    {
      // The failing step is passed on so that the undo list does not retry that same command.
      if (!run_app_command(step, outputs))
        return fail_sequence(&step, outputs);
    }
    res.success = true;
    res.message.clear();
    return true;
  }

  const AppCommand stop_test = stop_output_test();
  if (!run_app_command(stop_test, outputs))
    return fail_sequence(&stop_test, outputs);
  // This pause lets the output test settle before the controller is stopped or new outputs are
  // held.
  ros::Duration(APP_SETTLE_S).sleep();
  if (state == 1)
  {
    const AppCommand stop_control = stop_attitude_control();
    if (!run_app_command(stop_control, outputs))
      return fail_sequence(&stop_control, outputs);
  }

  // The autopilot's limit is read even when the request brings its own value.
  const std::string param_name = state == 1 ? "PWM_MAX" : "PWM_MIN";
  float autopilot_pwm = 0.0f;
  // A refused read logs the reboot request, while a value that is not a number only undoes the
  // outputs; both return false.
  switch (read_pwm_param(param_name, autopilot_pwm))
  {
    case ReadResult::Refused:
      return fail_sequence(nullptr, outputs);
    case ReadResult::NotANumber:
      undo_outputs(nullptr, outputs);
      return false;
    case ReadResult::Ok:
      break;
  }
  // A nonzero requested value wins. For example, state 2 with pwm_min 0 and PWM_MIN "1000.000000"
  // holds 1000.
  const double pwm = requested_pwm != 0.0f ? requested_pwm : autopilot_pwm;
  if (!pwm_in_range(pwm))
  {
    ROS_ERROR_STREAM("[SETUP API] " << param_name << " out of range (0 to 65535): " << pwm);
    return fail_sequence(nullptr, outputs);
  }

  // The outputs stay held at this PWM until a later request with state 2 or 3 stops them.
  const AppCommand hold = hold_esc_outputs(channels, pwm);
  if (!run_app_command(hold, outputs))
    return fail_sequence(&hold, outputs);
  res.success = true;
  res.message.clear();
  return true;
}

bool SetupAPI::actuatorTestingCb(core_api::ActuatorTesting::Request& req, core_api::ActuatorTesting::Response& res)
{
  res.success = false;
  // ArduPilot uses its own motor test command, so the board gate and the app sequence below are
  // skipped.
  if (is_ardupilot())
  {
    if (!motor_test_duration_ok(req.duration))
    {
      answer(res, false, Text::Error, "actuator_testing duration must be a finite number of seconds, not negative");
      return true;
    }
    // Motor instance, throttle in percent, 15 %, for the duration.
    const CommandParams params{static_cast<float>(req.actuator), 0.0f, 15.0f, req.duration, 0, 0, 0};
    if (send_command(CMD_DO_MOTOR_TEST, params))
      answer(res, true, Text::Info, "actuator_testing started");
    else
      answer(res, false, Text::Error, "failed to initiate actuator_testing");
    return true;
  }
  if (!board_gate_passes())
  {
    answer(res, false, Text::Error, "actuator_testing API is not available for PX4 OR DJI");
    return true;
  }
  if (!motor_test_duration_ok(req.duration))
  {
    answer(res, false, Text::Error, "actuator_testing duration must be a finite number of seconds, not negative");
    return true;
  }

  // Nothing is held at the start, so a failure on the first step has nothing to undo.
  OutputTracker outputs(false, false);
  const AppCommand stop_control = stop_attitude_control();
  if (!run_app_command(stop_control, outputs))
    return fail_sequence(&stop_control, outputs);

  float pwm_min = 0.0f;
  float pwm_max = 0.0f;
  // Both limits are read before any motor moves; a refusal here restarts the controller that was
  // just stopped.
  for (const auto& [name, value] : {std::pair<const char*, float*>{"PWM_MIN", &pwm_min}, {"PWM_MAX", &pwm_max}})
  {
    switch (read_pwm_param(name, *value))
    {
      case ReadResult::Refused:
        return fail_sequence(nullptr, outputs);
      case ReadResult::NotANumber:
        undo_outputs(nullptr, outputs);
        return false;
      case ReadResult::Ok:
        break;
    }
  }
  ros::Duration(APP_SETTLE_S).sleep();

  // Motor 0 spins nothing: the output test is only stopped.
  AppCommand drive = stop_output_test();
  if (req.actuator != 0)
  {
    // The test PWM is 10 % of the span above the minimum: PWM_MIN 1000 and PWM_MAX 2000 give 1100.
    const double pwm = motor_test_pwm(pwm_min, pwm_max);
    if (!pwm_in_range(pwm))
    {
      ROS_ERROR_STREAM("[SETUP API] actuator_testing PWM out of range (0 to 65535): " << pwm);
      return fail_sequence(nullptr, outputs);
    }
    drive = hold_motor(req.actuator, pwm);
  }
  if (!run_app_command(drive, outputs))
    return fail_sequence(&drive, outputs);
  // The callback blocks for the whole test; duration is already known to be finite, not negative
  // and within int32 seconds.
  ros::Duration(static_cast<double>(req.duration)).sleep();

  // "stop reset" does not begin with "start", so the tracker records the output test as no longer
  // running.
  const AppCommand end_test = end_motor_test();
  if (!run_app_command(end_test, outputs))
    return fail_sequence(&end_test, outputs);
  ros::Duration(APP_SETTLE_S).sleep();
  const AppCommand start_control = start_attitude_control();
  if (!run_app_command(start_control, outputs))
    return fail_sequence(&start_control, outputs);

  res.success = true;
  res.message.clear();
  return true;
}

// ---- helpers ----------------------------------------------------------------

void SetupAPI::publish_zarl_mode()
{
  if (!last_state_)
    return;
  // This copies the bridge's state and replaces only the mode; for example, "AUTO.LOITER" becomes
  // "API|HOLD".
  zarl_state_ = *last_state_;
  zarl_state_.mode = unified_mode_name(last_state_->mode, last_state_->mav_type);
  zarl_state_pub_.publish(zarl_state_);
}

bool SetupAPI::is_ardupilot() const
{
  // This stays false until the first state arrives.
  return last_state_ && last_state_->mav_autopilot == zarl_common::MAV_AUTOPILOT_ARDUPILOT;
}

bool SetupAPI::board_gate_passes() const
{
  return get_device_type() == FLIGHT_COMPUTER_BOARD;
}

// A command counts as accepted only when the call goes through and mavros also reports success.
bool SetupAPI::send_command(uint16_t command, const CommandParams& params)
{
  mavros_msgs::CommandLong srv =
      zarl_common::command_long(command, {params[0], params[1], params[2], params[3], params[4], params[5], params[6]});
  ros::ServiceClient client = nh_.serviceClient<mavros_msgs::CommandLong>("mavros/cmd/command");
  return client.call(srv) && srv.response.success;
}

// The tracker changes only after the autopilot accepts a command, so a refused command never
// alters what undo replays.
bool SetupAPI::run_app_command(const AppCommand& command, OutputTracker& outputs)
{
  mavros_msgs::AutopilotAppControl srv;
  srv.request.app_name = command.app;
  srv.request.arguments = command.arguments;
  ros::ServiceClient client = nh_.serviceClient<mavros_msgs::AutopilotAppControl>("mavros/autopilot_app_control");
  if (!client.call(srv) || !srv.response.success)
    return false;
  outputs.ran(command);
  return true;
}

// Undo commands also run through run_app_command and update the tracker. If one of them fails, it
// is logged and the rest still run.
void SetupAPI::undo_outputs(const AppCommand* failed, OutputTracker& outputs)
{
  for (const AppCommand& command : outputs.undo(failed))
  {
    if (!run_app_command(command, outputs))
      ROS_ERROR_STREAM("[SETUP API] could not undo: " << command.app << " " << command.arguments);
  }
}

// This always returns false, so a callback can return its result directly as the service result.
bool SetupAPI::fail_sequence(const AppCommand* failed, OutputTracker& outputs)
{
  undo_outputs(failed, outputs);
  ROS_FATAL("[SETUP API] must reboot the system");
  return false;
}

SetupAPI::ReadResult SetupAPI::read_pwm_param(const std::string& name, float& value)
{
  core_api::ParamGet srv;
  srv.request.param_id = name;
  ros::ServiceClient client = nh_.serviceClient<core_api::ParamGet>("param/param_get");
  if (!client.call(srv) || !srv.response.success)
    return ReadResult::Refused;
  // The parameter arrives as text, and only the number that leading_number finds in it is used.
  const std::optional<double> number = zarl_common::leading_number(srv.response.param_info.param_value);
  if (!number)
  {
    ROS_ERROR_STREAM("[SETUP API] " << name << " is not a number: " << srv.response.param_info.param_value);
    return ReadResult::NotANumber;
  }
  // float32 on purpose: the PWM travels as float. A number beyond float range
  // becomes infinite, which the PWM range check refuses.
  value = std::fabs(*number) > std::numeric_limits<float>::max()
              ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(*number > 0 ? 1 : -1))
              : static_cast<float>(*number);
  return ReadResult::Ok;
}

// Text::Error sets the error flag of the shared answer helper, and every message gets the node's
// prefix.
template <class Response>
void SetupAPI::answer(Response& res, bool success, Text kind, const std::string& text)
{
  zarl_common::error_or_info_answer(res, success, kind == Text::Error, "[SETUP API] ", text);
}
