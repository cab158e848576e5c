// framegrab: relays camera frames to the tracker's input topic.
#include <exception>
#include <memory>

#include <ros/ros.h>

#include "vision_apps/framegrab/framegrab.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "framegrab");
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
