// The whole system from its launch file: every node comes up in the system
// namespace, they find each other, and a short flight goes through helmsman,
// goalrunner and knobkeeper to the simulated vehicle.
#include <gtest/gtest.h>
#include <ros/ros.h>

#include <atomic>
#include <mutex>
#include <string>

#include <core_api/AccessRequest.h>
#include <core_api/GetFrameType.h>
#include <core_api/Land.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamSet.h>
#include <core_api/TakeOff.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/State.h>
#include <rosgraph_msgs/Log.h>

namespace
{

template <class Service>
Service call(const std::string& name, Service service = Service())
{
  EXPECT_TRUE(ros::service::call(name, service)) << name;
  return service;
}

// Waits (wall time) until `done` holds, spinning meanwhile.
template <class Predicate>
bool wait_for(Predicate done, double timeout_s)
{
  const ros::WallTime end = ros::WallTime::now() + ros::WallDuration(timeout_s);
  while (!done() && ros::WallTime::now() < end && ros::ok())
    ros::WallDuration(0.05).sleep();
  return done();
}

TEST(SystemLaunch, EveryNodeServesInTheSystemNamespace)
{
  for (const char* service : {"navigation/arm", "navigation/take_off", "param/param_get", "/get_global_namespace",
                              "setup/get_frame_type", "payload/gimbal_set", "mavros/cmd/command"})
    EXPECT_TRUE(ros::service::waitForService(service, ros::Duration(60.0))) << service << " never came up";

  // knobkeeper creates "global_namespace" just after its services come up.
  core_api::ParamGet name;
  name.request.param_id = "global_namespace";
  EXPECT_TRUE(wait_for(
      [&] {
        name = call("param/param_get", name);
        return name.response.success;
      },
      10.0))
      << name.response.message;
  EXPECT_EQ("zarl", name.response.param_info.param_value);
}

// An operator reads the nodes' failures on /rosout (and the console): the
// parameter node's lines must get there from the running program.
TEST(SystemLaunch, KnobkeeperErrorsReachRosout)
{
  ros::NodeHandle nh;
  std::atomic<bool> seen{false};
  ros::Subscriber rosout =
      nh.subscribe<rosgraph_msgs::Log>("/rosout", 100, [&](const rosgraph_msgs::Log::ConstPtr& log) {
        if (log->name == "/zarl/knobkeeper" && log->level == rosgraph_msgs::Log::ERROR &&
            log->msg == "[PARAM API] Cannot Set Parameter: NO_SUCH ..parameter not found")
          seen = true;
      });
  ASSERT_TRUE(ros::service::waitForService("param/param_set", ros::Duration(60.0)));
  // Lines logged before the subscription connects are not resent: ask again
  // until one arrives.
  core_api::ParamSet set;
  set.request.param_info.param_id = "NO_SUCH";
  set.request.param_info.param_value = "1";
  EXPECT_TRUE(wait_for(
      [&] {
        set = call("param/param_set", set);
        EXPECT_EQ("Cannot Set Parameter: NO_SUCH ..parameter not found", set.response.message);
        return seen.load();
      },
      30.0));
}

TEST(SystemLaunch, TelemetryAndTheUnifiedStateFlow)
{
  ros::NodeHandle nh;
  std::atomic<bool> position{false};
  std::string unified_mode;
  std::mutex mode_lock;
  ros::Subscriber local = nh.subscribe<geometry_msgs::TwistStamped>(
      "mavros/local_position/local", 1, [&](const geometry_msgs::TwistStamped::ConstPtr&) { position = true; });
  ros::Subscriber state = nh.subscribe<mavros_msgs::State>("zarl/state", 1, [&](const mavros_msgs::State::ConstPtr& s) {
    std::lock_guard<std::mutex> guard(mode_lock);
    unified_mode = s->mode;
  });
  EXPECT_TRUE(wait_for([&] { return position.load(); }, 20.0));
  EXPECT_TRUE(wait_for(
      [&] {
        std::lock_guard<std::mutex> guard(mode_lock);
        return !unified_mode.empty();
      },
      20.0));

  const core_api::GetFrameType frame = call<core_api::GetFrameType>("setup/get_frame_type");
  EXPECT_TRUE(frame.response.success) << frame.response.message;
  EXPECT_EQ(2, frame.response.frame_type);
}

TEST(SystemLaunch, TakeOffAndLandThroughTheRunningNodes)
{
  ASSERT_TRUE(ros::service::waitForService("navigation/take_off", ros::Duration(60.0)));
  // helmsman grants access once goalrunner and the vehicle's telemetry are
  // there; right after start-up it asks to try again, as a client would.
  core_api::AccessRequest access;
  access.request.enable_access = true;
  ASSERT_TRUE(wait_for(
      [&] {
        access = call("navigation/access_request", access);
        return access.response.success;
      },
      30.0))
      << access.response.message;

  core_api::TakeOff take_off;
  take_off.request.takeoff_alt = 2.0f;
  take_off = call("navigation/take_off", take_off);
  EXPECT_TRUE(take_off.response.success) << take_off.response.message;
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", take_off.response.message);

  const core_api::Land land = call<core_api::Land>("navigation/land");
  EXPECT_TRUE(land.response.success) << land.response.message;
  EXPECT_EQ(0u, land.response.message.find("[INFO] Vehicle Landed successfully.")) << land.response.message;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "system_launch_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  return RUN_ALL_TESTS();
}
