// chaser: the object follower node. Keeps the vehicle's local position and
// attitude and the object position from "object_detection/lpos" (dropped when
// older than two whole seconds), owns the 20 "obf_" tunables, and runs its
// controller tick at "obf_looprate". It publishes nothing and calls no
// service: it never moves the vehicle.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <geometry_msgs/TwistStamped.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/String.h>

#include "object_follower/follower_tunables.h"
#include "object_follower/pid.h"

namespace object_follower
{

// The tick's set-point for the object's lateral (y) offset: straight ahead.
constexpr float kLateralSetpoint_m = 0.0f;
// An object message older than this many whole seconds is dropped.
constexpr int kObjectStaleAfter_s = 2;

class ObjectFollowerAPI
{
 public:
  // queue: where the callbacks and timers go (default: ROS's global queue).
  explicit ObjectFollowerAPI(ros::CallbackQueue* queue = nullptr);
  ~ObjectFollowerAPI();
  ObjectFollowerAPI(const ObjectFollowerAPI&) = delete;
  ObjectFollowerAPI& operator=(const ObjectFollowerAPI&) = delete;

  // ---- inspection ------------------------------------------------------------
  bool holdsObject() const;
  double controllerPeriod_s() const { return controller_period_s_; }
  float controllerOutput() const { return controller_output_; }
  unsigned long controllerTicks() const { return controller_ticks_; }
  unsigned long stalenessChecks() const { return staleness_checks_; }

 private:
  // ---- callbacks -------------------------------------------------------------
  void lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void attitudeCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void objectLposCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void paramUpdatedCb(const std_msgs::String::ConstPtr& msg);
  void subsDataTimeoutCb(const ros::TimerEvent& event);
  void obfControllerCb(const ros::TimerEvent& event);

  // ---- helpers ---------------------------------------------------------------
  void readTunables();
  void updateParam(const FollowerTunableInfo& info);

  // ---- wiring ----------------------------------------------------------------
  ros::NodeHandle node_handle_;
  ros::AsyncSpinner spinner_;

  // ---- tunables and controllers ----------------------------------------------
  std::mutex tunables_lock_;  // guards tunables_ (which the controllers read by reference)
  FollowerTunables tunables_;
  std::unique_ptr<PID> pid_x_;
  std::unique_ptr<PID> pid_y_;
  std::unique_ptr<PID> pid_z_;
  std::unique_ptr<PID> pid_yaw_;
  double controller_period_s_ = 0.05;

  ros::Subscriber lpos_sub_;
  ros::Subscriber attitude_sub_;
  ros::Subscriber object_sub_;
  ros::Subscriber param_updated_sub_;
  ros::Timer timeout_timer_;
  ros::Timer controller_timer_;

  // ---- held messages ---------------------------------------------------------
  std::mutex lpos_lock_;  // guards lpos_msg_
  geometry_msgs::TwistStamped::ConstPtr lpos_msg_;
  std::mutex attitude_lock_;  // guards attitude_msg_
  geometry_msgs::TwistStamped::ConstPtr attitude_msg_;
  mutable std::mutex object_lock_;  // guards object_msg_ and object_stamp_sec_
  geometry_msgs::TwistStamped::ConstPtr object_msg_;
  int object_stamp_sec_ = 0;

  std::atomic<float> controller_output_{0.0f};  // read by nothing but tests
  std::atomic<unsigned long> controller_ticks_{0};
  std::atomic<unsigned long> staleness_checks_{0};
};

}  // namespace object_follower
