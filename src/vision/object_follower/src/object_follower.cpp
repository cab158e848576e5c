/*
 * Wires the follower node. The constructor reads every tunable, builds the controllers on
 * references into tunables_, starts the spinner, and then registers the subscriptions and two
 * timers. Message callbacks only swap in the newest message under that message's own lock. A
 * one-second timer drops the object once it is more than two whole seconds old, and the controller
 * tick feeds the object's lateral offset to pid_x_. A "parameter_updated" message names a tunable;
 * it is re-read from "parameters/zarl/<name>" and converted under tunables_lock_, the same lock
 * the tick holds.
 */
#include "object_follower/object_follower.h"

namespace object_follower
{
namespace
{

constexpr double kTimeoutCheckPeriod_s = 1.0;
// Eight threads serve one queue, so callbacks can run at the same time; this is why each held
// message and tunables_ has its own mutex.
constexpr uint32_t kSpinnerThreads = 8;

ros::NodeHandle handleOn(ros::CallbackQueue* queue)
{
  ros::NodeHandle node_handle;
  // With no queue given, the handle keeps ROS's global queue, which is the same queue the spinner
  // falls back to.
  if (queue)
  {
    node_handle.setCallbackQueue(queue);
  }
  return node_handle;
}

}  // namespace

// ============================================================================
// wiring

ObjectFollowerAPI::ObjectFollowerAPI(ros::CallbackQueue* queue)
    : node_handle_(handleOn(queue)), spinner_(kSpinnerThreads, queue ? queue : ros::getGlobalCallbackQueue())
{
  // Tunables first, so the controllers and the tick period start from them.
  readTunables();
  // Taken once: a later obf_looprate change reaches the PIDs through their references, but the
  // tick timer keeps this period. With the default of 20 Hz the period is 0.05 s.
  controller_period_s_ = 1.0 / tunables_.looprate;

  // Each PID holds references into tunables_, so every write to tunables_ must hold
  // tunables_lock_. x and y share the dxy settings.
  FollowerTunables& t = tunables_;
  pid_x_.reset(new PID(t.dxy_kp, t.dxy_ki, t.dxy_kd, t.dxy_max, t.looprate, t.dxy_lpf_f));
  pid_y_.reset(new PID(t.dxy_kp, t.dxy_ki, t.dxy_kd, t.dxy_max, t.looprate, t.dxy_lpf_f));
  pid_z_.reset(new PID(t.dz_kp, t.dz_ki, t.dz_kd, t.dz_max, t.looprate, t.dz_lpf_f));
  pid_yaw_.reset(new PID(t.dyaw_kp, t.dyaw_ki, t.dyaw_kd, t.dyaw_max, t.looprate, t.dyaw_lpf_f));

  spinner_.start();
  // A queue depth of 1 keeps only the newest message, so a slow callback never works through a
  // backlog.
  lpos_sub_ = node_handle_.subscribe("mavros/local_position/local", 1, &ObjectFollowerAPI::lposCb, this);
  attitude_sub_ = node_handle_.subscribe("mavros/imu/data_euler", 1, &ObjectFollowerAPI::attitudeCb, this);
  object_sub_ = node_handle_.subscribe("object_detection/lpos", 1, &ObjectFollowerAPI::objectLposCb, this);
  param_updated_sub_ = node_handle_.subscribe("parameter_updated", 10, &ObjectFollowerAPI::paramUpdatedCb, this);
  timeout_timer_ =
      node_handle_.createTimer(ros::Duration(kTimeoutCheckPeriod_s), &ObjectFollowerAPI::subsDataTimeoutCb, this);
  controller_timer_ =
      node_handle_.createTimer(ros::Duration(controller_period_s_), &ObjectFollowerAPI::obfControllerCb, this);
}

ObjectFollowerAPI::~ObjectFollowerAPI()
{
  spinner_.stop();
  controller_timer_.stop();
  timeout_timer_.stop();
}

// ============================================================================
// callbacks

void ObjectFollowerAPI::lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(lpos_lock_);
  lpos_msg_ = msg;
}

