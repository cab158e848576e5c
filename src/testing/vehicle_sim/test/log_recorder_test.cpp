// Log recorders that outlive ROS: a test program may keep recording until
// its end, after the last library object or ros::shutdown() has ended ROS
// (and its logging). Each case runs in a child process of its own, since ROS
// starts and ends only once per process.
#include <cstdlib>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include "vehicle_sim/test_support.h"

namespace
{

// Two recorders, one made before ROS starts, both still recording when ROS
// shuts down; exits 0 when both saw the line and both ended cleanly.
void recordUntilAfterRosShutdown()
{
  bool both_recorded = false;
  {
    vehicle_sim::LogRecorder before_start(false);
    ros::init(ros::M_string(), "log_recorder_test", ros::init_options::AnonymousName);
    ros::start();
    vehicle_sim::LogRecorder after_start(false);
    ROS_INFO("a line for both recorders");
    both_recorded = before_start.contains(ros::console::levels::Info, "a line for both recorders") &&
                    after_start.contains(ros::console::levels::Info, "a line for both recorders");
    ros::shutdown();
  }
  std::exit(both_recorded ? 0 : 2);
}

TEST(LogRecorder, MayOutliveRosShutdown)
{
  EXPECT_EXIT(recordUntilAfterRosShutdown(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // The child re-runs this program from its start: no ROS threads are forked.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  return RUN_ALL_TESTS();
}
