/*
 * Builds the MAVLink command parameters and the app commands (an app name plus argument text) that
 * the setup node sends, and checks PWM and duration values. OutputTracker starts from what the
 * caller says is already in force. ran() updates it after each accepted command. undo() lists the
 * commands that leave outputs stopped and attitude control running.
 */
#include "core_api_nodes/setup_api/setup_commands.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace setup_api
{

const char* const APP_ACTUATOR_TESTING = "actuator_testing";
const char* const APP_ATTITUDE_CONTROL = "mc_att_control";

// Each known module sets one parameter slot; for example, module 4 puts 1 in param4 and module 5
// puts 2 there.
CommandParams calibration_params(int module)
{
  CommandParams p{};  // all zero: module 6 and unknown modules
  switch (module)
  {
    case 1:
      p[4] = 1.0f;
      break;  // accelerometer
    case 2:
      p[0] = 1.0f;
      break;  // gyroscope
    case 3:
      p[1] = 1.0f;
      break;  // magnetometer
    case 4:
      p[3] = 1.0f;
      break;  // radio
    case 5:
      p[3] = 2.0f;
      break;  // RC trim
    case 7:
      p[4] = 2.0f;
      break;  // board level
    case 8:
      p[5] = 1.0f;
      break;  // param6 calibration (airspeed on PX4)
    default:
      break;
  }
  return p;
}

AppCommand stop_output_test()
{
  return {APP_ACTUATOR_TESTING, "stop"};
}
AppCommand end_motor_test()
{
  return {APP_ACTUATOR_TESTING, "stop reset"};
}
AppCommand stop_attitude_control()
{
  return {APP_ATTITUDE_CONTROL, "stop"};
}
AppCommand start_attitude_control()
{
  return {APP_ATTITUDE_CONTROL, "start"};
}

AppCommand hold_esc_outputs(const std::string& channel_list, double pwm)
{
  // There is no space after -c: channel list "1234" with pwm 1000 gives "start -c1234 -p
  // 1000.000000".
  return {APP_ACTUATOR_TESTING, "start -c" + channel_list + " -p " + pwm_text(pwm)};
}

AppCommand hold_motor(unsigned motor, double pwm)
{
  // A space separates -c from the motor number: motor 3 with pwm 1100 gives "start -c 3 -p
  // 1100.000000".
  return {APP_ACTUATOR_TESTING, "start -c " + std::to_string(motor) + " -p " + pwm_text(pwm)};
}

std::string esc_channel_list(int num_escs)
{
  std::string list;
  // Channel numbers are joined as digits with no separator; a num_escs of 0 or less gives an empty
  // list.
  for (int channel = 1; channel <= num_escs; ++channel)
    list += std::to_string(channel);
  return list;
}

std::string pwm_text(double pwm)
{
  char text[64];
  std::snprintf(text, sizeof(text), "%.6f", pwm);
  return text;
}

bool pwm_in_range(double pwm)
{
  // NaN and infinity fail isfinite, so a parameter that read as out of float range is refused
  // here.
  return std::isfinite(pwm) && pwm >= 0.0 && pwm <= PWM_LIMIT_US;
}

double motor_test_pwm(float pwm_min, float pwm_max)
{
  // The span is taken in float32, and the 10 % step and the addition are then done in double.
  const float span = pwm_max - pwm_min;  // float32 on purpose
  return static_cast<double>(pwm_min) + static_cast<double>(span) * 0.1;
}

bool motor_test_duration_ok(float duration_s)
{
  // Durations above int32 max seconds are refused, since the caller sleeps for this many seconds.
  return std::isfinite(duration_s) && duration_s >= 0.0f &&
         static_cast<double>(duration_s) <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

OutputTracker::OutputTracker(bool output_test_running, bool attitude_control_stopped)
    : output_test_running_(output_test_running), attitude_control_stopped_(attitude_control_stopped)
{}

void OutputTracker::ran(const AppCommand& command)
{
  // Any actuator_testing argument that begins with "start" marks the test as running, and "stop"
  // or "stop reset" clears it. Commands for other apps change nothing.
  if (command.app == APP_ACTUATOR_TESTING)
    output_test_running_ = command.arguments.compare(0, 5, "start") == 0;
  else if (command.app == APP_ATTITUDE_CONTROL)
    attitude_control_stopped_ = command.arguments == "stop";
}

std::vector<AppCommand> OutputTracker::undo(const AppCommand* failed) const
{
  std::vector<AppCommand> commands;
  // Outputs first, so the motors are quiet before the controller takes over.
  if (output_test_running_)
    commands.push_back(stop_output_test());
  if (attitude_control_stopped_)
    commands.push_back(start_attitude_control());
  // The command that just failed is dropped; for example, a failed start_attitude_control leaves
  // only stop_output_test, if the test is running.
  if (failed)
  {
    std::vector<AppCommand> kept;
    for (const AppCommand& command : commands)
    {
      if (!(command == *failed))
        kept.push_back(command);
    }
    commands.swap(kept);
  }
  return commands;
}

}  // namespace setup_api
