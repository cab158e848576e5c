// Goal execution server: serves one goal action ("goalrunner_pos" or
// "goalrunner_vel"), keeps the telemetry it judges goals by, decides when the
// current goal is reached and streams the latest goal's setpoint when the
// stream loop asks for it.
#pragma once

#include <memory>
#include <string>

#include <actionlib/server/simple_action_server.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/Joy.h>

#include "navigation_util/NavigationPosAction.h"
#include "navigation_util/NavigationVelAction.h"

namespace navigation_util
{

constexpr const char POS_ACTION_NAME[] = "goalrunner_pos";
constexpr const char VEL_ACTION_NAME[] = "goalrunner_vel";

class NavigationActionServer
{
 public:
  using PosServer = actionlib::SimpleActionServer<NavigationPosAction>;
  using VelServer = actionlib::SimpleActionServer<NavigationVelAction>;

  // action_name: "goalrunner_pos" or "goalrunner_vel"; any other name serves no
  // action. queue: the callback queue of every handle of this instance; null
  // means ROS's global queue (the program); a host running other nodes in the
  // same process passes a queue of its own.
  explicit NavigationActionServer(const std::string& action_name, ros::CallbackQueue* queue = nullptr);
  ~NavigationActionServer();

  NavigationActionServer(const NavigationActionServer&) = delete;
  NavigationActionServer& operator=(const NavigationActionServer&) = delete;

  // ---- stream loop interface --------------------------------------------------
  bool position_goal_active() const;
  bool velocity_goal_active() const;
  // Position stream: the latest position goal's pose to the MAVROS bridge, and,
  // while that goal is active, the DJI position setpoint (written into joy).
  // Nothing for take-off goals or before the first goal.
  void stream_position_setpoint(sensor_msgs::Joy& joy);
  // Velocity stream: the latest velocity goal's twist to the MAVROS bridge, and,
  // while that goal is active, the DJI velocity setpoint (written into joy).
  void stream_velocity_setpoint(sensor_msgs::Joy& joy);

 private:
  // ---- callbacks ----------------------------------------------------------------
  void goalPosCB();
  void preemptPosCB();
  void goalVelCB();
  void preemptVelCB();
  void attitude_quaternion_callback(const sensor_msgs::Imu::ConstPtr& msg);
  void local_pos_callback(const geometry_msgs::TwistStamped::ConstPtr& msg);

  // ---- helpers ------------------------------------------------------------------
  void evaluate_position_goal(const geometry_msgs::TwistStamped& local_pos);
  void evaluate_velocity_goal(const geometry_msgs::TwistStamped& local_pos);
  float measured_yaw_rad() const;
  bool is_takeoff_goal() const;
  // Text of a goal aborted at acceptance because it cannot be flown, logged
  // at ERROR as it is returned (the result text and the log line are one).
  std::string refusal_text(const std::string& faults) const;

  // ---- wiring ---------------------------------------------------------------------
  ros::NodeHandle node_handle;
  std::string action_name;
  std::unique_ptr<PosServer> pos_server;
  std::unique_ptr<VelServer> vel_server;
  ros::Subscriber imu_sub;
  ros::Subscriber local_pos_sub;
  ros::Publisher position_setpoint_pub;
  ros::Publisher velocity_setpoint_pub;
  ros::Publisher dji_position_pub;
  ros::Publisher dji_velocity_pub;

  // ---- state ----------------------------------------------------------------------
  // No lock: every callback of this instance and the stream loop run one after
  // the other on the loop's thread (the action servers have no thread of their own).
  sensor_msgs::Imu::ConstPtr imu_msg;
  geometry_msgs::TwistStamped::ConstPtr local_pos_msg;

  NavigationPosGoalConstPtr pos_goal;  // latest accepted position goal, kept after it ends
  NavigationPosFeedback pos_feedback;
  NavigationPosResult pos_result;
  bool pos_evaluated = false;  // an error has been computed since pos_goal was accepted
  float goal_yaw = 0.0f;       // radians, yaw of pos_goal's orientation

  NavigationVelGoalConstPtr vel_goal;  // latest accepted velocity goal, kept after it ends
  NavigationVelFeedback vel_feedback;
  NavigationVelResult vel_result;
  bool vel_evaluated = false;  // an error has been computed since vel_goal was accepted
  float goal_yaw_rate = 0.0f;  // rad/s, twist.angular.z of vel_goal
};

}  // namespace navigation_util
