// framegrab: relays every camera frame from "/<ns>/zarlcam/image_raw" to the
// tracker's input "/<ns>/zarlcam/image_capture", unchanged, through
// image_transport.
#pragma once

#include <string>

#include <image_transport/image_transport.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>

namespace vision_apps
{

class Framegrab
{
 public:
  // queue: where the frame callback goes (default: ROS's global queue).
  explicit Framegrab(ros::CallbackQueue* queue = nullptr);

  struct param
  {
    std::string global_namespace;  // "/global_namespace", empty when absent
  };

 private:
  // ---- callbacks -------------------------------------------------------------
  void imageCb(const sensor_msgs::ImageConstPtr& msg);

  // ---- wiring ----------------------------------------------------------------
  ros::NodeHandle node_handle_;
  image_transport::ImageTransport transport_;
  param param_;
  image_transport::Subscriber image_sub_;
  image_transport::Publisher image_pub_;
};

}  // namespace vision_apps
