// The simulated downward camera of the simulated vehicle: renders the view of
// a coloured target on plain ground from the vehicle's position and attitude
// ("mavros/local_position/local", "mavros/imu/data_euler") and publishes it on
// the raw camera topic ("zarlcam/image_raw" in its namespace) at a fixed rate
// of ROS time. The target sits in the local frame and may move on a path;
// where it is at each frame goes out on "camera_sim/target" (north, east and
// down of its centre) for tests and demos to compare with.
//
// Like the simulated vehicle it has its own node handle, callback queue and
// spinner, so a test can host it next to the nodes under test.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <image_transport/image_transport.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>

#include "camera_sim/camera_model.h"

namespace camera_sim
{

struct Config
{
  CameraModel camera;
  Scene scene;
  TargetPath path;
  double rate_hz = 30.0;
  std::string topic = "zarlcam/image_raw";
  std::string target_topic = "camera_sim/target";
  std::string frame_id = "camera";
};

// Reads the private parameters (~width, ~height, ~rate, ~target_north,
// ~target_east, ~target_radius, ~path, ~path_heading, ~path_length,
// ~path_radius, ~path_speed, ~ground_down) over the defaults; false with a
// reason for a value it cannot use.
bool readConfig(const ros::NodeHandle& private_nh, Config& config, std::string& problem);

class SimulatedCamera
{
 public:
  explicit SimulatedCamera(const Config& config = Config(), const ros::NodeHandle& parent = ros::NodeHandle());
  ~SimulatedCamera();
  SimulatedCamera(const SimulatedCamera&) = delete;
  SimulatedCamera& operator=(const SimulatedCamera&) = delete;

  // Subscribes, advertises and starts the frame timer; the path's clock starts here.
  void start();
  void stop();

  // Where the target is now (north, east).
  cv::Point2d targetNow() const;
  size_t framesPublished() const;

 private:
  void localPositionCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void attitudeCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void frameCb(const ros::TimerEvent& event);

  const Config config_;
  ros::CallbackQueue queue_;
  ros::NodeHandle node_handle_;
  std::unique_ptr<image_transport::ImageTransport> transport_;
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  image_transport::Publisher image_pub_;
  ros::Publisher target_pub_;
  ros::Subscriber lpos_sub_;
  ros::Subscriber attitude_sub_;
  ros::Timer frame_timer_;

  mutable std::mutex mutex_;  // guards the members below
  bool has_position_ = false;
  Pose pose_;
  ros::Time started_;
  size_t frames_ = 0;
};

}  // namespace camera_sim
