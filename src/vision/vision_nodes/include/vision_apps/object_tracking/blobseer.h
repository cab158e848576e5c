// blobseer: the colour object tracker. Finds the selected object in the
// camera frames that framegrab relays, publishes its offset from the image
// centre (pixels, metres on the ground, metres north/east) on
// "/<ns>/object/centroid" with the annotated frame and the threshold mask,
// and, while "ob_track_follow" is on, moves the vehicle after it through
// helmsman's "navigation/position_set" (asynchronous) and
// "navigation/position_hold".
//
// All callbacks run on one thread (the node's callback queue); only the
// interrupt path (holdAndShutdown) runs on another.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include <cv_bridge/cv_bridge.h>
#include <geometry_msgs/PolygonStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <image_transport/image_transport.h>
#include <mavros_msgs/PositionTarget.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <sensor_msgs/Range.h>
#include <std_msgs/Float32MultiArray.h>
#include <std_msgs/Int32MultiArray.h>
#include <std_msgs/String.h>

#include "vision_apps/log_throttle.h"
#include "vision_apps/object_tracking/follow_controller.h"
#include "vision_apps/object_tracking/object_tracker.h"
#include "vision_apps/object_tracking/tracker_tunables.h"

namespace vision_apps {

// A box counts for this long after it arrived.
constexpr double kBoxFresh_s = 0.5;
// The interrupt's position hold waits at most this long for helmsman.
constexpr double kInterruptHoldLimit_s = 1.5;

class Blobseer {
 public:
  // queue: where the node's callbacks go (default: ROS's global queue).
  explicit Blobseer(ros::CallbackQueue* queue = nullptr);
  ~Blobseer();
  Blobseer(const Blobseer&) = delete;
  Blobseer& operator=(const Blobseer&) = delete;

  // The interrupt's work, on a normal thread: stop commanding, send one
  // position hold (waiting at most limit_s for helmsman), shut ROS down.
  void holdAndShutdown(double limit_s = kInterruptHoldLimit_s);

  struct param {
    std::string global_namespace;  // "/global_namespace", empty when absent
  };

 private:
  // The two helmsman services, each call through a client made for it.
  class HelmsmanCommands : public VehicleCommands {
   public:
    explicit HelmsmanCommands(ros::NodeHandle& node_handle) : node_handle_(node_handle) {}
    bool positionHold() override;
    bool positionSet(const PositionTarget& target) override;
    // From now on nothing is sent; waits up to limit_s for a call in flight.
    void stop(double limit_s);

   private:
    // One call of helmsman's `service`, under command_mutex_; a call left
    // unanswered or refused is logged as `what` (at most once a second) and
    // gives false.
    template <class Service>
    bool call(const std::string& service, Service& srv, const std::string& what);

    ros::NodeHandle& node_handle_;
    std::timed_mutex command_mutex_;  // one command at a time; guards throttle_ and the check of stopped_
    std::atomic<bool> stopped_{false};
    LogThrottle throttle_;
  };

  // ---- callbacks -------------------------------------------------------------
  void paramUpdatedCb(const std_msgs::String::ConstPtr& msg);
  void imageCb(const sensor_msgs::ImageConstPtr& msg);
  void objSelectCb(const std_msgs::Int32MultiArray::ConstPtr& msg);
  void objtldbbCb(const geometry_msgs::PolygonStamped::ConstPtr& msg);
  void lposdataCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void imudataCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void velSpCb(const mavros_msgs::PositionTarget::ConstPtr& msg);
  void lidarCb(const sensor_msgs::Range::ConstPtr& msg);

  // ---- helpers ---------------------------------------------------------------
  void readTunables();
  void readTunable(const TunableInfo& info, bool create_when_missing);
  std::string tunableKey(const std::string& name) const;
  FrameContext frameContext();
  VehiclePose vehiclePose() const;
  FollowSettings followSettings() const;
  void trackFrame(cv::Mat& frame, bool& publish_mask);
  void followAcceptedFrame(const FrameResult& result);
  void publishCentroid(const FrameResult& result);
  void publishImages(const cv_bridge::CvImagePtr& image, bool with_mask);

  // ---- wiring ----------------------------------------------------------------
  ros::NodeHandle node_handle;
  image_transport::ImageTransport transport;
  param param_;
  ros::Subscriber param_updated_sub_;
  image_transport::Subscriber image_sub_;
  image_transport::Publisher object_image_pub_;
  image_transport::Publisher bin_image_pub_;
  ros::Subscriber select_sub_;
  ros::Subscriber box_sub_;
  ros::Subscriber lpos_sub_;
  ros::Subscriber imu_sub_;
  ros::Subscriber setpoint_sub_;
  ros::Subscriber lidar_sub_;
  ros::Publisher centroid_pub_;

  // ---- state (the callback thread only) --------------------------------------
  geometry_msgs::TwistStamped::ConstPtr imu_msg;   // roll, pitch, yaw in linear; finite values only
  geometry_msgs::TwistStamped::ConstPtr lpos_msg;  // NED position in linear; finite values only
  mavros_msgs::PositionTarget::ConstPtr setpoint_msg;  // kept, read by nothing
  sensor_msgs::Range::ConstPtr lidar_msg;
  geometry_msgs::PolygonStamped::ConstPtr box_msg;
  ros::Time box_received_;
  TrackerTunables tunables_;
  ObjectTracker tracker_;
  FollowController follow_;
  std_msgs::Float32MultiArray centroid_msg;
  LogThrottle throttle_;

  HelmsmanCommands commands_;  // also used by the interrupt thread (its own locking)
};

}  // namespace vision_apps
