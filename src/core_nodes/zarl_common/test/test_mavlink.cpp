// The MAVLink numbers as MAVLink defines them, and the one COMMAND_LONG
// request every node builds.
#include <gtest/gtest.h>

#include <string>

#include "zarl_common/command_long.h"
#include "zarl_common/mavlink.h"

// Each constant is compared with the number written out here, so a wrong value in the header fails
// with the constant's name in the message.
TEST(Mavlink, CommandAndAutopilotNumbersAreMavlinks)
{
  using namespace zarl_common;
  // name serves only the failure message; number is the value the header gives, and mavlink is the
  // one expected.
  const struct
  {
    const char* name;
    unsigned number;
    unsigned mavlink;
  } cases[] = {
      {"MAV_CMD_NAV_WAYPOINT", MAV_CMD_NAV_WAYPOINT, 16},
      {"MAV_CMD_NAV_RETURN_TO_LAUNCH", MAV_CMD_NAV_RETURN_TO_LAUNCH, 20},
      {"MAV_CMD_NAV_LAND", MAV_CMD_NAV_LAND, 21},
      {"MAV_CMD_NAV_TAKEOFF", MAV_CMD_NAV_TAKEOFF, 22},
      {"MAV_CMD_CONDITION_YAW", MAV_CMD_CONDITION_YAW, 115},
      {"MAV_CMD_DO_SET_HOME", MAV_CMD_DO_SET_HOME, 179},
      {"MAV_CMD_SLEEP_WAKE", MAV_CMD_SLEEP_WAKE, 185},
      {"MAV_CMD_DO_REPOSITION", MAV_CMD_DO_REPOSITION, 192},
      {"MAV_CMD_DO_MOUNT_CONFIGURE", MAV_CMD_DO_MOUNT_CONFIGURE, 204},
      {"MAV_CMD_DO_MOUNT_CONTROL", MAV_CMD_DO_MOUNT_CONTROL, 205},
      {"MAV_CMD_DO_MOTOR_TEST", MAV_CMD_DO_MOTOR_TEST, 209},
      {"MAV_CMD_PREFLIGHT_CALIBRATION", MAV_CMD_PREFLIGHT_CALIBRATION, 241},
      {"MAV_CMD_PREFLIGHT_STORAGE", MAV_CMD_PREFLIGHT_STORAGE, 245},
      {"MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN", MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN, 246},
      {"MAV_CMD_MISSION_START", MAV_CMD_MISSION_START, 300},
      {"MAV_CMD_COMPONENT_ARM_DISARM", MAV_CMD_COMPONENT_ARM_DISARM, 400},
      {"MAV_CMD_GET_HOME_POSITION", MAV_CMD_GET_HOME_POSITION, 410},
      {"MAV_AUTOPILOT_ARDUPILOT", MAV_AUTOPILOT_ARDUPILOT, 3},
      {"MAV_AUTOPILOT_PX4", MAV_AUTOPILOT_PX4, 12},
      {"MAV_TYPE_FIXED_WING", MAV_TYPE_FIXED_WING, 1},
      {"MAV_STATE_STANDBY", MAV_STATE_STANDBY, 3},
      {"MAV_STATE_ACTIVE", MAV_STATE_ACTIVE, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.mavlink, c.number) << c.name;
}

// Mode names are compared as whole strings: the PX4_MODE_ automatic modes carry the "AUTO." prefix
// and the APM_MODE_ names are bare, so a missing or extra prefix shows here.
TEST(Mavlink, ModeNamesAreTheAutopilotsOwn)
{
  using namespace zarl_common;
  const struct
  {
    // A std::string, so EXPECT_EQ compares contents rather than the addresses of two character
    // arrays.
    std::string name;
    const char* autopilots;
  } cases[] = {
      {PX4_MODE_OFFBOARD, "OFFBOARD"},
      {PX4_MODE_TAKEOFF, "AUTO.TAKEOFF"},
      {PX4_MODE_LAND, "AUTO.LAND"},
      {PX4_MODE_RTL, "AUTO.RTL"},
      {PX4_MODE_MISSION, "AUTO.MISSION"},
      {PX4_MODE_LOITER, "AUTO.LOITER"},
      {APM_MODE_GUIDED, "GUIDED"},
      {APM_MODE_LAND, "LAND"},
      {APM_MODE_RTL, "RTL"},
      {APM_MODE_AUTO, "AUTO"},
      {APM_MODE_LOITER, "LOITER"},
      {APM_MODE_BRAKE, "BRAKE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.autopilots, c.name);
}

// Each parameter gets a distinct value, and param7 a negative fraction, so two swapped fields or a
// lost sign would fail.
TEST(CommandLong, EachParameterLandsInItsOwnFieldOfARequestForTheAutopilot)
{
  zarl_common::CommandParams params;
  params.param1 = 1.0f;
  params.param2 = 2.0f;
  params.param3 = 3.0f;
  params.param4 = 4.0f;
  params.param5 = 5.0f;
  params.param6 = 6.0f;
  params.param7 = -7.5f;
  const mavros_msgs::CommandLong srv = zarl_common::command_long(zarl_common::MAV_CMD_NAV_TAKEOFF, params);
  // The request goes to the autopilot alone with confirmation 0. Its command field must hold 22,
  // the number the table above checks for MAV_CMD_NAV_TAKEOFF.
  EXPECT_FALSE(srv.request.broadcast);
  EXPECT_EQ(0, srv.request.confirmation);
  EXPECT_EQ(22, srv.request.command);
  // The fields are gathered into arrays so the loop can name a failing one as param1 to param7.
  const float sent[] = {srv.request.param1, srv.request.param2, srv.request.param3, srv.request.param4,
                        srv.request.param5, srv.request.param6, srv.request.param7};
  const float expected[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, -7.5f};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(expected[i], sent[i]) << "param" << i + 1;
}

TEST(CommandLong, UnsetParametersAreZero)
{
  // Only param1 is set; the other six must come out as 0.0 in the request.
  zarl_common::CommandParams params;
  params.param1 = 1.0f;
  const mavros_msgs::CommandLong srv = zarl_common::command_long(zarl_common::MAV_CMD_COMPONENT_ARM_DISARM, params);
  EXPECT_EQ(400, srv.request.command);
  EXPECT_EQ(1.0f, srv.request.param1);
  for (float p : {srv.request.param2, srv.request.param3, srv.request.param4, srv.request.param5, srv.request.param6,
                  srv.request.param7})
    EXPECT_EQ(0.0f, p);
  // command_long can also be called with no params at all; param1 is then 0 as well.
  EXPECT_EQ(0.0f, zarl_common::command_long(zarl_common::MAV_CMD_NAV_LAND).request.param1);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
