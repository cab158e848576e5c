// telemix's conversions as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "telemix/telemix_logic.h"

namespace
{

// Each case checks that dji_on_ground is the inverse of armed, then checks every fixed State
// field. Status 0 is on the ground only in the current coding and 5 only in the legacy one, while
// 1 is on the ground in both.
TEST(FlightStatus, ArmedExactlyWhenNotOnTheGroundInEitherCoding)
{
  const struct
  {
    uint8_t status;
    bool legacy;
    bool armed;
  } cases[] = {
      // Current firmware: 0 motors off, 1 on the ground, 2 in the air.
      {0, false, false},
      {1, false, false},
      {2, false, true},
      {3, false, true},
      {5, false, true},
      // Firmware 3.1.10.0: 1 standby, 2 taking off, 3 in the air, 4 landing, 5 finished landing.
      {1, true, false},
      {5, true, false},
      {0, true, true},
      {2, true, true},
      {3, true, true},
      {4, true, true},
  };
  for (const auto& c : cases)
  {
    // Tags any failure with the status and coding of the case that produced it.
    SCOPED_TRACE(::testing::Message() << "status " << int(c.status) << (c.legacy ? " legacy" : " current"));
    EXPECT_EQ(!c.armed, telemix::dji_on_ground(c.status, c.legacy));
    const mavros_msgs::State state = telemix::dji_vehicle_state(c.status, c.legacy);
    EXPECT_EQ(c.armed, static_cast<bool>(state.armed));
    // 4 is active (armed) and 3 is standby.
    EXPECT_EQ(c.armed ? 4 : 3, state.mav_sys_status);
    EXPECT_TRUE(state.connected);
    EXPECT_FALSE(state.guided);
    EXPECT_EQ("UNMAPPED|DJI", state.mode);
    EXPECT_EQ(0, state.mav_type);
    EXPECT_EQ(50, state.mav_autopilot);
  }
}

TEST(RcSticks, AxisBecomesAPulseWidthClampedToSixteenBits)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    double axis;
    uint16_t channel;
  } cases[] = {
      {-1.0, 1000},    {0.0, 1500},  {1.0, 2000}, {0.25, 1625}, {0.2519, 1625},  // truncated
      {-4.0, 0},       {-3.0, 0},    {nan, 0},    {-inf, 0},    {200.0, 65535},
      {129.07, 65535}, {inf, 65535}, {-2.999, 0},  // 0.5 us truncates to 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.channel, telemix::rc_channel_from_axis(c.axis)) << "axis " << c.axis;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
