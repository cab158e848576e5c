#include "navigation_util/goal_stream_loop.h"

#include <ros/ros.h>

namespace navigation_util
{

GoalStreamLoop::GoalStreamLoop(NavigationActionServer& pos_instance, NavigationActionServer& vel_instance,
                               ros::CallbackQueue* queue)
  : pos_instance(pos_instance), vel_instance(vel_instance), queue(queue)
{
}

bool GoalStreamLoop::run_once()
{
  if (!ros::ok())
    return false;
  if (queue)
    queue->callAvailable();
  else
    ros::spinOnce();

  mode = next_stream_mode(mode, pos_instance.position_goal_active(), vel_instance.velocity_goal_active());
  if (mode == StreamMode::POSITION)
    pos_instance.stream_position_setpoint(position_joy);
  else if (mode == StreamMode::VELOCITY)
    vel_instance.stream_velocity_setpoint(velocity_joy);
  ++cycles;
  return true;
}

void GoalStreamLoop::run()
{
  ros::Rate rate(RATE_HZ);
  while (!stop_requested && run_once())
    rate.sleep();
}

void GoalStreamLoop::stop()
{
  stop_requested = true;
}

}  // namespace navigation_util
