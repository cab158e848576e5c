// Mode names to mode classes, and the mode names the node asks for.

#include <gtest/gtest.h>

#include "rules/mode_class.h"

using namespace navigation_api;

namespace
{

// Vehicle-type codes passed as the mav_type argument; the table below shows that LOITER and BRAKE
// fall in different classes for the two.
constexpr uint8_t MULTICOPTER = 2;
constexpr uint8_t FIXED_WING = 1;

// Each row is one lookup. Without a vehicle state every name gives MODE_UNKNOWN: OFFBOARD gives
// MODE_API only once has_state is true. The same name can change class with the vehicle type.
// Names must match whole, so "AUT" and "" are not taken as "AUTO".
TEST(ModeClass, ModeNamesMapToTheirClass)
{
  struct Case
  {
    // False stands for no vehicle state yet; only the first row uses it.
    bool has_state;
    const char* mode;
    uint8_t mav_type;
    int expected;
  };
  const Case cases[] = {
      {false, "OFFBOARD", MULTICOPTER, MODE_UNKNOWN},
      {true, "MANUAL", MULTICOPTER, MODE_RC},
      {true, "STABILIZE", MULTICOPTER, MODE_RC},
      {true, "ALTCTL", MULTICOPTER, MODE_RC},
      {true, "POSCTL", MULTICOPTER, MODE_RC},
      {true, "ALT_HOLD", MULTICOPTER, MODE_RC},
      {true, "POSHOLD", MULTICOPTER, MODE_RC},
      {true, "LOITER", MULTICOPTER, MODE_RC},
      {true, "LOITER", FIXED_WING, MODE_HOLD},
      {true, "BRAKE", MULTICOPTER, MODE_HOLD},
      {true, "BRAKE", FIXED_WING, MODE_UNKNOWN},
      {true, "AUTO.TAKEOFF", MULTICOPTER, MODE_TAKEOFF},
      {true, "AUTO.LAND", MULTICOPTER, MODE_LAND},
      {true, "LAND", MULTICOPTER, MODE_LAND},
      {true, "AUTO.RTL", MULTICOPTER, MODE_RTL},
      {true, "RTL", MULTICOPTER, MODE_RTL},
      {true, "AUTO.MISSION", MULTICOPTER, MODE_MISSION},
      {true, "AUTO.LOITER", FIXED_WING, MODE_HOLD},
      {true, "AUTO.PRECLAND", MULTICOPTER, MODE_AUTO},
      {true, "AUTO", MULTICOPTER, MODE_AUTO},
      {true, "OFFBOARD", MULTICOPTER, MODE_API},
      {true, "GUIDED", MULTICOPTER, MODE_API},
      {true, "ACRO", MULTICOPTER, MODE_UNKNOWN},
      {true, "", MULTICOPTER, MODE_UNKNOWN},
      {true, "AUT", MULTICOPTER, MODE_UNKNOWN},
  };
  for (const Case& c : cases)
  {
    // The streamed text names the failing row, since one test covers every case.
    EXPECT_EQ(c.expected, vehicle_mode_class(c.has_state, c.mode, c.mav_type))
        << "mode '" << c.mode << "' mav_type " << int(c.mav_type) << " state " << c.has_state;
  }
}

// Mode names differ by autopilot; any value other than AUTOPILOT_ARDUPILOT, such as 0 here, gets
// the same mission name as PX4.
TEST(ModeClass, RequestedModeNamesFollowTheAutopilot)
{
  EXPECT_EQ("AUTO", mission_mode_name(AUTOPILOT_ARDUPILOT));
  EXPECT_EQ("AUTO.MISSION", mission_mode_name(AUTOPILOT_PX4));
  EXPECT_EQ("AUTO.MISSION", mission_mode_name(0));
  EXPECT_EQ("GUIDED", api_mode_name(AUTOPILOT_ARDUPILOT));
  EXPECT_EQ("OFFBOARD", api_mode_name(AUTOPILOT_PX4));

  // On ArduPilot the hold name follows the vehicle type: BRAKE for a multicopter, LOITER for a
  // fixed wing.
  EXPECT_EQ("BRAKE", hold_mode_name(AUTOPILOT_ARDUPILOT, true, MULTICOPTER));
  EXPECT_EQ("LOITER", hold_mode_name(AUTOPILOT_ARDUPILOT, true, FIXED_WING));
  // ArduPilot before any vehicle state: LOITER.
  EXPECT_EQ("LOITER", hold_mode_name(AUTOPILOT_ARDUPILOT, false, 0));
  // AUTO.LOITER is a name the first test maps back to MODE_HOLD.
  EXPECT_EQ("AUTO.LOITER", hold_mode_name(AUTOPILOT_PX4, true, MULTICOPTER));
}

// Only MODE_MISSION is reached by classes other than its own, namely MODE_TAKEOFF and MODE_AUTO. A
// request for MODE_AUTO is not counted as reached even while the vehicle is in MODE_AUTO.
TEST(ModeClass, SwitchCountsAsReached)
{
  struct Case
  {
    int requested, current;
    bool reached;
  };
  const Case cases[] = {
      {MODE_MISSION, MODE_MISSION, true}, {MODE_MISSION, MODE_TAKEOFF, true}, {MODE_MISSION, MODE_AUTO, true},
      {MODE_MISSION, MODE_HOLD, false},   {MODE_HOLD, MODE_HOLD, true},       {MODE_HOLD, MODE_RC, false},
      {MODE_API, MODE_API, true},         {MODE_API, MODE_HOLD, false},       {MODE_AUTO, MODE_AUTO, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.reached, mode_switch_reached(c.requested, c.current)) << c.requested << " in " << c.current;
  }
}

// RC, MISSION, AUTO and UNKNOWN count as proof of flight. TAKEOFF, LAND, RTL, HOLD and API do not.
TEST(ModeClass, OnlyModesTheTakeOffDoesNotPassThroughTellThatTheVehicleFlies)
{
  const struct
  {
    int mode_class;
    bool airborne;
  } cases[] = {
      {MODE_RC, true},    {MODE_MISSION, true}, {MODE_AUTO, true},  {MODE_UNKNOWN, true}, {MODE_TAKEOFF, false},
      {MODE_LAND, false}, {MODE_RTL, false},    {MODE_HOLD, false}, {MODE_API, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.airborne, known_airborne_mode(c.mode_class)) << "mode class " << c.mode_class;
  }
}

// MODE_UNKNOWN gives false here while the previous test gives true for it, so the two checks
// differ on that class. HOLD, API and TAKEOFF count as not taken over.
TEST(ModeClass, ModesTheTakeOffNeverAsksForTellThatTheVehicleWasTakenOver)
{
  const struct
  {
    int mode_class;
    bool taken_over;
  } cases[] = {
      {MODE_RC, true},       {MODE_LAND, true},  {MODE_RTL, true},  {MODE_MISSION, true},  {MODE_AUTO, true},
      {MODE_TAKEOFF, false}, {MODE_HOLD, false}, {MODE_API, false}, {MODE_UNKNOWN, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.taken_over, taken_over_from_takeoff(c.mode_class)) << "mode class " << c.mode_class;
  }
}

}  // namespace
