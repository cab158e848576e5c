#include <ros/ros.h>

#include "core_api_nodes/setup_api/setup_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "rigwright");
  SetupAPI setup_api;
  ros::spin();
  return 0;
}
