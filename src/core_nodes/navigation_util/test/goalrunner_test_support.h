// goalrunner hosted in a test process as its program runs it, helmsman's side
// of the two actions, and the goals and vehicles the goalrunner tests use.
#pragma once

#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <actionlib/client/simple_action_client.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>

#include "navigation_util/goalrunner.h"
#include "navigation_util/navigation_action_server.h"
#include "vehicle_sim/simulated_vehicle.h"
#include "vehicle_sim/test_support.h"

namespace goalrunner_test
{

namespace nu = navigation_util;
namespace vs = vehicle_sim;

constexpr double WAIT_S = 5.0;

// goalrunner as the program runs it, on a callback queue of its own.
class HostedGoalrunner
{
 public:
  HostedGoalrunner() : goalrunner_(&queue_), thread_([this] { goalrunner_.run(); }) {}
  ~HostedGoalrunner()
  {
    goalrunner_.stop();
    thread_.join();
  }
  // Stream ticks run so far.
  uint64_t cycles() const { return goalrunner_.cycle_count(); }
  // Waits until `count` more loop cycles have run.
  bool wait_cycles(uint64_t count, double timeout_s = WAIT_S) const
  {
    const uint64_t target = goalrunner_.cycle_count() + count;
    return vs::wait_until([&] { return goalrunner_.cycle_count() >= target; }, timeout_s);
  }

 private:
  ros::CallbackQueue queue_;
  nu::Goalrunner goalrunner_;
  std::thread thread_;
};

// helmsman's side of one action: sends goals and keeps their feedback.
template <class Action>
class GoalClient
{
 public:
  ACTION_DEFINITION(Action);
  using Client = actionlib::SimpleActionClient<Action>;
  using State = actionlib::SimpleClientGoalState;

  explicit GoalClient(const std::string& name) : client_(name, true) {}

  bool connect() { return client_.waitForServer(ros::Duration(WAIT_S)); }

  void send(const Goal& goal)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      feedback_.clear();
    }
    client_.sendGoal(goal, typename Client::SimpleDoneCallback(), typename Client::SimpleActiveCallback(),
                     [this](const FeedbackConstPtr& feedback) {
                       std::lock_guard<std::mutex> lock(mutex_);
                       feedback_.push_back(*feedback);
                     });
  }

  bool wait_feedback(size_t count, double timeout_s = WAIT_S) const
  {
    return vs::wait_until([&] { return feedback().size() >= count; }, timeout_s);
  }
  std::vector<Feedback> feedback() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return feedback_;
  }
  bool wait_state(const State::StateEnum state, double timeout_s = WAIT_S)
  {
    return vs::wait_until([&] { return client_.getState() == state; }, timeout_s);
  }
  State state() { return client_.getState(); }
  void cancel() { client_.cancelGoal(); }
  ResultConstPtr result() { return client_.getResult(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Feedback> feedback_;  // guarded by mutex_
  // Last, so that it is gone (with its spin thread) before what its callback uses.
  Client client_;
};

using PosClient = GoalClient<nu::NavigationPosAction>;
using VelClient = GoalClient<nu::NavigationVelAction>;
using State = actionlib::SimpleClientGoalState;

inline nu::NavigationPosGoal position_goal(double x, double y, double z, double yaw, float tolerance,
                                           const std::string& frame = "world", bool xy_valid = true)
{
  nu::NavigationPosGoal goal;
  goal.pose.header.frame_id = frame;
  goal.pose.pose.position.x = x;
  goal.pose.pose.position.y = y;
  goal.pose.pose.position.z = z;
  goal.pose.pose.orientation.z = std::sin(yaw / 2.0);
  goal.pose.pose.orientation.w = std::cos(yaw / 2.0);
  goal.tolerance = tolerance;
  goal.xy_valid = xy_valid;
  return goal;
}

inline nu::NavigationVelGoal velocity_goal(double vx, double vy, double z, double yaw_rate, float tolerance,
                                           bool alt_rate_invalid)
{
  nu::NavigationVelGoal goal;
  goal.twist.header.frame_id = alt_rate_invalid ? "world_alt_rate_invalid" : "world";
  goal.twist.twist.linear.x = vx;
  goal.twist.twist.linear.y = vy;
  goal.twist.twist.linear.z = z;
  goal.twist.twist.angular.z = yaw_rate;
  goal.tolerance = tolerance;
  goal.alt_rate_invalid = alt_rate_invalid;
  return goal;
}

inline vs::Config hovering(vs::Flavour flavour, double z_m, double yaw_rad = 0.0)
{
  vs::Config config;
  config.flavour = flavour;
  config.start_z_m = z_m;
  config.start_yaw_rad = yaw_rad;
  return config;
}

}  // namespace goalrunner_test
