// The latency benchmark's arm relay: a service (core_api/Arm) that sends the
// arm command to the bridge over a kept-open connection and answers once a
// state report that came after the command shows the vehicle armed, and does
// nothing else. The ideal forwarder serves it as "bench/arm"; the arm floor
// (arm_floor.cpp) serves the same relay as "bench/arm_floor" from a process
// of its own under the default scheduling policy, as helmsman runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <core_api/Arm.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/State.h>
#include <ros/ros.h>
#include <zarl_common/command_long.h>
#include <zarl_common/mavlink.h>

#include "core_api_nodes/persistent_service_client.h"

namespace latency_benchmark
{

class ArmRelay
{
 public:
  // Subscribes to "mavros/state" as helmsman does and serves `service`.
  ArmRelay(ros::NodeHandle& nh, const std::string& service) : command_(nh, "mavros/cmd/command")
  {
    state_sub_ = nh.subscribe("mavros/state", 1, &ArmRelay::stateCb, this);
    server_ = nh.advertiseService(service, &ArmRelay::armCb, this);
  }

 private:
  static constexpr double ARMED_WAIT_S = 3.0;  // as long as helmsman waits for the armed report

  // ---- callbacks ------------------------------------------------------------
  bool armCb(core_api::Arm::Request&, core_api::Arm::Response& res)
  {
    uint64_t states_before = 0;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      states_before = states_;
    }
    zarl_common::CommandParams arm;
    arm.param1 = 1.0f;
    mavros_msgs::CommandLong srv = zarl_common::command_long(zarl_common::MAV_CMD_COMPONENT_ARM_DISARM, arm);
    if (!command_.call(srv) || !srv.response.success)
    {
      res.success = false;
      return true;
    }
    // A state report sent after the command that shows the vehicle armed.
    std::unique_lock<std::mutex> lock(state_mutex_);
    res.success = state_changed_.wait_for(lock, std::chrono::duration<double>(ARMED_WAIT_S),
                                          [&] { return states_ > states_before && armed_; });
    return true;
  }

  void stateCb(const mavros_msgs::StateConstPtr& msg)
  {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      armed_ = msg->armed;
      ++states_;
    }
    state_changed_.notify_all();
  }

  // ---- wiring ---------------------------------------------------------------
  core_api_nodes::PersistentServiceClient<mavros_msgs::CommandLong> command_;
  ros::Subscriber state_sub_;
  ros::ServiceServer server_;

  // ---- state ----------------------------------------------------------------
  std::mutex state_mutex_;  // guards armed_, states_
  std::condition_variable state_changed_;
  bool armed_ = false;
  uint64_t states_ = 0;  // state reports received
};

}  // namespace latency_benchmark
