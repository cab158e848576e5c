// Shared pieces of the vision graph tests: a recording stand-in for
// helmsman's two navigation services, synthetic camera frames, and a tap on
// blobseer's outputs that lets a test step frame by frame.
#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>
#include <cv_bridge/cv_bridge.h>
#include <opencv2/imgproc.hpp>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <std_msgs/Float32MultiArray.h>
#include <std_msgs/Int32MultiArray.h>
#include <std_msgs/String.h>
#include <vehicle_sim/test_support.h>

namespace vision_test
{

// ---------------------------------------------------------------------------
// "navigation/position_set" and "navigation/position_hold", recorded in order.

class NavigationRecorder
{
 public:
  struct Call
  {
    bool hold = false;                       // else a position set
    core_api::PositionSet::Request request;  // position sets
    ros::WallTime wall_time;                 // when it came
    ros::WallTime answered;                  // when it was answered (zero until then)
  };

  NavigationRecorder()
  {
    nh_.setCallbackQueue(&queue_);
    set_server_ = nh_.advertiseService("navigation/position_set", &NavigationRecorder::setCb, this);
    hold_server_ = nh_.advertiseService("navigation/position_hold", &NavigationRecorder::holdCb, this);
    spinner_.reset(new ros::AsyncSpinner(2, &queue_));
    spinner_->start();
  }
  ~NavigationRecorder()
  {
    release_ = true;
    spinner_->stop();
  }

  // How the next calls are answered.
  void refuseSets(const std::string& message)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_refusal_ = message;
  }
  void refuseHolds(const std::string& message)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_refusal_ = message;
  }
  void acceptAll()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_refusal_.clear();
    hold_refusal_.clear();
  }
  // Holds (sets) are answered only this many wall seconds late.
  void delayHolds(double seconds) { hold_delay_s_ = seconds; }
  void delaySets(double seconds) { set_delay_s_ = seconds; }

  std::vector<Call> calls() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t count() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  size_t holds() const { return countOf(true); }
  size_t sets() const { return countOf(false); }
  // The kinds of the calls from index `from` on: "set" / "hold".
  std::vector<std::string> kindsFrom(size_t from) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> kinds;
    for (size_t i = from; i < calls_.size(); ++i)
    {
      kinds.push_back(calls_[i].hold ? "hold" : "set");
    }
    return kinds;
  }

 private:
  size_t countOf(bool hold) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Call& c : calls_)
    {
      n += c.hold == hold ? 1 : 0;
    }
    return n;
  }
  bool setCb(core_api::PositionSet::Request& req, core_api::PositionSet::Response& res)
  {
    Call call;
    call.request = req;
    call.wall_time = ros::WallTime::now();
    size_t index = 0;
    double delay_s = 0.0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = calls_.size();
      calls_.push_back(call);
      res.success = set_refusal_.empty();
      res.message = res.success ? "[INFO] Position Set service initiated successfully." : set_refusal_;
      delay_s = set_delay_s_;
    }
    answerAfter(delay_s, index);
    return true;
  }
  bool holdCb(core_api::PositionHold::Request&, core_api::PositionHold::Response& res)
  {
    Call call;
    call.hold = true;
    call.wall_time = ros::WallTime::now();
    size_t index = 0;
    double delay_s = 0.0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = calls_.size();
      calls_.push_back(call);
      res.success = hold_refusal_.empty();
      res.message = res.success ? "[INFO] PositionHold service initiated successfully" : hold_refusal_;
      delay_s = hold_delay_s_;
    }
    answerAfter(delay_s, index);
    return true;
  }
  // Waits delay_s (unless released), then notes the answer's time.
  void answerAfter(double delay_s, size_t index)
  {
    const ros::WallTime until = ros::WallTime::now() + ros::WallDuration(delay_s);
    while (!release_ && ros::WallTime::now() < until)
    {
      ros::WallDuration(0.01).sleep();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    calls_[index].answered = ros::WallTime::now();
  }

  ros::NodeHandle nh_;
  ros::CallbackQueue queue_;
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  ros::ServiceServer set_server_;
  ros::ServiceServer hold_server_;
  mutable std::mutex mutex_;  // guards calls_, set_refusal_, hold_refusal_
  std::vector<Call> calls_;
  std::string set_refusal_;
  std::string hold_refusal_;
  std::atomic<double> hold_delay_s_{0.0};
  std::atomic<double> set_delay_s_{0.0};
  std::atomic<bool> release_{false};
};

// ---------------------------------------------------------------------------
// Synthetic frames: coloured squares on a plain background.

const cv::Scalar kBackground(90, 120, 100);
const cv::Scalar kRed(0, 0, 220);  // HSV (0, 255, 220)
constexpr double kFocalPx = 0.0023 / 6e-06 / 2.0;

struct Square
{
  cv::Point centre;
  int half_px = 10;
  cv::Scalar bgr = kRed;
};

inline cv::Mat frameWith(const std::vector<Square>& squares, cv::Size size = cv::Size(320, 240))
{
  cv::Mat frame(size, CV_8UC3, kBackground);
  for (const Square& s : squares)
  {
    cv::rectangle(frame, s.centre - cv::Point(s.half_px, s.half_px), s.centre + cv::Point(s.half_px, s.half_px), s.bgr,
                  cv::FILLED);
  }
  return frame;
}

