// chaser: the object follower node.
#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "object_follower/object_follower.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "chaser");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  object_follower::ObjectFollowerAPI node;
  ros::waitForShutdown();
  return 0;
}
