// rangecast's arithmetic: sector maps, sendable ranges, the wall, deltas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "obstacle_detection/distance_logic.h"

namespace obstacle_detection
{
namespace
{

// NaN fails every ordered comparison, so each case shows how a function treats it rather than what
// a comparison happens to give.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const double kPi = 3.14159265358979323846;

TEST(Sectors, EachSensorHasItsOwnMapAndShortScansGiveNone)
{
  const std::vector<float> scan{0.5f, 1.0f, 2.0f, 3.0f, 4.0f};
  // Guidance leaves sector 2 without a sensor, Maxbotix leaves sector 4; the same scan fills the
  // other sectors in different orders.
  EXPECT_EQ((Sectors{1.0f, 2.0f, kNoSensor_m, 4.0f, 0.5f, 3.0f}), guidanceSectors(scan).value());
  EXPECT_EQ((Sectors{0.5f, 1.0f, 2.0f, 3.0f, kNoSensor_m, 4.0f}), maxbotixSectors(scan).value());

  const std::vector<float> long_scan{0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  // Ranges past the fifth change nothing.
  EXPECT_EQ(guidanceSectors(scan), guidanceSectors(long_scan));
  EXPECT_EQ(maxbotixSectors(scan), maxbotixSectors(long_scan));

  // Zero, two and four ranges are all too short.
  for (const std::vector<float>& short_scan :
       {std::vector<float>{}, std::vector<float>{1.0f, 2.0f}, std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}})
  {
    EXPECT_FALSE(guidanceSectors(short_scan)) << short_scan.size() << " ranges";
    EXPECT_FALSE(maxbotixSectors(short_scan)) << short_scan.size() << " ranges";
  }
}

TEST(SendableRanges, OnlyDistancesWithinTheSensorLimitsGoOut)
{
  // None: no measurement. The maximum range: nothing within range.
  const struct
  {
    float reading_m;
    // 0.2 m itself is no measurement while 0.2001 m is sent; 10.0 m is sent as is, and anything
    // above, +inf included, becomes 10 m.
    std::optional<float> sent_m;
  } cases[] = {
      {1.0f, 1.0f},          {0.2001f, 0.2001f},   {9.999f, 9.999f},     {10.0f, 10.0f},
      {0.2f, std::nullopt},  {0.1f, std::nullopt}, {0.0f, std::nullopt}, {-1.0f, std::nullopt},
      {-kInf, std::nullopt}, {kNaN, std::nullopt}, {10.01f, 10.0f},      {11.0f, 10.0f},
      {100.0f, 10.0f},       {1e30f, 10.0f},       {3e38f, 10.0f},       {kInf, 10.0f},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "reading " << c.reading_m);
    // Comparing optionals also checks presence, so a value where none is expected fails.
    EXPECT_EQ(c.sent_m, sendableRange_m(c.reading_m));
  }
}

TEST(VirtualWall, RangeAlongTheHeadingNeverNegativeNorInfinite)
{
  struct Case
  {
    float wall_m, initial_x_m;
    double x_m, yaw_rad;
    std::optional<float> range_m;
  };
  // The wall sits at 2 + 5 = x 7: from x 4 head-on it is 3 m, at plus or minus pi/3 it is 6 m;
  // yaws of 2.5 rad and -pi have a negative cosine; at or past x 7 the range is zero or less and
  // clamps to the minimum.
  const Case cases[] = {
      {5.0f, 2.0f, 2.0, 0.0, 5.0f},
      {5.0f, 2.0f, 4.0, 0.0, 3.0f},
      {5.0f, 2.0f, 4.0, kPi / 3, 6.0f},
      {5.0f, 2.0f, 4.0, -kPi / 3, 6.0f},
      {5.0f, 2.0f, 4.0, 2.5, std::nullopt},  // facing away
      {5.0f, 2.0f, 4.0, -kPi, std::nullopt},
      {5.0f, 2.0f, 7.0, 0.0, kMinRange_m},  // at the wall
      {5.0f, 2.0f, 6.9, 0.0, kMinRange_m},  // closer than the minimum range
      {5.0f, 2.0f, 8.0, 0.0, kMinRange_m},  // passed
      {5.0f, 2.0f, 8.0, kPi / 3, kMinRange_m},
      {0.0f, 2.0f, 4.0, 0.0, std::nullopt},  // wall off
      {-1.0f, 2.0f, 4.0, 0.0, std::nullopt},
      {kNaN, 2.0f, 4.0, 0.0, std::nullopt},
      {5.0f, 2.0f, std::nan(""), 0.0, std::nullopt},  // bad telemetry
      {5.0f, 2.0f, 4.0, std::nan(""), std::nullopt},
      {5.0f, 2.0f, -1e300, 1e-300, kMaxRange_m},  // beyond float range
      {5.0f, 2.0f, 4.0, 1.5707, kMaxRange_m},     // almost side-on: 31 km
      {5.0f, 2.0f, 4.0, 1.5707963, kMaxRange_m},  // 1.1e8 m
      {5.0f, 2.0f, 4.0, 1.2661, 9.99988f},        // just within the maximum range
      {5.0f, 2.0f, -20.0, 0.0, kMaxRange_m},      // far behind the wall's start
  };
  // Yaw 1e-300 has cosine 1, so x -1e300 gives about 1e300 m; x -20 gives 27 m; 1.2661 rad has a
  // cosine just over 0.3, so 3 m becomes just under 10 m and is not clamped.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "wall " << c.wall_m << " initial x " << c.initial_x_m << " x " << c.x_m
                                    << " yaw " << c.yaw_rad);
    const std::optional<float> range_m = virtualWallRange_m(c.wall_m, c.initial_x_m, c.x_m, c.yaw_rad);
    // ASSERT ends the test at the first presence mismatch, so neither optional is dereferenced
    // when empty.
    ASSERT_EQ(c.range_m.has_value(), range_m.has_value());
    if (range_m)
    {
      EXPECT_NEAR(*c.range_m, *range_m, 1e-5);
      // Besides matching the table, every returned range must lie within the sensor limits.
      EXPECT_TRUE(std::isfinite(*range_m));
      EXPECT_GE(*range_m, kMinRange_m);
      EXPECT_LE(*range_m, kMaxRange_m);
    }
  }
}

