// helmsman: the vehicle command node.

#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "node/navigation_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "helmsman");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  NavigationAPI navigation;       // starts its 8-thread spinner
  navigation.start();             // waits for goalrunner (services answer meanwhile)
  ros::waitForShutdown();
  return 0;
}
