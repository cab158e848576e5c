#include <ros/ros.h>

#include "core_api_nodes/payload_api/payload_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "cargohand");
  PayloadAPI payload_api;
  ros::spin();
  return 0;
}
