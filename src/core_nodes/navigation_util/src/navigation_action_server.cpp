/*
 * Runs one actionlib simple action server, either the position or the velocity one as chosen by
 * the name, and judges its goal against MAVROS telemetry. A goal callback validates the new goal,
 * stores it with its feedback reset, and publishes its setpoint at once. Each local-position
 * message is stored and immediately evaluates the active goal: it either succeeds on the stored
 * error or computes fresh errors into the feedback. An outside loop calls the stream methods,
 * which republish the stored goal's MAVROS setpoint and, only while the goal is active, a DJI Joy
 * setpoint built from the stored feedback.
 */
#include "navigation_util/navigation_action_server.h"

#include <exception>

#include <geometry_msgs/PoseStamped.h>
#include <tf/transform_datatypes.h>

#include "navigation_util/goal_error.h"

namespace navigation_util
{

namespace
{

// Every local position is judged: half a second of messages at 100 Hz may
// wait while the loop is busy; the other telemetry is only kept, so the
// newest message is enough.
constexpr uint32_t LOCAL_POSITION_QUEUE = 50;
// Goals in either takeoff frame are judged and reported but never streamed: goalPosCB and
// stream_position_setpoint both skip their setpoint through is_takeoff_goal.
constexpr const char TAKEOFF_FRAME[] = "takeoff";
constexpr const char TAKEOFF_ROSTFUL_FRAME[] = "takeoff_rostful";

// Callbacks report failures in the log; nothing is thrown back into ROS.
template <class F>
void guarded(const std::string& action_name, const char* what, F&& body)
{
  // Every exception type is caught, so a failing callback only logs. The catch-all branch has no
  // message to report.
  try
  {
    body();
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("[ERROR] %s: %s failed: %s", action_name.c_str(), what, e.what());
  }
  catch (...)
  {
    ROS_ERROR("[ERROR] %s: %s failed", action_name.c_str(), what);
  }
}

// Local position arrives as a TwistStamped, so this Vector3 overload serves positions as well as
// velocities.
Vec3 to_vec3(const geometry_msgs::Vector3& v)
{
  return {v.x, v.y, v.z};
}

Vec3 to_vec3(const geometry_msgs::Point& p)
{
  return {p.x, p.y, p.z};
}

}  // namespace

// With a null queue the node handle keeps its default queue. A name matching neither action
// creates no server, but the topics are still set up.
NavigationActionServer::NavigationActionServer(const std::string& name, ros::CallbackQueue* queue) : action_name(name)
{
  if (queue)
    node_handle.setCallbackQueue(queue);

  // Action servers: goal and preempt callbacks only, so actionlib runs no thread.
  if (action_name == POS_ACTION_NAME)
  {
    // Autostart is off so both callbacks are registered before start() lets goals in.
    pos_server = std::make_unique<PosServer>(node_handle, action_name, false);
    pos_server->registerGoalCallback([this] { goalPosCB(); });
    pos_server->registerPreemptCallback([this] { preemptPosCB(); });
    pos_server->start();
  }
  else if (action_name == VEL_ACTION_NAME)
  {
    vel_server = std::make_unique<VelServer>(node_handle, action_name, false);
    vel_server->registerGoalCallback([this] { goalVelCB(); });
    vel_server->registerPreemptCallback([this] { preemptVelCB(); });
    vel_server->start();
  }

  // Telemetry in.
  imu_sub = node_handle.subscribe("mavros/imu/data", 1, &NavigationActionServer::attitude_quaternion_callback, this);
  local_pos_sub = node_handle.subscribe("mavros/local_position/local", LOCAL_POSITION_QUEUE,
                                        &NavigationActionServer::local_pos_callback, this);

  // Setpoints out: MAVROS (NED, latched) and DJI (ENU).
  position_setpoint_pub = node_handle.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 1, true);
  // The MAVROS publishers latch, so a late subscriber still receives the last setpoint.
  velocity_setpoint_pub =
      node_handle.advertise<geometry_msgs::TwistStamped>("mavros/setpoint_velocity/cmd_vel", 1, true);
  dji_position_pub = node_handle.advertise<sensor_msgs::Joy>("dji_sdk/flight_control_setpoint_ENUposition_yaw", 10);
  dji_velocity_pub = node_handle.advertise<sensor_msgs::Joy>("dji_sdk/flight_control_setpoint_ENUvelocity_yawrate", 10);
}

