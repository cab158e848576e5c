// goalrunner: serves "goalrunner_pos" and "goalrunner_vel" and streams the
// latest goal's setpoint at 5 Hz.
#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "navigation_util/goalrunner.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "goalrunner");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  navigation_util::Goalrunner goalrunner;
  goalrunner.run();
  return 0;
}
