// framegrab: relays camera frames to the tracker's input topic.
#include <ros/ros.h>

#include "vision_apps/framegrab/framegrab.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "framegrab");
  vision_apps::Framegrab node;
  ros::spin();
  return 0;
}
