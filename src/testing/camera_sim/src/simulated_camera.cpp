/*
 * Turns private parameters into a Config, then runs the simulated camera on a callback queue of
 * its own. start() routes the subscriptions and the frame timer through that queue and serves it
 * with a single spinner thread. The pose callbacks update the shared pose under the mutex. Each
 * timer tick copies the pose and the target's position under that same lock, renders outside it,
 * publishes the image and the target point, and counts the frame. targetNow and framesPublished
 * read the same state from other threads, and stop(), which the destructor also calls, halts the
 * spinner before it shuts the handles down.
 */
#include "camera_sim/simulated_camera.h"

#include <cmath>

#include <cv_bridge/cv_bridge.h>

namespace camera_sim
{
namespace
{

// Non-finite components make a callback drop the whole message, so NaN or infinity never reaches
// the pose.
bool finite3(const geometry_msgs::Vector3& v)
{
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

bool readConfig(const ros::NodeHandle& private_nh, Config& config, std::string& problem)
{
  // Each param call keeps the current value when the parameter is absent. Values are written
  // before any check, so config may be partly filled even when the function returns false.
  private_nh.param("width", config.camera.width_px, config.camera.width_px);
  private_nh.param("height", config.camera.height_px, config.camera.height_px);
  private_nh.param("rate", config.rate_hz, config.rate_hz);
  private_nh.param("ground_down", config.scene.ground_down_m, config.scene.ground_down_m);
  private_nh.param("target_radius", config.scene.target_radius_m, config.scene.target_radius_m);
  private_nh.param("target_north", config.path.north_m, config.path.north_m);
  private_nh.param("target_east", config.path.east_m, config.path.east_m);
  private_nh.param("path_heading", config.path.heading_rad, config.path.heading_rad);
  private_nh.param("path_length", config.path.length_m, config.path.length_m);
  private_nh.param("path_radius", config.path.radius_m, config.path.radius_m);
  private_nh.param("path_speed", config.path.speed_mps, config.path.speed_mps);
  std::string path = "still";
  private_nh.param("path", path, path);
  // On an unknown name, parsePathKind leaves the kind untouched.
  if (!parsePathKind(path, config.path.kind))
  {
    problem = "~path must be still, line or circle, not '" + path + "'";
    return false;
  }
  if (config.camera.width_px < 8 || config.camera.height_px < 8 || config.camera.width_px > 4096 ||
      config.camera.height_px > 4096)
  {
    problem = "~width and ~height must lie in [8, 4096]";
    return false;
  }
  // The negated test also rejects NaN. A positive rate is needed for the timer period 1 / rate in
  // start(), and 200 Hz bounds that period at 5 ms or more.
  if (!(config.rate_hz > 0.0 && config.rate_hz <= 200.0))
  {
    problem = "~rate must lie in (0, 200] Hz";
    return false;
  }
  return true;
}

SimulatedCamera::SimulatedCamera(const Config& config, const ros::NodeHandle& parent)
    : config_(config), node_handle_(parent)
{
  // Handles made from node_handle_ deliver their callbacks to queue_, which only the spinner made
  // in start() serves.
  node_handle_.setCallbackQueue(&queue_);
}

SimulatedCamera::~SimulatedCamera()
{
  stop();
}

void SimulatedCamera::start()
{
  transport_.reset(new image_transport::ImageTransport(node_handle_));
  image_pub_ = transport_->advertise(config_.topic, 1);
  target_pub_ = node_handle_.advertise<geometry_msgs::PointStamped>(config_.target_topic, 1);
  lpos_sub_ = node_handle_.subscribe("mavros/local_position/local", 1, &SimulatedCamera::localPositionCb, this);
  attitude_sub_ = node_handle_.subscribe("mavros/imu/data_euler", 1, &SimulatedCamera::attitudeCb, this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The path's clock starts before the timer exists, so every frame sees a non-negative elapsed
    // time.
    started_ = ros::Time::now();
  }
  frame_timer_ = node_handle_.createTimer(ros::Duration(1.0 / config_.rate_hz), &SimulatedCamera::frameCb, this);
  // With a single thread the callbacks never overlap one another. The mutex is still needed
  // because targetNow and framesPublished run on other threads.
  spinner_.reset(new ros::AsyncSpinner(1, &queue_));
  spinner_->start();
}

void SimulatedCamera::stop()
{
  // The spinner is stopped first so that no callback runs while the handles shut down. A second
  // call finds spinner_ empty and only shuts the handles again.
  if (spinner_)
  {
    spinner_->stop();
    spinner_.reset();
  }
  frame_timer_.stop();
  lpos_sub_.shutdown();
  attitude_sub_.shutdown();
  image_pub_.shutdown();
  target_pub_.shutdown();
}

cv::Point2d SimulatedCamera::targetNow() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return targetPosition(config_.path, (ros::Time::now() - started_).toSec());
}

size_t SimulatedCamera::framesPublished() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void SimulatedCamera::localPositionCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  if (!finite3(msg->twist.linear))
  {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pose_.north_m = msg->twist.linear.x;
  pose_.east_m = msg->twist.linear.y;
  pose_.down_m = msg->twist.linear.z;
  has_position_ = true;
}

void SimulatedCamera::attitudeCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  if (!finite3(msg->twist.linear))
  {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pose_.roll_rad = msg->twist.linear.x;
  pose_.pitch_rad = msg->twist.linear.y;
  // Attitude sets no flag: until it arrives the pose stays level and faces north, and frames wait
  // only for a position.
  pose_.yaw_rad = msg->twist.linear.z;
}

void SimulatedCamera::frameCb(const ros::TimerEvent&)
{
  Pose pose;
  cv::Point2d target;
  const ros::Time now = ros::Time::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_position_)
    {
      // No frame is rendered, published or counted before the first position arrives.
      return;  // nowhere to look from yet
    }
    pose = pose_;
    // now is taken once, before the lock, and stamps both the image and the target point, so the
    // two describe the same instant.
    target = targetPosition(config_.path, (now - started_).toSec());
  }
  cv_bridge::CvImage frame;
  frame.header.stamp = now;
  frame.header.frame_id = config_.frame_id;
  frame.encoding = "bgr8";
  // Rendering runs outside the lock so that pose updates and the public getters are not held up by
  // drawing.
  renderView(config_.camera, config_.scene, pose, target, frame.image);
  image_pub_.publish(frame.toImageMsg());
  geometry_msgs::PointStamped where;
  where.header = frame.header;
  where.header.frame_id = "local_ned";
  where.point.x = target.x;
  where.point.y = target.y;
  where.point.z = config_.scene.ground_down_m;
  // The point keeps the image's stamp but names the local frame, and its down value is the ground
  // plane's.
  target_pub_.publish(where);
  std::lock_guard<std::mutex> lock(mutex_);
  // The count rises only after both messages are published.
  ++frames_;
}

}  // namespace camera_sim
