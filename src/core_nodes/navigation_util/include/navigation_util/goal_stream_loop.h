// The goal execution server's single-threaded loop: it serves the callbacks
// of both action instances as they arrive (goals, cancels, telemetry) and, at
// every 5 Hz tick, streams the setpoint of the latest goal. A goal's first
// setpoint therefore goes out when the goal is accepted, and every telemetry
// message is judged when it arrives, not at the next tick.
#pragma once

#include <atomic>
#include <cstdint>

#include <ros/callback_queue.h>
#include <ros/time.h>
#include <sensor_msgs/Joy.h>

#include "navigation_util/goal_error.h"
#include "navigation_util/navigation_action_server.h"

namespace navigation_util
{

class GoalStreamLoop
{
 public:
  static constexpr double RATE_HZ = 5.0;

  // queue: the queue the two instances were built with (null: ROS's global queue).
  GoalStreamLoop(NavigationActionServer& pos_instance, NavigationActionServer& vel_instance,
                 ros::CallbackQueue* queue = nullptr);

  // One tick without the wait that follows it: pending callbacks, then the
  // stream. Returns false, doing nothing, once ROS is shutting down.
  bool run_once();
  // Ticks at RATE_HZ (ROS time) until ROS shuts down or stop() is called,
  // serving callbacks as they arrive in between.
  void run();
  // May be called from any thread.
  void stop();

  // Cycles run so far; may be read from any thread.
  uint64_t cycle_count() const { return cycles; }

 private:
  // Bound on the callbacks one tick runs before it streams.
  static constexpr int MAX_CALLBACKS_PER_TICK = 1000;

  // Runs callbacks as they arrive until ROS time reaches `end` (or jumps
  // back), ROS shuts down or stop() is called.
  void serve_callbacks_until(const ros::Time& end);
  // Runs one callback, waiting up to `wait` for it; then follows the goal it
  // may have made active. False when none ran.
  bool call_one(const ros::WallDuration& wait);
  // The stream follows the active goal (position first), as soon as it is
  // active: a goal that ends before the next tick still takes over the stream.
  void follow_active_goal();

  NavigationActionServer& pos_instance;
  NavigationActionServer& vel_instance;
  ros::CallbackQueue* queue;

  // Loop thread only.
  StreamMode mode = StreamMode::NONE;
  sensor_msgs::Joy position_joy;  // DJI position setpoint, reused every cycle
  sensor_msgs::Joy velocity_joy;  // DJI velocity setpoint, reused every cycle

  std::atomic<bool> stop_requested{false};
  std::atomic<uint64_t> cycles{0};
};

}  // namespace navigation_util
