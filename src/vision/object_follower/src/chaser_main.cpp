// chaser: the object follower node.
#include <ros/ros.h>

#include "object_follower/object_follower.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "chaser");
  object_follower::ObjectFollowerAPI node;
  ros::waitForShutdown();
  return 0;
}