void ObjectFollowerAPI::attitudeCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(attitude_lock_);
  attitude_msg_ = msg;
}

void ObjectFollowerAPI::objectLposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  // Stamped with the receipt time rather than the message header, and only the whole seconds are
  // kept.
  const int now_sec = static_cast<int>(ros::Time::now().sec);
  std::lock_guard<std::mutex> lock(object_lock_);
  object_msg_ = msg;
  object_stamp_sec_ = now_sec;
}

void ObjectFollowerAPI::paramUpdatedCb(const std_msgs::String::ConstPtr& msg)
{
  // Names that are not in the table are ignored.
  const FollowerTunableInfo* info = findFollowerTunable(msg->data);
  if (info)
  {
    updateParam(*info);
  }
}

void ObjectFollowerAPI::subsDataTimeoutCb(const ros::TimerEvent&)
{
  const int now_sec = static_cast<int>(ros::Time::now().sec);
  std::lock_guard<std::mutex> lock(object_lock_);
  // With a stamp of 10, a check at second 12 keeps the object (difference 2) and a check at 13
  // drops it. The real age at the drop therefore depends on the sub-second parts and on the
  // one-second check period.
  if (object_msg_ && now_sec - object_stamp_sec_ > kObjectStaleAfter_s)
  {
    object_msg_.reset();
  }
  ++staleness_checks_;
}

void ObjectFollowerAPI::obfControllerCb(const ros::TimerEvent&)
{
  float measured = 0.0f;
  {
    std::lock_guard<std::mutex> lock(object_lock_);
    if (!object_msg_)
    {
      return;  // nothing to follow
    }
    // Copied out so that object_lock_ is released before tunables_lock_ is taken; the two locks
    // are never held together.
    measured = static_cast<float>(object_msg_->twist.linear.y);
  }
  std::lock_guard<std::mutex> lock(tunables_lock_);
  // calculate reads the shared settings by reference, so it runs under tunables_lock_.
  controller_output_ = pid_x_->calculate(kLateralSetpoint_m, measured);
  ++controller_ticks_;
}

// ============================================================================
// helpers

bool ObjectFollowerAPI::holdsObject() const
{
  std::lock_guard<std::mutex> lock(object_lock_);
  return static_cast<bool>(object_msg_);
}

void ObjectFollowerAPI::readTunables()
{
  // When an entry is absent from the store, updateParam writes the current value back.
  for (const FollowerTunableInfo& info : followerTunableTable())
  {
    updateParam(info);
  }
}

void ObjectFollowerAPI::updateParam(const FollowerTunableInfo& info)
{
  // The parameter server is asked without the lock, which the tick needs.
  const std::string key = std::string("parameters/zarl/") + info.name;
  const bool exists = node_handle_.hasParam(key);
  std::string text;
  // getParam into a string fails when the stored value has another type, such as a number stored
  // as a number, and is_text is then false.
  const bool is_text = exists && node_handle_.getParam(key, text);

  std::string current;
  {
    std::lock_guard<std::mutex> lock(tunables_lock_);
    // Taken before conversion, so it is the value kept when the text is refused. When the key is
    // missing it is exactly the value in use.
    current = followerTunableText(tunables_, info);
    std::string problem;
    if (is_text && !applyFollowerTunableText(tunables_, info, text, problem))
    {
      ROS_ERROR("Tunable %s: refused '%s' (%s); keeping %s", info.name, text.c_str(), problem.c_str(), current.c_str());
    }
  }
  if (!exists)
  {
    // Missing at start, or deleted since: the value in use is written back,
    // so the store shows what the controllers run with.
    node_handle_.setParam(key, current);
  }
  else if (!is_text)
  {
    ROS_ERROR("Tunable %s is not stored as text; keeping %s", info.name, current.c_str());
  }
}

}  // namespace object_follower
