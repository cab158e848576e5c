// What a follow run watches, from its own process: the vehicle's pose, the
// simulated camera's target, blobseer's centroids (with their arrival times)
// and the camera's frames. Shared by the follow end-to-end test and the
// follow benchmark.
#pragma once

#include <cmath>
#include <mutex>
#include <vector>

#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <std_msgs/Float32MultiArray.h>

#include "camera_sim/camera_model.h"

namespace vision_test
{

// Subscribes on construction, and the ROS callbacks write the latest pose, target and centroid
// under one mutex. Test threads read through locked getters that return values.
class World
{
 public:
  World()
  {
    ros::NodeHandle nh;
    // Queues of 1 keep only the newest pose, attitude and target. Centroids get 100 so that bursts
    // are still each counted.
    lpos_ = nh.subscribe("mavros/local_position/local", 1, &World::lposCb, this);
    attitude_ = nh.subscribe("mavros/imu/data_euler", 1, &World::attitudeCb, this);
    target_ = nh.subscribe("camera_sim/target", 1, &World::targetCb, this);
    centroid_ = nh.subscribe("/zarl/object/centroid", 100, &World::centroidCb, this);
    frames_ = nh.subscribe("/zarl/zarlcam/image_raw", 1, &World::frameCb, this);
  }
  // Attitude is not awaited: the pose's angles stay at their defaults until one arrives.
  bool ready() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return has_pose_ && has_target_;
  }
  camera_sim::Pose pose() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return pose_;
  }
  geometry_msgs::Point target() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_point_;
  }
  double distance_m() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Horizontal distance, taking the target's x and y as north and east.
    return std::hypot(target_point_.x - pose_.north_m, target_point_.y - pose_.east_m);
  }
  // Starts counting centroids and frames afresh.
  void startCounting()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Resets the counts but keeps the last centroid position.
    centroid_times_.clear();
    frames_counted_ = 0;
  }
  std::vector<double> centroidTimes() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return centroid_times_;
  }
  size_t centroids() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return centroid_times_.size();
  }
  // How far the last centroid (north, east) lies from the target's true offset.
  double centroidError_m() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The centroid's north/east is an offset from the vehicle, so pose plus offset is where it
    // places the target. Before any centroid, the 1e9 starting values make this error huge.
    return std::hypot(target_point_.x - pose_.north_m - last_north_m_, target_point_.y - pose_.east_m - last_east_m_);
  }
  size_t frames() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_counted_;
  }

 private:
  void lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pose_.north_m = msg->twist.linear.x;
    pose_.east_m = msg->twist.linear.y;
    pose_.down_m = msg->twist.linear.z;
    has_pose_ = true;
  }
  void attitudeCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pose_.roll_rad = msg->twist.linear.x;
    pose_.pitch_rad = msg->twist.linear.y;
    pose_.yaw_rad = msg->twist.linear.z;
  }
  void targetCb(const geometry_msgs::PointStamped::ConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_point_ = msg->point;
    has_target_ = true;
  }
  void centroidCb(const std_msgs::Float32MultiArray::ConstPtr& msg)
  {
    // Stamped before taking the lock, so waiting on the mutex does not delay the arrival time.
    const double now = ros::WallTime::now().toSec();
    std::lock_guard<std::mutex> lock(mutex_);
    centroid_times_.push_back(now);
    // A short message is still counted but leaves the last position unchanged.
    if (msg->data.size() >= 6)
    {
      last_north_m_ = msg->data[4];
      last_east_m_ = msg->data[5];
    }
  }
  void frameCb(const sensor_msgs::Image::ConstPtr&)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_counted_;
  }

  mutable std::mutex mutex_;  // guards everything below
  camera_sim::Pose pose_;
  geometry_msgs::Point target_point_;
  bool has_pose_ = false;
  bool has_target_ = false;
  std::vector<double> centroid_times_;  // wall seconds, this process's clock
  size_t frames_counted_ = 0;
  double last_north_m_ = 1e9, last_east_m_ = 1e9;
  ros::Subscriber lpos_, attitude_, target_, centroid_, frames_;
};

}  // namespace vision_test