NavigationActionServer::~NavigationActionServer()
{
  if (pos_server)
    pos_server->shutdown();
  if (vel_server)
    vel_server->shutdown();
}

// ---- goal acceptance and preemption -----------------------------------------------

void NavigationActionServer::goalPosCB()
{
  guarded(action_name, "position goal", [this] {
    // acceptNewGoal takes the pending goal; a current active goal is preempted by it.
    NavigationPosGoalConstPtr goal = pos_server->acceptNewGoal();
    if (!goal)
      return;
    const geometry_msgs::Pose& pose = goal->pose.pose;
    // A faulty goal is aborted before it is stored, so the previous sound goal keeps streaming.
    const std::string faults = position_goal_fault(to_vec3(pose.position), pose.orientation.x, pose.orientation.y,
                                                   pose.orientation.z, pose.orientation.w, goal->tolerance);
    if (!faults.empty())
    {
      pos_server->setAborted(NavigationPosResult(), refusal_text(faults));
      return;
    }

    pos_goal = goal;
    // The stored yaw is the only use of the goal orientation in evaluation and streaming.
    goal_yaw = static_cast<float>(tf::getYaw(pose.orientation));
    ROS_DEBUG("Executing Move To: frame:%s, x:%f, y:%f, z:%f, yaw:%f; tolerance:%f",
              pos_goal->pose.header.frame_id.c_str(), pose.position.x, pose.position.y, pose.position.z, goal_yaw,
              pos_goal->tolerance);
    // A new goal starts with fresh errors: nothing of the previous goal's
    // offsets may reach the DJI setpoint or the success test.
    pos_feedback = NavigationPosFeedback();
    // Both the feedback and the flag are reset together, so goal_reached never sees the previous
    // goal's error.
    pos_evaluated = false;

    if (!is_takeoff_goal())
      position_setpoint_pub.publish(pos_goal->pose);
  });
}

void NavigationActionServer::goalVelCB()
{
  guarded(action_name, "velocity goal", [this] {
    NavigationVelGoalConstPtr goal = vel_server->acceptNewGoal();
    if (!goal)
      return;
    const geometry_msgs::Twist& twist = goal->twist.twist;
    const std::string faults = velocity_goal_fault(to_vec3(twist.linear), to_vec3(twist.angular), goal->tolerance);
    if (!faults.empty())
    {
      vel_server->setAborted(NavigationVelResult(), refusal_text(faults));
      return;
    }

    vel_goal = goal;
    // Only angular.z is used further; angular x and y are only checked for faults.
    goal_yaw_rate = static_cast<float>(twist.angular.z);
    // With alt_rate_invalid set, linear.z is a target height rather than a rate, hence the "z"
    // label.
    ROS_DEBUG(vel_goal->alt_rate_invalid
                  ? "Executing Move To: frame:%s, vx:%f, vy:%f, z:%f, yaw_rate:%f; tolerance:%f"
                  : "Executing Move To: frame:%s, vx:%f, vy:%f, vz:%f, yaw_rate:%f; tolerance:%f",
              vel_goal->twist.header.frame_id.c_str(), twist.linear.x, twist.linear.y, twist.linear.z, goal_yaw_rate,
              vel_goal->tolerance);
    vel_feedback = NavigationVelFeedback();
    vel_evaluated = false;

    velocity_setpoint_pub.publish(vel_goal->twist);
  });
}

void NavigationActionServer::preemptPosCB()
{
  guarded(action_name, "position preempt", [this] {
    ROS_DEBUG("%s: Preempted", action_name.c_str());
    // pos_goal is not cleared, so stream_position_setpoint keeps publishing its MAVROS setpoint.
    pos_server->setPreempted(NavigationPosResult(), "");
  });
}

void NavigationActionServer::preemptVelCB()
{
  guarded(action_name, "velocity preempt", [this] {
    ROS_DEBUG("%s: Preempted", action_name.c_str());
    vel_server->setPreempted(NavigationVelResult(), "");
  });
}

