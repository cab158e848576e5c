// rangecast: obstacle distances and vision position deltas for the autopilot.
#include <zarl_common/node_start.h>

#include "obstacle_detection/distance_publisher_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "rangecast");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  obstacle_detection::DistancePublisherAPI node;
  ros::spin();
  return 0;
}
