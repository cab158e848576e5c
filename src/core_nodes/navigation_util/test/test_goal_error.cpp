// Goal arithmetic: error metrics, the success test, the DJI setpoint axes and
// the goal value checks, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "navigation_util/goal_error.h"

namespace nu = navigation_util;

namespace
{

// Runs the goal arithmetic through tables of cases: position and velocity error, the goal-reached
// test, angle wrapping, the DJI setpoint axes, goal field checks and the choice of stream mode.
// Each TEST builds a local array of cases and loops over it, with SCOPED_TRACE naming the failing
// case. The functions under test are called with plain values, without ROS or a vehicle. The
// expected numbers in each table pin down each function's formula: sign, axis order, weights and
// clamps.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// One position case: the goal, the measurement and the per-axis error, yaw error and sum the
// function must return.
struct PositionCase
{
  const char* name;
  nu::Vec3 goal;
  float goal_yaw;
  bool xy_valid;
  nu::Vec3 measured;
  float measured_yaw;
  nu::Vec3 expected_error;
  float expected_yaw_error;
  float expected_sum;
};

TEST(PositionGoalError, WeightsAxesAndYawInTheLocalFrame)
{
  // The sums show sum_sq_error is sqrt(dx²+dy²+dz²+100·dyaw²): 3-4-5 gives sqrt(25)=5, and a 0.1
  // rad yaw gives sqrt(100·0.01)=1. With xy_valid false only z counts: the x, y and 1 rad yaw
  // errors are still reported, but the sum is sqrt(1)=1. Across ±pi, 3.1-(-3.1)=6.2 wraps to
  // 6.2-2π≈-0.0831853, whose sum is 10·0.0831853.
  const PositionCase cases[] = {
      {"one metre north", {1, 0, -5}, 0.0f, true, {0, 0, -5}, 0.0f, {1, 0, 0}, 0.0f, 1.0f},
      {"3-4-5 in the plane", {3, 4, -5}, 0.0f, true, {0, 0, -5}, 0.0f, {3, 4, 0}, 0.0f, 5.0f},
      {"yaw weighs 100", {0, 0, 0}, 0.1f, true, {0, 0, 0}, 0.0f, {0, 0, 0}, 0.1f, 1.0f},
      {"xy_valid false: z alone", {5, -3, -10}, 1.0f, false, {0, 0, -9}, 0.0f, {5, -3, -1}, 1.0f, 1.0f},
      {"yaw error wrapped across +-pi", {0, 0, 0}, 3.1f, true, {0, 0, 0}, -3.1f, {0, 0, 0}, -0.0831853f, 0.831853f},
      {"yaw error wrapped the other way", {0, 0, 0}, -3.1f, true, {0, 0, 0}, 3.1f, {0, 0, 0}, 0.0831853f, 0.831853f},
      {"exactly on target", {2, 2, -2}, 0.5f, true, {2, 2, -2}, 0.5f, {0, 0, 0}, 0.0f, 0.0f},
  };
  for (const PositionCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    nu::PositionTarget target{c.goal, c.goal_yaw, c.xy_valid};
    nu::PositionMeasurement measured{c.measured, c.measured_yaw};
    const nu::PositionErrors e = nu::position_errors(target, measured);
    EXPECT_NEAR(e.position_m.x, c.expected_error.x, 1e-9);
    EXPECT_NEAR(e.position_m.y, c.expected_error.y, 1e-9);
    EXPECT_NEAR(e.position_m.z, c.expected_error.z, 1e-9);
    // Yaw and the sum are floats, so they get a looser tolerance than the double axis errors.
    EXPECT_NEAR(e.yaw_rad, c.expected_yaw_error, 1e-5);
    EXPECT_NEAR(e.sum_sq_error, c.expected_sum, 1e-5);
  }
}

struct VelocityCase
{
  const char* name;
  nu::Vec3 goal;
  float goal_yaw_rate;
  bool alt_rate_invalid;
  nu::Vec3 position;
  nu::Vec3 velocity;
  float yaw_rate;
  nu::Vec3 expected_error;
  float expected_rate_error;
  float expected_sum;
};

TEST(VelocityGoalError, UsesVelocityOrHeldAltitudeAndWeighsYawRate)
{
  // Errors are goal minus measured: velocity {1,2,0.5} less {1,0,0.5} gives {0,2,0}, sum 2. With
  // alt_rate_invalid, goal z is an altitude, so z error is -10-(-9)=-1 and the measured vertical
  // speed is ignored. The yaw rate again weighs 100 inside the root: 0.2-0.1 gives sum 1.
  const VelocityCase cases[] = {
      {"velocity error", {1, 2, 0.5}, 0.0f, false, {9, 9, -9}, {1, 0, 0.5}, 0.0f, {0, 2, 0}, 0.0f, 2.0f},
      {"alt_rate_invalid: z is a position error",
       {0, 0, -10},
       0.0f,
       true,
       {0, 0, -9},
       {0, 0, 2},
       0.0f,
       {0, 0, -1},
       0.0f,
       1.0f},
      {"yaw rate weighs 100", {0, 0, 0}, 0.2f, false, {0, 0, 0}, {0, 0, 0}, 0.1f, {0, 0, 0}, 0.1f, 1.0f},
      {"all matched", {1, -1, 0.3}, -0.4f, false, {5, 5, 5}, {1, -1, 0.3}, -0.4f, {0, 0, 0}, 0.0f, 0.0f},
  };
  for (const VelocityCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    nu::VelocityTarget target{c.goal, c.goal_yaw_rate, c.alt_rate_invalid};
    nu::VelocityMeasurement measured{c.position, c.velocity, c.yaw_rate};
    const nu::VelocityErrors e = nu::velocity_errors(target, measured);
    EXPECT_NEAR(e.linear.x, c.expected_error.x, 1e-9);
    EXPECT_NEAR(e.linear.y, c.expected_error.y, 1e-9);
    EXPECT_NEAR(e.linear.z, c.expected_error.z, 1e-9);
    EXPECT_NEAR(e.yaw_rate_rad_s, c.expected_rate_error, 1e-6);
    EXPECT_NEAR(e.sum_sq_error, c.expected_sum, 1e-5);
  }
}

TEST(GoalReached, NeedsAnEvaluationAndAnErrorStrictlyBelowAPositiveTolerance)
{
  const float nan_f = std::numeric_limits<float>::quiet_NaN();
  struct
  {
    bool evaluated;
    float error;
    float tolerance;
    // Reached only when evaluated, tolerance > 0 and error < tolerance; NaN in either value fails
    // every comparison and so never counts.
    bool reached;
  } const cases[] = {
      {false, 0.0f, 1.0f, false},                             // accepted, not yet evaluated
      {false, 0.1f, 1.0f, false}, {true, 0.0f, 1.0f, true},   // an exact hit counts
      {true, 0.4f, 0.5f, true},   {true, 0.5f, 0.5f, false},  // equal is not below
      {true, 0.6f, 0.5f, false},  {true, 0.0f, 0.0f, false},  // tolerance 0 is never met
      {true, 0.0f, -1.0f, false},                             // nor a negative one
      {true, nan_f, 1.0f, false}, {true, 0.1f, nan_f, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "evaluated " << c.evaluated << " error " << c.error << " tolerance "
                                    << c.tolerance);
    EXPECT_EQ(nu::goal_reached(c.evaluated, c.error, c.tolerance), c.reached);
  }
}

TEST(WrapAngle, KeepsAnglesWithinPlusMinusPi)
{
  const struct
  {
    float in;
    float out;
  } cases[] = {{0.0f, 0.0f},
               {1.0f, 1.0f},
               {-3.0f, -3.0f},
               {6.2f, 6.2f - 2.0f * static_cast<float>(M_PI)},
               {-6.2f, -6.2f + 2.0f * static_cast<float>(M_PI)},
               {7.0f, 7.0f - 2.0f * static_cast<float>(M_PI)}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.in);
    const float out = nu::wrap_angle_rad(c.in);
    EXPECT_NEAR(out, c.out, 1e-5);
    EXPECT_LE(std::fabs(out), static_cast<float>(M_PI) + 1e-6f);
  }
}

