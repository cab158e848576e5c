// helmsman: the vehicle command node.

#include <ros/ros.h>

#include "node/navigation_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "helmsman");
  NavigationAPI navigation;  // starts its 8-thread spinner
  navigation.start();        // waits for goalrunner (services answer meanwhile)
  ros::waitForShutdown();
  return 0;
}