// The pixel of an object `forward_m` ahead and `right_m` right of the vehicle
// seen from `height_m`, in a 320 x 240 frame, rounded.
inline cv::Point pixelOf(double forward_m, double right_m, double height_m)
{
  return cv::Point(160 + static_cast<int>(std::lround(right_m * kFocalPx / height_m)),
                   120 - static_cast<int>(std::lround(forward_m * kFocalPx / height_m)));
}

inline sensor_msgs::ImagePtr imageMessage(const cv::Mat& frame, const std::string& frame_id)
{
  std_msgs::Header header;
  header.frame_id = frame_id;
  header.stamp = ros::Time::now();
  return cv_bridge::CvImage(header, "bgr8", frame).toImageMsg();
}

// ---------------------------------------------------------------------------
// blobseer's outputs, and stepping frame by frame: every frame that blobseer
// handles comes back on "object/object_image" with its frame id.

class BlobseerTap
{
 public:
  explicit BlobseerTap(const std::string& input_topic = "/zarl/zarlcam/image_capture")
  {
    frames_ = nh_.advertise<sensor_msgs::Image>(input_topic, 1);
    select_ = nh_.advertise<std_msgs::Int32MultiArray>("/zarl/object/obj_select", 1);
    updated_ = nh_.advertise<std_msgs::String>("parameter_updated", 10);
    centroid_sub_ = nh_.subscribe("/zarl/object/centroid", 100, &BlobseerTap::centroidCb, this);
    image_sub_ = nh_.subscribe("/zarl/object/object_image", 100, &BlobseerTap::imageCb, this);
    mask_sub_ = nh_.subscribe("/zarl/object/bin_image", 100, &BlobseerTap::maskCb, this);
  }

  // Waits until blobseer listens to frames, selections and updates, and its
  // outputs reach this tap.
  bool connected(double timeout_s = 20.0) const
  {
    return vehicle_sim::wait_until(
        [this] {
          return frames_.getNumSubscribers() > 0 && select_.getNumSubscribers() > 0 &&
                 updated_.getNumSubscribers() > 0 && centroid_sub_.getNumPublishers() > 0 &&
                 image_sub_.getNumPublishers() > 0 && mask_sub_.getNumPublishers() > 0;
        },
        timeout_s);
  }

  // Publishes the frame and waits until blobseer has handled it (its
  // annotated copy is back). False when it never came back.
  bool step(const cv::Mat& frame, double timeout_s = 10.0)
  {
    const std::string id = "frame-" + std::to_string(++frame_count_);
    frames_.publish(imageMessage(frame, id));
    return waitForImage(id, timeout_s);
  }

  // Publishes a raw message as a frame (its frame id is set to a fresh one).
  std::string publishRaw(sensor_msgs::Image message)
  {
    message.header.frame_id = "frame-" + std::to_string(++frame_count_);
    frames_.publish(message);
    return message.header.frame_id;
  }

  bool waitForImage(const std::string& frame_id, double timeout_s = 10.0) const
  {
    return vehicle_sim::wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const auto& image : images_)
          {
            if (image->header.frame_id == frame_id)
            {
              return true;
            }
          }
          return false;
        },
        timeout_s);
  }

  void select(const std::vector<int32_t>& data)
  {
    std_msgs::Int32MultiArray msg;
    msg.data = data;
    select_.publish(msg);
  }

  // Stores the text and announces it, as knobkeeper does.
  void setTunable(const std::string& name, const std::string& text)
  {
    ros::param::set("/zarl/parameters/zarl/" + name, text);
    std_msgs::String msg;
    msg.data = name;
    updated_.publish(msg);
  }

  std::vector<std::vector<float>> centroids() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return centroids_;
  }
  std::vector<sensor_msgs::ImageConstPtr> images() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_;
  }
  std::vector<sensor_msgs::ImageConstPtr> masks() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return masks_;
  }
  size_t centroidCount() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return centroids_.size();
  }

 private:
  void centroidCb(const std_msgs::Float32MultiArray::ConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    centroids_.push_back(msg->data);
  }
  void imageCb(const sensor_msgs::ImageConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    images_.push_back(msg);
  }
  void maskCb(const sensor_msgs::ImageConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    masks_.push_back(msg);
  }

  ros::NodeHandle nh_;
  ros::Publisher frames_;
  ros::Publisher select_;
  ros::Publisher updated_;
  ros::Subscriber centroid_sub_;
  ros::Subscriber image_sub_;
  ros::Subscriber mask_sub_;
  int frame_count_ = 0;
  mutable std::mutex mutex_;  // guards centroids_, images_, masks_
  std::vector<std::vector<float>> centroids_;
  std::vector<sensor_msgs::ImageConstPtr> images_;
  std::vector<sensor_msgs::ImageConstPtr> masks_;
};

inline bool allFinite(const core_api::PositionSet::Request& r)
{
  const auto& t = r.twist.twist;
  return std::isfinite(t.linear.x) && std::isfinite(t.linear.y) && std::isfinite(t.linear.z) &&
         std::isfinite(t.angular.z) && std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) &&
         std::isfinite(r.yaw) && std::isfinite(r.tolerance);
}

}  // namespace vision_test
