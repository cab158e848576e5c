// framegrab: relays camera frames to the tracker's input topic.
#include <exception>
#include <memory>

#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "vision_apps/framegrab/framegrab.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "framegrab");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  std::unique_ptr<vision_apps::Framegrab> node;
  try
  {
    node = std::make_unique<vision_apps::Framegrab>();
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("framegrab cannot start: %s", e.what());
    return 1;
  }
  ros::spin();
  return 0;
}
