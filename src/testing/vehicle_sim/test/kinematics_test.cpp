// Plain arithmetic of the simulated vehicle.
#include <cmath>

#include <gtest/gtest.h>

#include "vehicle_sim/kinematics.h"

using namespace vehicle_sim;

namespace
{
// Straight-line Euclidean distance between two NED points.
double distance(const Ned& a, const Ned& b)
{
  return std::sqrt(std::pow(a.north - b.north, 2) + std::pow(a.east - b.east, 2) + std::pow(a.down - b.down, 2));
}
}  // namespace

TEST(StepToward, MovesAtBoundedSpeedAndStopsShortOfTheTarget)
{
  struct Case
  {
    Ned from, to;
    double dt_s;
    Ned expected;
  };
  // 5 m/s horizontal, 2 m/s vertical, residual 2.5 mm.
  const Case cases[] = {
      {{0, 0, 0}, {10, 0, 0}, 1.0, {5, 0, 0}},         // horizontal bound
      {{0, 0, 0}, {0, 0, -10}, 1.0, {0, 0, -2}},       // vertical bound
      {{0, 0, 0}, {3, 4, 0}, 0.5, {1.5, 2.0, 0}},      // 2.5 m along 3-4-5
      {{0, 0, 0}, {1, 0, 0}, 1.0, {0.9975, 0, 0}},     // arrives: stops 2.5 mm short
      {{0.999, 0, 0}, {1, 0, 0}, 1.0, {0.999, 0, 0}},  // within the residual: stays
      {{0, 0, 0}, {10, 0, -10}, 1.0, {2, 0, -2}},      // straight line, vertical limits
  };
  for (const Case& c : cases)
  {
    // From (0,0,0) to (3,4,0) in 0.5 s, 5 m/s allows 2.5 m of the 5 m distance, which is half the
    // way, giving (1.5, 2.0). Toward (10,0,-10), the 2 m vertical limit allows only a fifth of the
    // way, so north also moves 2 m and the path stays straight.
    const Ned got = step_toward(c.from, c.to, 5.0, 2.0, c.dt_s, 0.0025);
    EXPECT_NEAR(got.north, c.expected.north, 1e-9);
    EXPECT_NEAR(got.east, c.expected.east, 1e-9);
    EXPECT_NEAR(got.down, c.expected.down, 1e-9);
  }
}

TEST(StepToward, RepeatedStepsSettleNearButNeverOnTheTarget)
{
  Ned p{0, 0, 0};
  const Ned target{12.3, -4.5, -7.0};
  // 400 steps of 0.05 s make 20 s, far more than the 3.5 s that the 7 m climb needs at 2 m/s, so
  // the point has settled.
  for (int i = 0; i < 400; ++i)
    p = step_toward(p, target, 5.0, 2.0, 0.05, 0.0025);
  // Settling means resting exactly the residual away, not reaching the target.
  EXPECT_NEAR(distance(p, target), 0.0025, 1e-9);
  EXPECT_NE(p.north, target.north);
  EXPECT_NE(p.down, target.down);
}

TEST(BoundVelocity, LimitsHorizontalAndVerticalParts)
{
  // The horizontal part (6, 8) has length 10 and is scaled to 5, giving (3, 4); the vertical -3 is
  // clipped to -2 on its own.
  const Ned v = bound_velocity(Ned{6, 8, -3}, 5.0, 2.0);
  EXPECT_NEAR(v.north, 3.0, 1e-12);
  EXPECT_NEAR(v.east, 4.0, 1e-12);
  EXPECT_NEAR(v.down, -2.0, 1e-12);
  // Parts already within both limits come back unchanged.
  const Ned slow = bound_velocity(Ned{1, 0, 0.5}, 5.0, 2.0);
  EXPECT_DOUBLE_EQ(slow.north, 1.0);
  EXPECT_DOUBLE_EQ(slow.down, 0.5);
}

TEST(Yaw, WrapsAndTurnsTheShorterWay)
{
  // The range is half-open: -pi maps to +pi, so wrapped yaw lies in (-pi, pi].
  EXPECT_NEAR(wrap_pi(3 * M_PI / 2), -M_PI / 2, 1e-12);
  EXPECT_NEAR(wrap_pi(-M_PI), M_PI, 1e-12);
  EXPECT_NEAR(wrap_pi(0.3), 0.3, 1e-12);
  // From 3.0 to -3.0 the short way crosses pi (increasing yaw).
  EXPECT_NEAR(step_yaw(3.0, -3.0, 0.1, 1.0), 3.1, 1e-12);
  // The expected values fit a largest turn of the third argument times the fourth: 0.05 lies
  // inside 0.1 and is reached, while 0.5 x 0.5 limits the last case to -0.25.
  EXPECT_NEAR(step_yaw(0.0, 0.05, 0.1, 1.0), 0.05, 1e-12);
  EXPECT_NEAR(step_yaw(0.0, -1.0, 0.5, 0.5), -0.25, 1e-12);
}

