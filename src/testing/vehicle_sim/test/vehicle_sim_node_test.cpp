// The node wrapper, in a process of its own, reads its private parameters.
#include <mutex>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/State.h>

#include "vehicle_sim/test_support.h"

using namespace vehicle_sim;

TEST(VehicleSimNode, PublishesTheConfiguredArduPilotVehicle)
{
  ros::NodeHandle nh;
  std::mutex mutex;  // guards state, lpos
  mavros_msgs::State::ConstPtr state;
  geometry_msgs::TwistStamped::ConstPtr lpos;
  // Both callbacks run on the AsyncSpinner threads started in main, so they share state and lpos
  // with the test thread only under the mutex.
  ros::Subscriber s1 = nh.subscribe<mavros_msgs::State>("mavros/state", 10, [&](const mavros_msgs::State::ConstPtr& m) {
    std::lock_guard<std::mutex> lock(mutex);
    state = m;
  });
  ros::Subscriber s2 = nh.subscribe<geometry_msgs::TwistStamped>("mavros/local_position/local", 10,
                                                                 [&](const geometry_msgs::TwistStamped::ConstPtr& m) {
                                                                   std::lock_guard<std::mutex> lock(mutex);
                                                                   lpos = m;
                                                                 });
  // The lock is taken per check, not held, so the callbacks can store their messages between
  // checks; it passes once each topic has delivered one.
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return state && lpos;
      },
      10.0));
  // Held to the end so a late message cannot replace the pointers while they are read.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(state->mav_autopilot, 3);
  EXPECT_TRUE(state->armed);  // started in the air
  EXPECT_DOUBLE_EQ(lpos->twist.linear.x, 4.0);
  EXPECT_DOUBLE_EQ(lpos->twist.linear.z, -2.0);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "vehicle_sim_node_test");
  ros::NodeHandle nh;
  // Without spinning threads started before RUN_ALL_TESTS, no callback would run while the test
  // thread blocks in wait_until.
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  ros::shutdown();
  return result;
}
