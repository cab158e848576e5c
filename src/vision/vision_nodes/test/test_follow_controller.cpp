// blobseer's follow controller: the PD law, and which command each frame
// leads to (one hold per transition, position sets per frame).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vision_apps/object_tracking/follow_controller.h"

namespace vision_apps
{
namespace
{

// Records the commands handed on.
class Recorder : public VehicleCommands
{
 public:
  void positionHold() override { log.push_back("hold"); }
  void positionSet(const PositionTarget& target) override
  {
    log.push_back("set");
    targets.push_back(target);
  }
  std::vector<std::string> take()
  {
    std::vector<std::string> taken;
    taken.swap(log);
    return taken;
  }
  std::vector<std::string> log;
  std::vector<PositionTarget> targets;
};

using Log = std::vector<std::string>;

FollowSettings following()
{
  FollowSettings s;
  s.follow = true;
  return s;
}

VehiclePose vehicleAt(double n, double e, double d, double yaw)
{
  VehiclePose pose;
  pose.has_position = true;
  pose.north_m = n;
  pose.east_m = e;
  pose.down_m = d;
  pose.has_attitude = true;
  pose.yaw_rad = yaw;
  return pose;
}

TEST(PdOutput, GainsAndClamp)
{
  const FollowSettings s;
  struct Case
  {
    float offset, previous, u;
  };
  const Case cases[] = {
      {2.0f, 1.9f, 1.15f},     // 0.5 x 2.0 + 0.05 x 0.1 / (1/30)
      {2.0f, 2.0f, 1.0f},      // no change: proportional only
      {-1.0f, 0.0f, -2.0f},    // 0.5 x -1 + 0.05 x -1 x 30
      {24.0f, 24.0f, 10.02f},  // clamped above
      {-30.0f, -30.0f, -10.02f},
  };
  for (const Case& c : cases)
  {
    EXPECT_NEAR(c.u, pdOutput(c.offset, c.previous, s), 1e-5) << c.offset << " after " << c.previous;
  }
}

TEST(FollowController, OneHoldOnTheFirstIdleFrameAndAfterTrackingEnds)
{
  Recorder vehicle;
  FollowController follow;
  follow.idleFrame(vehicle);
  follow.idleFrame(vehicle);
  EXPECT_EQ(Log({"hold"}), vehicle.take());

  // Tracking, then idle again: one more hold. (The command worker sends a
  // hold only when the vehicle was moved.)
  follow.trackingFrame();
  follow.idleFrame(vehicle);
  follow.idleFrame(vehicle);
  EXPECT_EQ(Log({"hold"}), vehicle.take());
}

TEST(FollowController, FollowsWithLatchedAltitudeAndHeading)
{
  Recorder vehicle;
  FollowController follow;
  follow.trackingStarted();
  EXPECT_EQ(FollowProblem::None, follow.objectAccepted(2.0f, 0.0f, vehicleAt(1, 2, -3, 0.3), following(), vehicle));
  ASSERT_EQ(1u, vehicle.targets.size());
  // First frame of a tracking: no derivative kick, u = 0.5 x 2.
  EXPECT_NEAR(1 + 1.0, vehicle.targets[0].north_m, 1e-5);
  EXPECT_NEAR(2 + 0.0, vehicle.targets[0].east_m, 1e-5);
  EXPECT_NEAR(-3.0, vehicle.targets[0].down_m, 1e-6);
  EXPECT_NEAR(0.3, vehicle.targets[0].yaw_rad, 1e-6);
  EXPECT_TRUE(follow.movingVehicle());

  // The vehicle climbs and turns meanwhile: altitude and heading stay latched.
  follow.objectAccepted(1.9f, 0.0f, vehicleAt(2, 2, -5, 1.0), following(), vehicle);
  ASSERT_EQ(2u, vehicle.targets.size());
  EXPECT_NEAR(2 + 0.5 * 1.9 + 0.05 * -0.1 * 30, vehicle.targets[1].north_m, 1e-4);
  EXPECT_NEAR(-3.0, vehicle.targets[1].down_m, 1e-6);
  EXPECT_NEAR(0.3, vehicle.targets[1].yaw_rad, 1e-6);
  EXPECT_EQ(Log({"set", "set"}), vehicle.take());

  // After a hold, the next set latches anew.
  follow.objectLost(vehicle);
  follow.objectAccepted(2.0f, 0.0f, vehicleAt(2, 2, -5, 1.0), following(), vehicle);
  EXPECT_EQ(Log({"hold", "set"}), vehicle.take());
  EXPECT_NEAR(-5.0, vehicle.targets.back().down_m, 1e-6);
  EXPECT_NEAR(1.0, vehicle.targets.back().yaw_rad, 1e-6);
  EXPECT_NEAR(2 + 1.0, vehicle.targets.back().north_m, 1e-5) << "no kick after a loss";
}

TEST(FollowController, HoldZoneHysteresis)
{
  Recorder vehicle;
  FollowController follow;
  const VehiclePose pose = vehicleAt(0, 0, -3, 0);
  // Offsets over frames (north only) and what each frame sends.
  struct Step
  {
    float offset;
    Log sent;
  };
  const Step steps[] = {
      {2.0f, {"set"}},   {0.4f, {"hold"}},  // inside the inner radius: one hold...
      {0.3f, {}},                           // ...then silence
      {1.0f, {}},                           // between the radii after a breach: still held
      {1.4f, {}},        {1.5f, {"set"}},   // the outer radius reached: following again
      {1.0f, {"set"}},                      // no breach since: sets go on down to the inner radius
      {0.49f, {"hold"}},
  };
  for (const Step& step : steps)
  {
    follow.objectAccepted(step.offset, 0.0f, pose, following(), vehicle);
    EXPECT_EQ(step.sent, vehicle.take()) << "offset " << step.offset;
  }
}

TEST(FollowController, FollowOffHoldsOnceAndSendsNothingMore)
{
  Recorder vehicle;
  FollowController follow;
  const VehiclePose pose = vehicleAt(0, 0, -3, 0);
  follow.objectAccepted(2.0f, 0.0f, pose, following(), vehicle);
  follow.objectAccepted(2.0f, 0.0f, pose, FollowSettings(), vehicle);
  follow.objectAccepted(2.0f, 0.0f, pose, FollowSettings(), vehicle);
  follow.objectLost(vehicle);
  EXPECT_EQ(Log({"set", "hold"}), vehicle.take());
  EXPECT_FALSE(follow.innerBreached());
}

TEST(FollowController, TheLatchedHeadingIsWrappedIntoPlusMinusPi)
{
  struct Case
  {
    double yaw_rad, sent_rad;
  };
  const Case cases[] = {
      {0.3, 0.3}, {M_PI, M_PI}, {-M_PI, -M_PI}, {5.0, 5.0 - 2 * M_PI}, {-7.0, -7.0 + 2 * M_PI}, {4 * M_PI + 1.0, 1.0},
  };
  for (const Case& c : cases)
  {
    Recorder vehicle;
    FollowController follow;
    follow.objectAccepted(2.0f, 0.0f, vehicleAt(0, 0, -3, c.yaw_rad), following(), vehicle);
    ASSERT_EQ(1u, vehicle.targets.size()) << c.yaw_rad;
    EXPECT_NEAR(c.sent_rad, vehicle.targets[0].yaw_rad, 1e-5) << c.yaw_rad;
    EXPECT_LE(std::fabs(vehicle.targets[0].yaw_rad), M_PI) << c.yaw_rad;
  }
}

TEST(FollowController, NoCommandWithoutTelemetryOrWithAnUnusableTarget)
{
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* what;
    VehiclePose pose;
    FollowProblem problem;
  };
  VehiclePose no_attitude = vehicleAt(0, 0, -3, 0);
  no_attitude.has_attitude = false;
  const Case cases[] = {
      {"no local position", VehiclePose(), FollowProblem::NoLocalPosition},
      {"no attitude", no_attitude, FollowProblem::NoAttitude},
      {"position not finite", vehicleAt(nan, 0, -3, 0), FollowProblem::UnusableTarget},
      {"yaw not finite", vehicleAt(0, 0, -3, nan), FollowProblem::UnusableTarget},
      {"north beyond 100 km", vehicleAt(2e5, 0, -3, 0), FollowProblem::UnusableTarget},
      {"east huge", vehicleAt(0, -1e30, -3, 0), FollowProblem::UnusableTarget},
      {"down beyond 100 km", vehicleAt(0, 0, -1e38, 0), FollowProblem::UnusableTarget},
  };
  for (const Case& c : cases)
  {
    Recorder vehicle;
    FollowController follow;
    EXPECT_EQ(c.problem, follow.objectAccepted(2.0f, 1.0f, c.pose, following(), vehicle)) << c.what;
    EXPECT_TRUE(vehicle.take().empty()) << c.what;
  }

  // A vehicle being moved is held when its target becomes unusable.
  Recorder vehicle;
  FollowController follow;
  follow.objectAccepted(2.0f, 0.0f, vehicleAt(0, 0, -3, 0), following(), vehicle);
  follow.objectAccepted(2.0f, 0.0f, vehicleAt(nan, 0, -3, 0), following(), vehicle);
  EXPECT_EQ(Log({"set", "hold"}), vehicle.take());
}

}  // namespace
}  // namespace vision_apps
