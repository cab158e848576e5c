#include "navigation_util/goal_stream_loop.h"

#include <ros/ros.h>

namespace navigation_util
{

GoalStreamLoop::GoalStreamLoop(NavigationActionServer& pos_instance, NavigationActionServer& vel_instance,
                               ros::CallbackQueue* queue)
    : pos_instance(pos_instance), vel_instance(vel_instance), queue(queue)
{}

bool GoalStreamLoop::run_once()
{
  if (!ros::ok())
    return false;
  // What is pending now; callbacks that keep arriving wait for the next round.
  for (int pending = 0; pending < MAX_CALLBACKS_PER_TICK && call_one(ros::WallDuration()); ++pending)
  {}

  follow_active_goal();
  if (mode == StreamMode::POSITION)
    pos_instance.stream_position_setpoint(position_joy);
  else if (mode == StreamMode::VELOCITY)
    vel_instance.stream_velocity_setpoint(velocity_joy);
  ++cycles;
  return true;
}

void GoalStreamLoop::run()
{
  // The ticks keep their phase, as a ros::Rate would: each one is due a period
  // after the previous one was due; after a stall of more than a period, or
  // when the clock jumps, they start afresh from now.
  const ros::Duration period(1.0 / RATE_HZ);
  ros::Time due = ros::Time::now();
  while (!stop_requested && run_once())
  {
    const ros::Time now = ros::Time::now();
    ros::Time next = due + period;
    if (now < due)
      next = now + period;  // the clock went back
    else if (now > next + period)
      next = now;  // far behind: do not catch up with a burst of ticks
    due = next;
    serve_callbacks_until(due);
  }
}

void GoalStreamLoop::serve_callbacks_until(const ros::Time& end)
{
  // Simulated time cannot be waited for on the wall clock: look at it again
  // after at most this long.
  static const ros::WallDuration SIM_TIME_CHECK(0.005);
  const ros::Time start = ros::Time::now();
  while (!stop_requested && ros::ok())
  {
    const ros::Time now = ros::Time::now();
    if (now >= end || now < start)
      return;
    ros::WallDuration wait((end - now).toSec());
    if (ros::Time::isSimTime() && wait > SIM_TIME_CHECK)
      wait = SIM_TIME_CHECK;
    call_one(wait);
  }
}

bool GoalStreamLoop::call_one(const ros::WallDuration& wait)
{
  ros::CallbackQueue* callbacks = queue ? queue : ros::getGlobalCallbackQueue();
  if (callbacks->callOne(wait) != ros::CallbackQueue::Called)
    return false;
  follow_active_goal();
  return true;
}

void GoalStreamLoop::follow_active_goal()
{
  mode = next_stream_mode(mode, pos_instance.position_goal_active(), vel_instance.velocity_goal_active());
}

void GoalStreamLoop::stop()
{
  stop_requested = true;
}

}  // namespace navigation_util
