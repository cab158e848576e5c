// What rigwright sends to the autopilot: MAVLink command parameters, the
// command lines of the autopilot applications "actuator_testing" and
// "mc_att_control", and the bookkeeping that lets a failed ESC calibration or
// motor test put the outputs back in order. No ROS in here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zarl_common/mavlink.h>

namespace setup_api
{

// ---- MAVLink commands -------------------------------------------------------

constexpr uint16_t CMD_PREFLIGHT_CALIBRATION = zarl_common::MAV_CMD_PREFLIGHT_CALIBRATION;
constexpr uint16_t CMD_PREFLIGHT_REBOOT_SHUTDOWN = zarl_common::MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN;
constexpr uint16_t CMD_SLEEP_WAKE = zarl_common::MAV_CMD_SLEEP_WAKE;  // sleep (2) / wake (0)
constexpr uint16_t CMD_DO_MOTOR_TEST = zarl_common::MAV_CMD_DO_MOTOR_TEST;

using CommandParams = std::array<float, 7>;  // param1 .. param7

// Parameters of command 241 for a calibration module (1 accelerometer,
// 2 gyroscope, 3 magnetometer, 4 radio, 5 RC trim, 6 none, 7 board level,
// 8 param6 calibration); any other module gives all zeros.
CommandParams calibration_params(int module);

// ---- Application command lines ---------------------------------------------

extern const char* const APP_ACTUATOR_TESTING;
extern const char* const APP_ATTITUDE_CONTROL;

struct AppCommand
{
  std::string app;
  std::string arguments;

  bool operator==(const AppCommand& other) const { return app == other.app && arguments == other.arguments; }
};

AppCommand stop_output_test();        // actuator_testing "stop"
AppCommand end_motor_test();          // actuator_testing "stop reset"
AppCommand stop_attitude_control();   // mc_att_control "stop"
AppCommand start_attitude_control();  // mc_att_control "start"

// actuator_testing "start -c<channels> -p <pwm>" (no blank before the list).
AppCommand hold_esc_outputs(const std::string& channel_list, double pwm);
// actuator_testing "start -c <motor> -p <pwm>".
AppCommand hold_motor(unsigned motor, double pwm);

// "1234" for four ESCs, "12345678910" for ten, empty below one.
std::string esc_channel_list(int num_escs);

// A PWM value as the applications read it: fixed notation, six decimals.
std::string pwm_text(double pwm);

// ---- Values ------------------------------------------------------------------

// Highest PWM pulse width (microseconds) an autopilot output holds: 16 bits.
constexpr double PWM_LIMIT_US = 65535.0;

// True for a PWM value the command lines can carry: finite, 0 to PWM_LIMIT_US.
bool pwm_in_range(double pwm);

// Motor test PWM: 10 % of the way from min to max (the span in single
// precision, the rest in double precision).
double motor_test_pwm(float pwm_min, float pwm_max);

// True for a motor test duration the node can wait out: finite, not negative,
// within the range of a ROS duration.
bool motor_test_duration_ok(float duration_s);

// ---- Undo bookkeeping ------------------------------------------------------

// What the output test and attitude controller apps are believed to be doing,
// updated only by commands the autopilot ran. undo() lists the commands that
// bring the vehicle back to normal flight control: the output test stopped and
// the attitude controller running.
class OutputTracker
{
 public:
  OutputTracker(bool output_test_running, bool attitude_control_stopped);

  // The autopilot ran this command.
  void ran(const AppCommand& command);

  // Commands that undo what is running, in order; `failed` (the command that
  // was just refused, if any) is not repeated.
  std::vector<AppCommand> undo(const AppCommand* failed) const;

  bool output_test_running() const { return output_test_running_; }
  bool attitude_control_stopped() const { return attitude_control_stopped_; }

 private:
  bool output_test_running_;
  bool attitude_control_stopped_;
};

}  // namespace setup_api
