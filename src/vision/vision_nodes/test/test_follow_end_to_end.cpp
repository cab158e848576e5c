// End to end, every node in its own process as the system launch file starts
// them: the simulated vehicle takes off through helmsman, a selection around
// the simulated camera's target starts blobseer's tracking, following is
// turned on through knobkeeper, and the vehicle follows the target while it
// goes round its circle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include <core_api/AccessRequest.h>
#include <core_api/ParamSet.h>
#include <core_api/TakeOff.h>
#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/ros.h>
#include <std_msgs/Float32MultiArray.h>
#include <std_msgs/Int32MultiArray.h>
#include <vehicle_sim/test_support.h>

#include "camera_sim/camera_model.h"
#include "follow_world.h"

namespace
{

using vehicle_sim::wait_until;

template <class Service>
Service call(const std::string& name, Service service = Service())
{
  EXPECT_TRUE(ros::service::call(name, service)) << name;
  return service;
}

using vision_test::World;

TEST(FollowEndToEnd, TheVehicleFollowsTheMovingTarget)
{
  World world;
  for (const char* service : {"navigation/take_off", "navigation/access_request", "param/param_set"})
  {
    ASSERT_TRUE(ros::service::waitForService(service, ros::Duration(60.0))) << service << " never came up";
  }
  ASSERT_TRUE(wait_until([&] { return world.ready(); }, 60.0)) << "no telemetry or camera target";

  // Access, as a ground station asks for it, then a take-off to 4 m.
  core_api::AccessRequest access;
  access.request.enable_access = true;
  ASSERT_TRUE(wait_until(
      [&] {
        access = call("navigation/access_request", access);
        return access.response.success;
      },
      30.0, 0.05))
      << access.response.message;
  core_api::TakeOff take_off;
  take_off.request.takeoff_alt = 4.0f;
  take_off = call("navigation/take_off", take_off);
  ASSERT_TRUE(take_off.response.success) << take_off.response.message;

  // Select the target where the camera shows it.
  ros::NodeHandle nh;
  ros::Publisher select = nh.advertise<std_msgs::Int32MultiArray>("/zarl/object/obj_select", 1, true);
  cv::Rect box;
  const geometry_msgs::Point target = world.target();
  ASSERT_TRUE(
      camera_sim::selectionAround(camera_sim::CameraModel(), world.pose(), {target.x, target.y, target.z}, 4, box))
      << "the target is not in view";
  std_msgs::Int32MultiArray rectangle;
  rectangle.data = {box.x, box.y, box.width, box.height};
  select.publish(rectangle);
  ASSERT_TRUE(wait_until([&] { return world.centroids() >= 10; }, 30.0)) << "blobseer does not track the target";

  // Following on, through knobkeeper (which announces it). The take-off ends
  // within its tolerance below 4 m and holds there: that is the altitude
  // blobseer latches.
  const double follow_down_m = world.pose().down_m;
  core_api::ParamSet follow;
  follow.request.param_info.param_id = "ob_track_follow";
  follow.request.param_info.param_value = "1";
  follow = call("param/param_set", follow);
  ASSERT_TRUE(follow.response.success) << follow.response.message;

  // The vehicle, at the circle's centre, catches up with the target...
  ASSERT_TRUE(wait_until([&] { return world.distance_m() < 1.5; }, 30.0))
      << "the vehicle did not come to the target; " << world.distance_m() << " m apart";

  // ...and stays close while the target goes 6 m further round its circle.
  geometry_msgs::Point last_target = world.target();
  camera_sim::Pose last_pose = world.pose();
  double target_travel_m = 0.0;
  double vehicle_travel_m = 0.0;
  double worst_m = 0.0;
  const bool travelled = wait_until(
      [&] {
        const geometry_msgs::Point now = world.target();
        const camera_sim::Pose pose = world.pose();
        target_travel_m += std::hypot(now.x - last_target.x, now.y - last_target.y);
        vehicle_travel_m += std::hypot(pose.north_m - last_pose.north_m, pose.east_m - last_pose.east_m);
        last_target = now;
        last_pose = pose;
        worst_m = std::max(worst_m, world.distance_m());
        return target_travel_m >= 6.0;
      },
      60.0);
  ASSERT_TRUE(travelled) << "the target went only " << target_travel_m << " m";
  const camera_sim::Pose end = world.pose();
  std::printf("target went %.1f m, the vehicle %.1f m, at most %.2f m apart\n", target_travel_m, vehicle_travel_m,
              worst_m);
  EXPECT_LT(worst_m, 2.5) << "the vehicle fell behind the target";
  EXPECT_GT(vehicle_travel_m, 4.0) << "the vehicle did not go along";
  EXPECT_LT(world.distance_m(), 2.0);
  EXPECT_NEAR(follow_down_m, end.down_m, 0.3) << "the altitude latched at the start of following";
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "follow_end_to_end_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  return RUN_ALL_TESTS();
}
