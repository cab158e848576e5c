// The projection must land on exactly the numbers the autopilot uses.

#include <cmath>

#include <gtest/gtest.h>

#include "node/call_context.h"
#include "rules/geodesy.h"

using namespace navigation_api;

namespace
{

// A 1e-12 degree tolerance is far finer than float32 input resolution, so the expected values
// below must match the computation to its last digits, not merely approximately.
constexpr double EXACT = 1e-12;

struct ReprojectCase
{
  float x_m, y_m;
  // Only the latitude may be NAN; the loop then skips the latitude check for that case but still
  // checks the longitude.
  double lat_deg, lon_deg;  // NAN: not checked
};

TEST(Geodesy, ReprojectionAroundReferenceMatchesAutopilotNumbers)
{
  MapProjectionReference ref;
  // map_projection_init returns 0 on success; every case below is projected around the reference
  // point 47 N, 8 E.
  ASSERT_EQ(0, map_projection_init(ref, 47.0, 8.0));
  // x_m moves north and changes latitude, y_m moves east and changes longitude; 100 m north adds
  // about 0.0009 degrees, 100 m east about 0.0013 degrees at this latitude.
  const ReprojectCase cases[] = {
      // The truncated degree constant does not cancel: (0, 0) is not exactly 47, 8.
      {0.0f, 0.0f, 46.99999999999112, 7.999999999998489},
      {100.0f, 0.0f, 47.00089932160679, 7.999999999998489},
      {0.0f, 100.0f, NAN, 8.001318656564619},
  };
  for (const ReprojectCase& c : cases)
  {
    double lat = 0.0;
    double lon = 0.0;
    ASSERT_EQ(0, map_projection_reproject(ref, c.x_m, c.y_m, lat, lon));
    if (!std::isnan(c.lat_deg))
    {
      EXPECT_NEAR(c.lat_deg, lat, EXACT) << "x " << c.x_m << " y " << c.y_m;
    }
    EXPECT_NEAR(c.lon_deg, lon, EXACT) << "x " << c.x_m << " y " << c.y_m;
  }
}

TEST(Geodesy, ReprojectionWithoutReferenceFailsAndLeavesOutputs)
{
  MapProjectionReference ref;
  double lat = 1.5;
  double lon = 2.5;
  // The reference was default-constructed and never passed to map_projection_init, so reproject
  // must return -1; lat and lon start at 1.5 and 2.5 so that any write to them would show.
  EXPECT_EQ(-1, map_projection_reproject(ref, 10.0f, 10.0f, lat, lon));
  EXPECT_EQ(1.5, lat);
  EXPECT_EQ(2.5, lon);
}

struct DeltaCase
{
  double lat0, lon0, alt0, lat1, lon1, alt1;
  float north, east, down;
  bool down_negative_zero;
};

TEST(Geodesy, DeltaNedBetweenTwoPoints)
{
  // Each case gives the start and end points and the expected north, east and down in metres; 10 m
  // of climb from 400 to 410 gives down -10.
  const DeltaCase cases[] = {
      {47.0, 8.0, 400.0, 47.001, 8.0, 410.0, 111.1949234008789f, 0.0f, -10.0f, false},
      {47.0, 8.0, 400.0, 47.0, 8.001, 400.0, 0.0004839974862989f, 75.83475494384766f, 0.0f, true},
      // Identical points take the k = 1 branch.
      {47.0, 8.0, 400.0, 47.0, 8.0, 400.0, 0.0f, 0.0f, 0.0f, true},
  };
  for (const DeltaCase& c : cases)
  {
    // NAN starting values make an output that was never written fail the checks below.
    float north = NAN;
    float east = NAN;
    float down = NAN;
    ASSERT_EQ(0, map_delta_ned(c.lat0, c.lon0, c.alt0, c.lat1, c.lon1, c.alt1, north, east, down));
    EXPECT_NEAR(c.north, north, EXACT) << c.lat1 << "," << c.lon1;
    EXPECT_NEAR(c.east, east, EXACT) << c.lat1 << "," << c.lon1;
    // Down is compared exactly, but -0.0 == 0.0 holds, so the sign of a zero is checked separately
    // below.
    EXPECT_EQ(c.down, down);
    if (c.down_negative_zero)
    {
      // Equal altitudes must give -0.0, not +0.0.
      EXPECT_TRUE(std::signbit(down)) << "down is -0";
    }
  }
}

TEST(Geodesy, BodyToNedTurnsByHeadingOnly)
{
  struct Case
  {
    float yaw;
    std::array<double, 3> body, ned;
  };
  // A yaw of pi/2 turns body x (1, 0) into NED east (0, 1); a yaw of pi flips both horizontal
  // axes.
  const Case cases[] = {
      {0.0f, {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}},
      {static_cast<float>(M_PI / 2), {1.0, 0.0, 5.0}, {0.0, 1.0, 5.0}},
      {static_cast<float>(M_PI), {1.0, 1.0, -2.0}, {-1.0, -1.0, -2.0}},
      {static_cast<float>(-M_PI / 2), {0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}},
  };
  for (const Case& c : cases)
  {
    const std::array<double, 3> ned = body_to_ned(c.yaw, c.body);
    for (int i = 0; i < 3; ++i)
    {
      // float32 sine and cosine on purpose
      EXPECT_NEAR(c.ned[i], ned[i], 1e-6) << "yaw " << c.yaw << " axis " << i;
    }
    // The vertical axis is not rotated and must come through exactly.
    EXPECT_EQ(c.body[2], ned[2]);
  }
}

TEST(Geodesy, PositionValidity)
{
  struct Case
  {
    double x, y, z;
    bool valid;
  };
  // A horizontal position at or within a small distance of the origin counts as invalid: (1e-8,
  // 1e-8) fails while (1e-6, 0) passes; z may be 0, and any NaN or infinity fails.
  const Case cases[] = {
      {0.0, 0.0, -5.0, false}, {1e-6, 0.0, -5.0, true}, {0.0, -1e-6, 0.0, true},     {1e-8, 1e-8, -5.0, false},
      {NAN, 0.0, -5.0, false}, {3.0, 4.0, NAN, false},  {INFINITY, 1.0, 0.0, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.valid, local_position_valid(c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
  }
  // A first argument of 0 or 2 passes and -1 fails, as long as the coordinates are finite.
  EXPECT_TRUE(global_fix_valid(0, 47.0, 8.0, 400.0));
  EXPECT_TRUE(global_fix_valid(2, 47.0, 8.0, 400.0));
  EXPECT_FALSE(global_fix_valid(-1, 47.0, 8.0, 400.0));
  EXPECT_FALSE(global_fix_valid(0, NAN, 8.0, 400.0));
}

TEST(CallContextRules, OnlyInProcessCallsAreNestedAndTheRestBridgeIsKnownByName)
{
  EXPECT_TRUE(CallContext::nested("/zarl/helmsman", 1).is_nested());
  // Claiming the node's own caller id over ROS grants nothing.
  EXPECT_FALSE(CallContext::external("/zarl/helmsman").is_nested());
  // Only an external caller named /rostful or /<namespace>/rostful, for the namespace passed in,
  // counts as the REST bridge; a nested call with that name does not.
  EXPECT_TRUE(CallContext::external("/rostful").is_rest_bridge("zarl"));
  EXPECT_TRUE(CallContext::external("/zarl/rostful").is_rest_bridge("zarl"));
  EXPECT_FALSE(CallContext::external("/other/rostful").is_rest_bridge("zarl"));
  EXPECT_FALSE(CallContext::nested("/rostful", 1).is_rest_bridge("zarl"));
}

}  // namespace
