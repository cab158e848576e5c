/*
 * Drives simulated ROS time by publishing it on /clock. After start, a background thread wakes
 * every step_s of wall time, adds the elapsed wall time multiplied by the speed factor unless
 * paused, and publishes the result; advance and advance_to move time in explicit steps instead.
 * mutex_ guards the time, the pause flag and the speed factor, and every publish happens while it
 * is held, so published stamps never go backwards. publish_mutex_ separately guards the publisher,
 * which start creates and stop shuts down after joining the thread.
 */
#include "vehicle_sim/simulated_clock.h"

#include <algorithm>
#include <chrono>

#include <rosgraph_msgs/Clock.h>

namespace vehicle_sim
{

// A non-positive step falls back to 5 ms as the background thread's wake interval.
SimulatedClock::SimulatedClock(double speed_factor, double step_s, const ros::Time& start)
    : time_(start), speed_factor_(speed_factor), step_s_(step_s > 0.0 ? step_s : 0.005)
{}

SimulatedClock::~SimulatedClock()
{
  stop();
}

void SimulatedClock::enable_sim_time()
{
  ros::param::set("/use_sim_time", true);
}

void SimulatedClock::start()
{
  // exchange makes a second start a no-op, so only one publisher and one thread are ever created
  // per run.
  if (running_.exchange(true))
    return;
  {
    std::lock_guard<std::mutex> lock(publish_mutex_);
    ros::NodeHandle nh;
    publisher_ = nh.advertise<rosgraph_msgs::Clock>("/clock", 10);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The start time goes out at once, so subscribers have a clock before the first tick.
    publish(time_);
  }
  thread_ = std::thread(&SimulatedClock::run, this);
}

void SimulatedClock::stop()
{
  if (!running_.exchange(false))
    return;
  // Waking the thread cuts its wait short, so join does not wait up to a full step.
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
  std::lock_guard<std::mutex> lock(publish_mutex_);
  publisher_.shutdown();
}

void SimulatedClock::pause()
{
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void SimulatedClock::resume()
{
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = false;
}

bool SimulatedClock::paused() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void SimulatedClock::advance(double seconds, double step_s)
{
  // A non-positive step falls back to 10 ms; advance(0.025, 0.01) publishes at +0.01, +0.02 and
  // +0.025.
  if (step_s <= 0.0)
    step_s = 0.01;
  double left = seconds;
  while (left > 0.0)
  {
    const double step = left < step_s ? left : step_s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      time_ += ros::Duration(step);
      publish(time_);
    }
    left -= step;
    // Let subscribers' timers see each step.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void SimulatedClock::advance_to(const ros::Time& time, double step_s)
{
  const ros::Duration step(step_s > 0.0 ? step_s : 0.01);
  while (true)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (time_ >= time)
        return;
      // Clamped so the last step lands exactly on the target; a target at or behind the current
      // time returns without publishing.
      time_ = std::min(time_ + step, time);
      publish(time_);
    }
    // Let subscribers' timers see each step.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void SimulatedClock::set_speed_factor(double speed_factor)
{
  std::lock_guard<std::mutex> lock(mutex_);
  speed_factor_ = speed_factor;
}

ros::Time SimulatedClock::now() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return time_;
}

void SimulatedClock::run()
{
  auto last = std::chrono::steady_clock::now();
  while (running_)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate lets stop end the wait early and skips spurious wakeups.
    wake_.wait_for(lock, std::chrono::duration<double>(step_s_), [this] { return !running_; });
    if (!running_)
      break;
    const auto wall_now = std::chrono::steady_clock::now();
    const double wall_dt = std::chrono::duration<double>(wall_now - last).count();
    // last moves on even while paused, so resuming does not add the paused wall time in one jump.
    last = wall_now;
    if (!paused_)
      time_ += ros::Duration(wall_dt * speed_factor_);
    // Published under the lock, so that advance() and this thread never
    // publish out of order (a jump back in time resets the nodes' timers).
    publish(time_);
  }
}

// Called with mutex_ held.
void SimulatedClock::publish(const ros::Time& t)
{
  rosgraph_msgs::Clock msg;
  msg.clock = t;
  std::lock_guard<std::mutex> lock(publish_mutex_);
  if (publisher_)
    publisher_.publish(msg);
}

}  // namespace vehicle_sim
