// Entry point of the payload tests on the graph: the nodes hosted in the test
// process are single-threaded, so the process's global queue gets one spinner.
#pragma once

#include <gtest/gtest.h>
#include <ros/ros.h>

namespace payload_test
{

inline int run_node_tests(int argc, char** argv, const char* node_name)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, node_name);
  ros::AsyncSpinner spinner(1);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  spinner.stop();
  ros::shutdown();
  return result;
}

}  // namespace payload_test
