// goalrunner: serves "goalrunner_pos" and "goalrunner_vel" and streams the
// latest goal's setpoint at 5 Hz.
#include <ros/ros.h>

#include "navigation_util/goalrunner.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "goalrunner");
  navigation_util::Goalrunner goalrunner;
  goalrunner.run();
  return 0;
}