TEST(Geodesy, LocalOffsetsRoundTripAndPointTheRightWay)
{
  const Geo origin{47.397742, 8.545594, 488.0};
  const Ned local{100.0, -50.0, -20.0};
  const Geo g = local_to_geo(origin, local);
  EXPECT_GT(g.latitude_deg, origin.latitude_deg);    // north
  EXPECT_LT(g.longitude_deg, origin.longitude_deg);  // west
  EXPECT_NEAR(g.altitude_m, 508.0, 1e-9);            // 20 m up
  // 111194.9 m is one degree of latitude on a 6371 km sphere; the check allows 0.1 m.
  EXPECT_NEAR((g.latitude_deg - origin.latitude_deg) * 111194.9, 100.0, 0.1);
  const Ned back = geo_to_local(origin, g);
  EXPECT_NEAR(back.north, local.north, 1e-6);
  EXPECT_NEAR(back.east, local.east, 1e-6);
  EXPECT_NEAR(back.down, local.down, 1e-9);
}

TEST(Modes, NamesAndBehaviourPerAutopilot)
{
  struct Case
  {
    Flavour flavour;
    const char* mode;
    bool known;
    ModeBehaviour behaviour;
  };
  const Case cases[] = {
      {Flavour::Px4, "OFFBOARD", true, ModeBehaviour::Api},
      {Flavour::Px4, "AUTO.TAKEOFF", true, ModeBehaviour::TakeOff},
      {Flavour::Px4, "AUTO.LAND", true, ModeBehaviour::Land},
      {Flavour::Px4, "AUTO.RTL", true, ModeBehaviour::Return},
      {Flavour::Px4, "AUTO.LOITER", true, ModeBehaviour::Hold},
      {Flavour::Px4, "GUIDED", false, ModeBehaviour::Api},
      {Flavour::Apm, "GUIDED", true, ModeBehaviour::Api},
      {Flavour::Apm, "BRAKE", true, ModeBehaviour::Hold},
      {Flavour::Apm, "LAND", true, ModeBehaviour::Land},
      {Flavour::Apm, "RTL", true, ModeBehaviour::Return},
      {Flavour::Apm, "OFFBOARD", false, ModeBehaviour::Api},
      {Flavour::Apm, "", false, ModeBehaviour::Hold},
  };
  // is_known_mode depends on the flavour, while mode_behaviour takes only the name: GUIDED maps to
  // Api even for PX4, where it is unknown, and the empty name maps to Hold.
  for (const Case& c : cases)
  {
    EXPECT_EQ(is_known_mode(c.flavour, c.mode), c.known) << c.mode;
    EXPECT_EQ(mode_behaviour(c.mode), c.behaviour) << c.mode;
  }
  EXPECT_EQ(api_mode_name(Flavour::Px4), "OFFBOARD");
  EXPECT_EQ(api_mode_name(Flavour::Apm), "GUIDED");
  // 12 and 3 are MAVLink's MAV_AUTOPILOT values for PX4 and ArduPilot.
  EXPECT_EQ(mav_autopilot_code(Flavour::Px4), 12);
  EXPECT_EQ(mav_autopilot_code(Flavour::Apm), 3);
}

TEST(DjiFlightStatus, OnGroundCodesDependOnFirmware)
{
  // legacy, armed, landed, taking off, landing -> status
  EXPECT_EQ(dji_flight_status(false, false, true, false, false), 0);
  // Without legacy firmware, a landed vehicle is 0 when disarmed and 1 when armed, and an airborne
  // one is 2. With legacy firmware, landed (disarmed here) is 1, taking off is 2, in the air is 3
  // and landing is 4.
  EXPECT_EQ(dji_flight_status(false, true, true, false, false), 1);
  EXPECT_EQ(dji_flight_status(false, true, false, false, false), 2);
  EXPECT_EQ(dji_flight_status(true, false, true, false, false), 1);
  EXPECT_EQ(dji_flight_status(true, true, false, true, false), 2);
  EXPECT_EQ(dji_flight_status(true, true, false, false, false), 3);
  EXPECT_EQ(dji_flight_status(true, true, false, false, true), 4);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
