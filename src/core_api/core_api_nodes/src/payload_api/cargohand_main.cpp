#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "core_api_nodes/payload_api/payload_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "cargohand");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  PayloadAPI payload_api;
  ros::spin();
  return 0;
}