TEST(Nearer, TakesTheSmallerOfWhatIsThere)
{
  EXPECT_EQ(std::optional<float>(1.0f), nearer(1.0f, 3.0f));
  EXPECT_EQ(std::optional<float>(1.0f), nearer(3.0f, 1.0f));
  EXPECT_EQ(std::optional<float>(3.0f), nearer(std::nullopt, 3.0f));
  EXPECT_EQ(std::optional<float>(3.0f), nearer(3.0f, std::nullopt));
  // With neither present the result is none, and the caller sends nothing.
  EXPECT_FALSE(nearer(std::nullopt, std::nullopt));
}

TEST(PoseDelta, OnlyPlausibleVelocitiesAreIntegrated)
{
  const struct
  {
    Vector3 velocity_mps;
    // The limit is inclusive: 20 m/s on one axis passes, 20.01 fails; {3, -4, 1} is about 5.1 m/s,
    // {12, 12, 12} about 20.8 m/s; 1e200 squared overflows to infinity, which fails the
    // comparison.
    bool plausible;
  } cases[] = {
      {{0, 0, 0}, true},          {{3, -4, 1}, true},     {{20, 0, 0}, true},    {{0, 0, -20}, true},
      {{12, 12, 12}, false},      {{20.01, 0, 0}, false}, {{1e30, 0, 0}, false}, {{0, -1e30, 0}, false},
      {{1e200, 1e200, 0}, false}, {{kNaN, 0, 0}, false},  {{0, 0, kInf}, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.velocity_mps.x << ", " << c.velocity_mps.y << ", " << c.velocity_mps.z);
    EXPECT_EQ(c.plausible, isPlausibleVelocity(c.velocity_mps));
  }
}

TEST(PoseDelta, TrapezoidOverTheTimerStep)
{
  struct Case
  {
    Vector3 previous, current;
    Vector3 delta;
  };
  // Each axis is (previous + current) / 2 * 0.04: 3 and 3 give 0.12, -1 and 1 cancel in y, 2 and 4
  // give 0.12 in z.
  const Case cases[] = {
      {{1, 0, 0}, {1, 0, 0}, {0.04, 0, 0}},
      {{1, 0, 0}, {3, 0, 0}, {0.08, 0, 0}},
      {{3, 0, 0}, {3, 0, 0}, {0.12, 0, 0}},
      {{0, -1, 2}, {0, 1, 4}, {0, 0, 0.12}},
  };
  for (const Case& c : cases)
  {
    const Vector3 delta = trapezoidDelta_m(c.previous, c.current, 0.04);
    // The tolerance only absorbs double rounding in products such as 2 * 0.04.
    EXPECT_NEAR(c.delta.x, delta.x, 1e-12);
    EXPECT_NEAR(c.delta.y, delta.y, 1e-12);
    EXPECT_NEAR(c.delta.z, delta.z, 1e-12);
  }
}

}  // namespace
}  // namespace obstacle_detection

// gtest alone, without ROS: these functions need no node.
int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
