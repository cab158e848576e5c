// goalrunner, the goal execution server: serves "goalrunner_pos" and
// "goalrunner_vel" and streams the latest goal's setpoint at 5 Hz. The program
// runs one on ROS's global queue; a test or benchmark hosts one in its own
// process on a queue of its own.
#pragma once

#include <cstdint>

#include <ros/callback_queue.h>

#include "navigation_util/goal_stream_loop.h"
#include "navigation_util/navigation_action_server.h"

namespace navigation_util
{

class Goalrunner
{
 public:
  // queue: the callback queue of both action instances and the loop (null:
  // ROS's global queue).
  explicit Goalrunner(ros::CallbackQueue* queue = nullptr);
  Goalrunner(const Goalrunner&) = delete;
  Goalrunner& operator=(const Goalrunner&) = delete;

  // Serves and streams until ROS shuts down or stop() is called.
  void run();
  // May be called from any thread.
  void stop();

  // Stream ticks run so far; may be read from any thread.
  uint64_t cycle_count() const { return loop.cycle_count(); }

 private:
  // Built in this order and torn down in the reverse: the loop first, then
  // the velocity instance, then the position instance.
  NavigationActionServer pos_instance;
  NavigationActionServer vel_instance;
  GoalStreamLoop loop;
};

}  // namespace navigation_util
