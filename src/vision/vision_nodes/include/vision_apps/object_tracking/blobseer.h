// blobseer: the colour object tracker. Finds the selected object in the
// camera frames that framegrab relays, publishes its offset from the image
// centre (pixels, metres on the ground, metres north/east) on
// "/<ns>/object/centroid" with the annotated frame and the threshold mask,
// and, while "ob_track_follow" is on, moves the vehicle after it through
// helmsman's "navigation/position_set" (asynchronous) and
// "navigation/position_hold".
//
// All callbacks run on one thread (the node's callback queue). The commands
// to helmsman go out from a worker thread of their own (command_worker.h), so
// the frames never wait for helmsman; the interrupt path (holdAndShutdown)
// runs on a third.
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
#include "vision_apps/object_tracking/command_worker.h"
#include "vision_apps/object_tracking/follow_controller.h"
#include "vision_apps/object_tracking/object_tracker.h"
#include "vision_apps/object_tracking/tracker_tunables.h"

namespace vision_apps
{

// A box counts for this long after it arrived.
constexpr double kBoxFresh_s = 0.5;
// The interrupt waits at most this long for a position set still with
// helmsman, so that its hold comes after it. helmsman answers a set that
// first switches the vehicle into the API mode only once the vehicle's state
// report shows that mode: 0.5 s of settling plus up to 2 s for the report
// (it comes with the 1 Hz heartbeat).
constexpr double kInterruptSetWait_s = 3.0;
// The interrupt's position hold waits at most this long for helmsman, which
// answers a hold once the vehicle's state report shows the hold mode: 0.5 s
// after the hold's setpoint plus up to 2 s for the report (it comes with the
// 1 Hz heartbeat).
constexpr double kInterruptHoldLimit_s = 3.0;

class Blobseer
{
 public:
  // queue: where the node's callbacks go (default: ROS's global queue).
  explicit Blobseer(ros::CallbackQueue* queue = nullptr);
  ~Blobseer();
  Blobseer(const Blobseer&) = delete;
  Blobseer& operator=(const Blobseer&) = delete;

  // The interrupt's work, on a normal thread: stop commanding (a position set
  // still with helmsman is waited for, boundedly, so that the hold comes
  // after it), send one position hold (waiting at most limit_s for
  // helmsman), shut ROS down.
  void holdAndShutdown(double limit_s = kInterruptHoldLimit_s);

  struct param
  {
    std::string global_namespace;  // "/global_namespace", empty when absent
  };

 private:
  // The two helmsman services, each call through a client made for it.
  class HelmsmanLink : public CommandLink
  {
   public:
    explicit HelmsmanLink(ros::NodeHandle& node_handle) : node_handle_(node_handle) {}
    CallResult send(const VehicleCommand& command) override;

   private:
    ros::NodeHandle& node_handle_;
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
  std::optional<cv::Vec4d> freshBoxCorners();
  void noteBoxUse(bool box_in_use);
  VehiclePose vehiclePose() const;
  FollowSettings followSettings() const;
  void trackFrame(const cv::Mat& frame, cv::Mat* drawing, bool& publish_mask);
  cv::Mat& annotatedCopy(const sensor_msgs::Image& msg, const cv::Mat& frame);
  void followAcceptedFrame(const FrameResult& result);
  void publishCentroid(const FrameResult& result);
  void publishImages(bool annotated, bool with_mask);

  // ---- wiring ----------------------------------------------------------------
  ros::NodeHandle node_handle_;
  image_transport::ImageTransport transport_;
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
  geometry_msgs::TwistStamped::ConstPtr imu_msg_;       // roll, pitch, yaw in linear; finite values only
  geometry_msgs::TwistStamped::ConstPtr lpos_msg_;      // NED position in linear; finite values only
  mavros_msgs::PositionTarget::ConstPtr setpoint_msg_;  // kept, read by nothing
  sensor_msgs::Range::ConstPtr lidar_msg_;
  geometry_msgs::PolygonStamped::ConstPtr box_msg_;
  ros::Time box_received_;
  bool box_in_use_ = false;  // box mode: a usable box steered the last tracked frame
  TrackerTunables tunables_;
  ObjectTracker tracker_;
  FollowController follow_;
  std_msgs::Float32MultiArray centroid_msg_;
  LogThrottle throttle_;
  // The frame being worked on and the last one: the selection samples its
  // colour from it (shared with the incoming message, never drawn on).
  cv_bridge::CvImageConstPtr last_frame_;
  // Outgoing images, reused while no subscriber in this process still holds
  // them, so that no frame allocates fresh buffers.
  sensor_msgs::ImagePtr annotated_msg_;
  cv::Mat annotated_;  // drawing target: the pixels of annotated_msg_
  sensor_msgs::ImagePtr mask_msg_;

  HelmsmanLink link_;
  CommandWorker worker_;  // last: its thread sends through link_ (own locking; also used by the interrupt thread)
};

}  // namespace vision_apps
