// goalrunner: serves "goalrunner_pos" and "goalrunner_vel" and streams the
// latest goal's setpoint at 5 Hz.
#include <memory>

#include <ros/ros.h>

#include "navigation_util/goal_stream_loop.h"
#include "navigation_util/navigation_action_server.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "goalrunner");
  auto pos_instance = std::make_unique<navigation_util::NavigationActionServer>(navigation_util::POS_ACTION_NAME);
  auto vel_instance = std::make_unique<navigation_util::NavigationActionServer>(navigation_util::VEL_ACTION_NAME);
  navigation_util::GoalStreamLoop(*pos_instance, *vel_instance).run();
  vel_instance.reset();
  pos_instance.reset();
  return 0;
}