TEST(DjiSetpointAxes, ConvertNedToEnuAndClampOffsets)
{
  const struct
  {
    const char* name;
    nu::Vec3 stored_error;
    double goal_z;
    float goal_yaw;
    std::array<float, 4> axes;
  } cases[] = {
      {"one metre north at 5 m", {1, 0, 0}, -5.0, 0.0f, {0.0f, 1.0f, 5.0f, 1.5708f}},
      {"offsets clamped to 2 m", {5, -3, 0}, -5.0, 0.0f, {-2.0f, 2.0f, 5.0f, 1.5708f}},
      {"small offsets pass", {-0.5, 1.25, 7}, -2.0, 1.5708f, {1.25f, -0.5f, 2.0f, 0.0f}},
      {"offset exactly at the limit", {2, -2, 0}, 0.0, -1.0f, {-2.0f, 2.0f, 0.0f, 2.5708f}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::array<float, 4> axes = nu::dji_position_axes(c.stored_error, c.goal_z, c.goal_yaw);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(axes[i], c.axes[i], 1e-6) << "axis " << i;
    EXPECT_TRUE(nu::all_finite(axes));
  }

  // Velocity swaps x and y and negates z and the yaw rate: {1,2,3} and 0.5 give {2,1,-3,-0.5}.
  const std::array<float, 4> velocity = nu::dji_velocity_axes({1, 2, 3}, 0.5f);
  EXPECT_EQ(velocity, (std::array<float, 4>{2.0f, 1.0f, -3.0f, -0.5f}));

  // A non-finite error from broken telemetry is caught before it is sent.
  EXPECT_FALSE(nu::all_finite(nu::dji_position_axes({NaN, 0, 0}, -5.0, 0.0f)));
}

TEST(GoalFaults, NameEveryFieldThatCannotBeFlown)
{
  const struct
  {
    const char* name;
    nu::Vec3 position;
    double qx, qy, qz, qw;
    float tolerance;
    const char* faults;
  } position_cases[] = {
      {"sound goal", {1, 2, -5}, 0, 0, 0, 1, 0.5f, ""},
      {"unnormalised quaternion is flown", {1, 2, -5}, 0, 0, 0, 3, 0.5f, ""},
      {"NaN x", {NaN, 2, -5}, 0, 0, 0, 1, 0.5f, "pose.position.x"},
      {"infinite z", {1, 2, -INF}, 0, 0, 0, 1, 0.5f, "pose.position.z"},
      {"z beyond float32", {1, 2, 1e300}, 0, 0, 0, 1, 0.5f, "pose.position.z"},
      {"NaN orientation", {1, 2, -5}, 0, 0, NaN, 1, 0.5f, "pose.orientation"},
      {"zero quaternion", {1, 2, -5}, 0, 0, 0, 0, 0.5f, "pose.orientation (zero or unbounded length)"},
      {"NaN tolerance", {1, 2, -5}, 0, 0, 0, 1, std::numeric_limits<float>::quiet_NaN(), "tolerance"},
      {"several at once",
       {NaN, INF, -5},
       0,
       0,
       0,
       1,
       std::numeric_limits<float>::infinity(),
       "pose.position.x, pose.position.y, tolerance"},
  };
  for (const auto& c : position_cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nu::position_goal_fault(c.position, c.qx, c.qy, c.qz, c.qw, c.tolerance), c.faults);
  }

  const struct
  {
    const char* name;
    nu::Vec3 linear;
    nu::Vec3 angular;
    float tolerance;
    const char* faults;
  } velocity_cases[] = {
      {"sound goal", {1, 0, -10}, {0, 0, 0.3}, 0.2f, ""},
      {"NaN vertical", {1, 0, NaN}, {0, 0, 0}, 0.2f, "twist.linear.z"},
      {"streamed angular x must be finite too", {0, 0, 0}, {INF, 0, 0}, 0.2f, "twist.angular.x"},
      {"yaw rate beyond float32", {0, 0, 0}, {0, 0, -1e39}, 0.2f, "twist.angular.z"},
      {"infinite tolerance", {0, 0, 0}, {0, 0, 0}, std::numeric_limits<float>::infinity(), "tolerance"},
  };
  for (const auto& c : velocity_cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nu::velocity_goal_fault(c.linear, c.angular, c.tolerance), c.faults);
  }
}

TEST(StreamMode, FollowsTheActiveGoalPositionFirstAndKeepsTheLastOne)
{
  using M = nu::StreamMode;
  const struct
  {
    M current;
    bool position_active;
    bool velocity_active;
    M next;
  } cases[] = {
      {M::NONE, false, false, M::NONE},         {M::NONE, true, false, M::POSITION},
      {M::NONE, false, true, M::VELOCITY},      {M::VELOCITY, true, true, M::POSITION},
      {M::POSITION, false, false, M::POSITION}, {M::VELOCITY, false, false, M::VELOCITY},
      {M::POSITION, false, true, M::VELOCITY},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nu::next_stream_mode(c.current, c.position_active, c.velocity_active), c.next);
}

}  // namespace

// Parses gtest's own flags from the command line before the tests run.
int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
