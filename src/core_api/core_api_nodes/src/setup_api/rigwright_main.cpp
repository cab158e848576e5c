#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "core_api_nodes/setup_api/setup_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "rigwright");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  SetupAPI setup_api;
  ros::spin();
  return 0;
}
