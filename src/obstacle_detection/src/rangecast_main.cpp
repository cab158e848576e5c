// rangecast: obstacle distances and vision position deltas for the autopilot.
#include "obstacle_detection/distance_publisher_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "rangecast");
  obstacle_detection::DistancePublisherAPI node;
  ros::spin();
  return 0;
}
