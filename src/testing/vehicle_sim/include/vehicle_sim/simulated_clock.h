// Simulated ROS time for tests with long timeouts: publishes "/clock" from a
// thread of its own, at a speed factor of wall time, with pause and advance.
//
// The nodes of the process follow it only when "/use_sim_time" is true when
// ROS starts (the first node handle): set it in the .test file
//   <param name="/use_sim_time" value="true"/>
// or call SimulatedClock::enable_sim_time() after ros::init and before the
// first ros::NodeHandle is made.
#ifndef VEHICLE_SIM_SIMULATED_CLOCK_H
#define VEHICLE_SIM_SIMULATED_CLOCK_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <ros/ros.h>

namespace vehicle_sim
{

class SimulatedClock
{
 public:
  // speed_factor: simulated seconds per wall second. step_s: wall period of
  // the publishing thread. start: the first time published (not zero, which
  // ROS takes as "no time yet").
  explicit SimulatedClock(double speed_factor = 10.0, double step_s = 0.005, const ros::Time& start = ros::Time(100.0));
  ~SimulatedClock();
  SimulatedClock(const SimulatedClock&) = delete;
  SimulatedClock& operator=(const SimulatedClock&) = delete;

  // Sets "/use_sim_time" true on the parameter server. Call after ros::init
  // and before the first node handle; without effect once ROS has started.
  static void enable_sim_time();

  void start();  // advertises "/clock" and starts the thread (publishes at once)
  void stop();

  void pause();  // time stands still (the last time is re-published)
  void resume();
  bool paused() const;
  // Moves time forward by `seconds` now, in steps of at most `step_s`
  // simulated seconds, publishing each step (so timers fire in order).
  void advance(double seconds, double step_s = 0.01);
  // The same up to `time` exactly (nothing when it is not ahead).
  void advance_to(const ros::Time& time, double step_s = 0.01);
  void set_speed_factor(double speed_factor);
  ros::Time now() const;

 private:
  void run();
  void publish(const ros::Time& t);

  // guarded by mutex_: the simulated time, pause flag, speed
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  ros::Time time_;
  bool paused_ = false;
  double speed_factor_;
  const double step_s_;

  std::mutex publish_mutex_;  // guards publisher_
  ros::Publisher publisher_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace vehicle_sim

#endif  // VEHICLE_SIM_SIMULATED_CLOCK_H