std::string NavigationActionServer::refusal_text(const std::string& faults) const
{
  // The same text is logged and sent back as the abort status text.
  const std::string text = "[ERROR] " + action_name + ": Goal aborted: non-finite or out-of-range value in " + faults;
  ROS_ERROR("%s", text.c_str());
  return text;
}

// ---- telemetry ------------------------------------------------------------------------

void NavigationActionServer::attitude_quaternion_callback(const sensor_msgs::Imu::ConstPtr& msg)
{
  // Stored only; read later for yaw, the result orientation and the measured yaw rate.
  imu_msg = msg;
}

void NavigationActionServer::local_pos_callback(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  // Each message is judged as it arrives rather than on the loop's tick. twist.linear carries the
  // NED position and twist.angular the NED velocity.
  guarded(action_name, "goal evaluation", [this, &msg] {
    // Stored before judging.
    local_pos_msg = msg;
    if (pos_server && pos_server->isActive())
      evaluate_position_goal(*msg);
    if (vel_server && vel_server->isActive())
      evaluate_velocity_goal(*msg);
  });
}

// ---- goal evaluation ------------------------------------------------------------------

void NavigationActionServer::evaluate_position_goal(const geometry_msgs::TwistStamped& local_pos)
{
  // Null until the first sound goal is accepted.
  if (!pos_goal)
    return;
  // Judged on the error of the previous evaluation.
  if (goal_reached(pos_evaluated, pos_feedback.sum_sq_error, pos_goal->tolerance))
  {
    // The goal's header is echoed, so a takeoff frame comes back in the result; the position is
    // the measured one.
    pos_result.pose.header = pos_goal->pose.header;
    pos_result.pose.pose.position.x = local_pos.twist.linear.x;
    pos_result.pose.pose.position.y = local_pos.twist.linear.y;
    pos_result.pose.pose.position.z = local_pos.twist.linear.z;
    if (imu_msg)
    {
      pos_result.pose.pose.orientation = imu_msg->orientation;
    }
    else
    {
      pos_result.pose.pose.orientation = geometry_msgs::Quaternion();
      // Without this, a default quaternion would be all zeros, which is not a valid orientation.
      pos_result.pose.pose.orientation.w = 1.0;  // identity while no attitude is known
    }
    ROS_DEBUG("%s: Succeeded", action_name.c_str());
    pos_server->setSucceeded(pos_result, "");
    return;
  }

  PositionTarget target;
  target.position_ned_m = to_vec3(pos_goal->pose.pose.position);
  target.yaw_rad = goal_yaw;
  target.xy_valid = pos_goal->xy_valid;
  PositionMeasurement measured;
  measured.position_ned_m = to_vec3(local_pos.twist.linear);
  measured.yaw_rad = measured_yaw_rad();

  const PositionErrors errors = position_errors(target, measured);
  pos_feedback.position_error.x = errors.position_m.x;
  pos_feedback.position_error.y = errors.position_m.y;
  pos_feedback.position_error.z = errors.position_m.z;
  pos_feedback.yaw_error = errors.yaw_rad;
  // Kept for the next message's success test. In the flight test, a goal 1 m north of a hovering
  // vehicle gives position_error.x 1 and sum_sq_error 1.
  pos_feedback.sum_sq_error = errors.sum_sq_error;
  pos_evaluated = true;

  ROS_DEBUG("ERROR: X:%f Y:%f, Z:%f, yaw:%f", errors.position_m.x, errors.position_m.y, errors.position_m.z,
            errors.yaw_rad);
  pos_server->publishFeedback(pos_feedback);
}

