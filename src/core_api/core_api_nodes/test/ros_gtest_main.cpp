// Entry point of the tests that run as a ROS node under rostest (which names
// the node after the test).
#include <gtest/gtest.h>
#include <ros/ros.h>

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "core_api_nodes_test");
  ros::NodeHandle nh;  // starts the node for the whole run
  return RUN_ALL_TESTS();
}
