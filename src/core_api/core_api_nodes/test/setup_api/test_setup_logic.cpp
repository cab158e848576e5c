// rigwright's pure logic: unified mode names, command parameters and lines,
// value checks and the undo bookkeeping of the output sequences.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core_api_nodes/setup_api/setup_commands.h"
#include "core_api_nodes/setup_api/unified_mode.h"

using namespace setup_api;

namespace
{
constexpr uint8_t QUAD = 2;
constexpr uint8_t FIXED_WING = 1;

struct ModeCase
{
  const char* mode;
  uint8_t mav_type;
  const char* unified;
};

TEST(UnifiedModeName, EveryRowOfTheTableInOrder)
{
  const ModeCase cases[] = {
      {"MANUAL", QUAD, "RC|MANUAL"},
      {"STABILIZE", QUAD, "RC|MANUAL"},
      {"STABILIZED", QUAD, "RC|MANUAL"},
      {"ALTCTL", QUAD, "RC|ALTCTL"},
      {"ALT_HOLD", QUAD, "RC|ALTCTL"},
      {"POSCTL", QUAD, "RC|POSCTL"},
      {"POSHOLD", QUAD, "RC|POSCTL"},
      {"AUTO.LAND", QUAD, "API|LAND"},
      {"LAND", QUAD, "API|LAND"},
      {"AUTO.TAKEOFF", QUAD, "API|TAKEOFF"},
      {"AUTO.MISSION", QUAD, "API|WAYPOINT"},
      {"AUTO", QUAD, "API|WAYPOINT"},  // before the AUTO prefix row
      {"AUTO.RTL", QUAD, "API|RTL"},
      {"RTL", QUAD, "API|RTL"},
      {"AUTO.LOITER", QUAD, "API|HOLD"},
      {"AUTO.LOITER", FIXED_WING, "API|HOLD"},
      {"LOITER", FIXED_WING, "API|HOLD"},
      {"LOITER", QUAD, "RC|LOITER"},
      {"LOITER", 0, "RC|LOITER"},
      {"BRAKE", QUAD, "API|HOLD"},
      {"BRAKE", FIXED_WING, "UNMAPPED|BRAKE"},
      {"AUTO.READY", QUAD, "API|AUTO"},
      {"AUTOTUNE", QUAD, "API|AUTO"},
      {"AUTO.FOLLOW_TARGET", FIXED_WING, "API|AUTO"},
      {"OFFBOARD", QUAD, "API|POSCTL"},
      {"GUIDED", FIXED_WING, "API|POSCTL"},
      {"ACRO", QUAD, "UNMAPPED|ACRO"},
      {"manual", QUAD, "UNMAPPED|manual"},  // case-sensitive
      {"AUT", QUAD, "UNMAPPED|AUT"},        // shorter than the prefix
      {"", QUAD, "UNMAPPED|"},
  };
  for (const ModeCase& c : cases)
    EXPECT_EQ(c.unified, unified_mode_name(c.mode, c.mav_type)) << c.mode << " mav_type " << int(c.mav_type);
}

TEST(CalibrationParams, EachModuleSetsOneParameter)
{
  struct Case
  {
    int module;
    int index;  // 0-based param index, -1 for none
    float value;
  };
  const Case cases[] = {{1, 4, 1.0f}, {2, 0, 1.0f}, {3, 1, 1.0f},  {4, 3, 1.0f},  {5, 3, 2.0f},  {6, -1, 0.0f},
                        {7, 4, 2.0f}, {8, 5, 1.0f}, {0, -1, 0.0f}, {9, -1, 0.0f}, {-1, -1, 0.0f}};
  for (const Case& c : cases)
  {
    const CommandParams p = calibration_params(c.module);
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(i == c.index ? c.value : 0.0f, p[i]) << "module " << c.module << " param" << i + 1;
  }
}

TEST(AppCommandLines, EscAndMotorLinesAsTheAppsReadThem)
{
  EXPECT_EQ("1234", esc_channel_list(4));
  EXPECT_EQ("12345678910", esc_channel_list(10));
  EXPECT_EQ("1", esc_channel_list(1));
  EXPECT_EQ("", esc_channel_list(0));
  EXPECT_EQ("", esc_channel_list(-3));

  EXPECT_EQ((AppCommand{"actuator_testing", "start -c1234 -p 1900.000000"}), hold_esc_outputs("1234", 1900.0f));
  EXPECT_EQ((AppCommand{"actuator_testing", "start -c -p 1050.000000"}), hold_esc_outputs("", 1050.0));
  EXPECT_EQ((AppCommand{"actuator_testing", "start -c 3 -p 1100.000000"}), hold_motor(3, 1100.0));
  EXPECT_EQ((AppCommand{"actuator_testing", "stop"}), stop_output_test());
  EXPECT_EQ((AppCommand{"actuator_testing", "stop reset"}), end_motor_test());
  EXPECT_EQ((AppCommand{"mc_att_control", "stop"}), stop_attitude_control());
  EXPECT_EQ((AppCommand{"mc_att_control", "start"}), start_attitude_control());
  EXPECT_EQ("1512.345703", pwm_text(1512.3457f));
}

TEST(MotorTestPwm, TenPercentAboveMinimum)
{
  EXPECT_EQ("1100.000000", pwm_text(motor_test_pwm(1000.0f, 2000.0f)));
  EXPECT_EQ("1085.000000", pwm_text(motor_test_pwm(1000.0f, 1850.0f)));
  EXPECT_EQ("950.000000", pwm_text(motor_test_pwm(1000.0f, 500.0f)));
  // A span beyond float range is infinite and never reaches a command line.
  EXPECT_FALSE(pwm_in_range(motor_test_pwm(-3e38f, 3e38f)));
}

TEST(ValueChecks, OnlyCarriableValuesPass)
{
  EXPECT_TRUE(pwm_in_range(0.0));
  EXPECT_TRUE(pwm_in_range(1900.0));
  EXPECT_TRUE(pwm_in_range(65535.0));
  EXPECT_FALSE(pwm_in_range(-1.0));
  EXPECT_FALSE(pwm_in_range(65535.5));
  EXPECT_FALSE(pwm_in_range(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(pwm_in_range(std::numeric_limits<double>::infinity()));

  EXPECT_TRUE(motor_test_duration_ok(0.0f));
  EXPECT_TRUE(motor_test_duration_ok(2.0f));
  EXPECT_FALSE(motor_test_duration_ok(-0.1f));
  EXPECT_FALSE(motor_test_duration_ok(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(motor_test_duration_ok(std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(motor_test_duration_ok(3e9f));  // beyond a ROS duration
}

// A failed step undoes exactly what is left running, the failed command not
// repeated, outputs before the controller.
TEST(OutputTracker, UndoPutsFlightControlBack)
{
  // Motor test: the controller was stopped, then the test start was refused.
  OutputTracker motor(false, false);
  motor.ran(stop_attitude_control());
  const AppCommand refused_start = hold_motor(3, 1100.0);
  EXPECT_EQ(std::vector<AppCommand>{start_attitude_control()}, motor.undo(&refused_start));

  // Motor test: running, and the end of the test was refused.
  motor.ran(refused_start);
  const AppCommand refused_end = end_motor_test();
  EXPECT_EQ((std::vector<AppCommand>{stop_output_test(), start_attitude_control()}), motor.undo(&refused_end));

  // First command refused: nothing was started.
  OutputTracker fresh(false, false);
  const AppCommand refused_stop = stop_attitude_control();
  EXPECT_TRUE(fresh.undo(&refused_stop).empty());

  // ESC state 2 continues a calibration: the refused stop is not repeated,
  // the controller comes back.
  OutputTracker calibrating(true, true);
  const AppCommand refused_test_stop = stop_output_test();
  EXPECT_EQ(std::vector<AppCommand>{start_attitude_control()}, calibrating.undo(&refused_test_stop));

  // ESC state 3, test stopped, controller start refused: nothing else to do.
  calibrating.ran(stop_output_test());
  const AppCommand refused_control_start = start_attitude_control();
  EXPECT_TRUE(calibrating.undo(&refused_control_start).empty());

  // A finished sequence leaves nothing to undo.
  calibrating.ran(start_attitude_control());
  EXPECT_TRUE(calibrating.undo(nullptr).empty());
}

}  // namespace