void NavigationActionServer::evaluate_velocity_goal(const geometry_msgs::TwistStamped& local_pos)
{
  if (!vel_goal)
    return;
  if (goal_reached(vel_evaluated, vel_feedback.sum_sq_error, vel_goal->tolerance))
  {
    vel_result.twist.header = vel_goal->twist.header;
    vel_result.twist.twist.linear = local_pos.twist.angular;  // measured NED velocity
    // Zero angular velocity when no IMU message has arrived.
    vel_result.twist.twist.angular = imu_msg ? imu_msg->angular_velocity : geometry_msgs::Vector3();
    ROS_DEBUG("%s: Succeeded", action_name.c_str());
    vel_server->setSucceeded(vel_result, "");
    return;
  }

  VelocityTarget target;
  target.linear = to_vec3(vel_goal->twist.twist.linear);
  target.yaw_rate_rad_s = goal_yaw_rate;
  target.alt_rate_invalid = vel_goal->alt_rate_invalid;
  VelocityMeasurement measured;
  measured.position_ned_m = to_vec3(local_pos.twist.linear);
  measured.velocity_ned_m_s = to_vec3(local_pos.twist.angular);
  // Without an IMU the measured rate is 0, so the error equals the goal's yaw rate; the flight
  // test expects 0.2 for a 0.2 goal.
  measured.yaw_rate_rad_s = imu_msg ? static_cast<float>(imu_msg->angular_velocity.z) : 0.0f;

  const VelocityErrors errors = velocity_errors(target, measured);
  vel_feedback.twist.twist.linear.x = errors.linear.x;
  vel_feedback.twist.twist.linear.y = errors.linear.y;
  vel_feedback.twist.twist.linear.z = errors.linear.z;
  vel_feedback.twist.twist.angular.z = errors.yaw_rate_rad_s;
  vel_feedback.sum_sq_error = errors.sum_sq_error;
  vel_evaluated = true;

  ROS_DEBUG(
      vel_goal->alt_rate_invalid ? "ERROR: VX:%f VY:%f, Z:%f, yaw_rate:%f" : "ERROR: VX:%f VY:%f, VZ:%f, yaw_rate:%f",
      errors.linear.x, errors.linear.y, errors.linear.z, errors.yaw_rate_rad_s);
  vel_server->publishFeedback(vel_feedback);
}

float NavigationActionServer::measured_yaw_rad() const
{
  // Yaw 0 when no attitude is known.
  return imu_msg ? static_cast<float>(tf::getYaw(imu_msg->orientation)) : 0.0f;
}

bool NavigationActionServer::is_takeoff_goal() const
{
  // Exact string match on the frame id; no other frame counts as takeoff.
  return pos_goal &&
         (pos_goal->pose.header.frame_id == TAKEOFF_FRAME || pos_goal->pose.header.frame_id == TAKEOFF_ROSTFUL_FRAME);
}

// ---- streaming ------------------------------------------------------------------------

bool NavigationActionServer::position_goal_active() const
{
  return pos_server && pos_server->isActive();
}

bool NavigationActionServer::velocity_goal_active() const
{
  return vel_server && vel_server->isActive();
}

// The caller owns the Joy; only its axes are overwritten here.
void NavigationActionServer::stream_position_setpoint(sensor_msgs::Joy& joy)
{
  if (!pos_goal || is_takeoff_goal())
    return;
  // The MAVROS setpoint continues after the goal has succeeded or been preempted, until another
  // goal replaces pos_goal.
  position_setpoint_pub.publish(pos_goal->pose);
  if (!position_goal_active())
    return;

  // Built from the stored error, the goal height and the goal yaw. In the flight test, an error of
  // 1 m north at z -5 gives axes 0, 1, 5 and north, and a 5 m east error is clamped to 2.
  const std::array<float, 4> axes =
      dji_position_axes(to_vec3(pos_feedback.position_error), pos_goal->pose.pose.position.z, goal_yaw);
  if (!all_finite(axes))
  {
    // Throttled to once per second because this runs on every stream call.
    ROS_ERROR_THROTTLE(1.0, "[ERROR] %s: DJI position setpoint not sent: the position error is not a finite number",
                       action_name.c_str());
    return;
  }
  joy.axes.assign(axes.begin(), axes.end());
  dji_position_pub.publish(joy);
}

void NavigationActionServer::stream_velocity_setpoint(sensor_msgs::Joy& joy)
{
  if (!vel_goal)
    return;
  velocity_setpoint_pub.publish(vel_goal->twist);
  if (!velocity_goal_active())
    return;

  // Built from the goal itself, not from errors. In the flight test, linear (0, 0, -4) with zero
  // yaw rate gives axes 0, 0, 4, 0.
  const std::array<float, 4> axes = dji_velocity_axes(to_vec3(vel_goal->twist.twist.linear), goal_yaw_rate);
  joy.axes.assign(axes.begin(), axes.end());
  dji_velocity_pub.publish(joy);
}

}  // namespace navigation_util
