// Demo helper: selects the simulated camera's target for blobseer. Follows the
// vehicle's pose and where the target is, and as soon as the camera shows the
// target (with the whole box in the image) publishes a small selection box
// around it on "/<ns>/object/obj_select", at once, so that a moving target is
// still under the box when blobseer takes it. A target on a path may be out of
// view when the helper starts: it waits for it to come into view, up to
// ~timeout seconds (wall time, default 60).
//
//   ROS_NAMESPACE=zarl rosrun camera_sim select_target
#include <string>

#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/ros.h>
#include <std_msgs/Int32MultiArray.h>

#include "camera_sim/camera_model.h"

namespace
{

constexpr int kHalfBox_px = 4;  // a 9 x 9 box

class TargetSelector
{
 public:
  TargetSelector(ros::NodeHandle& nh, const camera_sim::CameraModel& camera) : camera_(camera)
  {
    select_pub_ = nh.advertise<std_msgs::Int32MultiArray>("object/obj_select", 1, true);
    lpos_sub_ = nh.subscribe("mavros/local_position/local", 1, &TargetSelector::lposCb, this);
    attitude_sub_ = nh.subscribe("mavros/imu/data_euler", 1, &TargetSelector::attitudeCb, this);
    target_sub_ = nh.subscribe("camera_sim/target", 1, &TargetSelector::targetCb, this);
  }

  bool connected() const { return select_pub_.getNumSubscribers() > 0; }
  bool selected() const { return selected_; }
  // What is still missing, for the message when time runs out.
  std::string missing() const
  {
    if (!connected())
      return "nothing listens on object/obj_select";
    if (!has_position_ || !has_attitude_)
      return "no vehicle pose";
    if (!has_target_)
      return "no camera target";
    return "the target did not come into the camera's view";
  }

 private:
  // Callbacks run on the main thread's spinOnce, one at a time.
  void lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
  {
    pose_.north_m = msg->twist.linear.x;
    pose_.east_m = msg->twist.linear.y;
    pose_.down_m = msg->twist.linear.z;
    has_position_ = true;
  }

  void attitudeCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
  {
    pose_.roll_rad = msg->twist.linear.x;
    pose_.pitch_rad = msg->twist.linear.y;
    pose_.yaw_rad = msg->twist.linear.z;
    has_attitude_ = true;
  }

  // Every frame's target position (metres, local NED): select it once it shows.
  void targetCb(const geometry_msgs::PointStamped::ConstPtr& msg)
  {
    has_target_ = true;
    if (selected_ || !has_position_ || !has_attitude_ || !connected())
    {
      return;
    }
    cv::Rect box;
    if (!camera_sim::selectionAround(camera_, pose_, {msg->point.x, msg->point.y, msg->point.z}, kHalfBox_px, box))
    {
      return;  // not in view (yet)
    }
    std_msgs::Int32MultiArray selection;
    selection.data = {box.x, box.y, box.width, box.height};
    select_pub_.publish(selection);
    selected_ = true;
    ROS_INFO("select_target: selected (%d, %d) %d x %d", box.x, box.y, box.width, box.height);
  }

  const camera_sim::CameraModel camera_;
  ros::Publisher select_pub_;
  ros::Subscriber lpos_sub_;
  ros::Subscriber attitude_sub_;
  ros::Subscriber target_sub_;
  camera_sim::Pose pose_;
  bool has_position_ = false;
  bool has_attitude_ = false;
  bool has_target_ = false;
  bool selected_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "select_target", ros::init_options::AnonymousName);
  ros::NodeHandle nh;
  double timeout_s = 60.0;
  ros::NodeHandle("~").param("timeout", timeout_s, timeout_s);
  // The image size the camera node was started with (its private parameters).
  camera_sim::CameraModel camera;
  nh.param("camera_sim/width", camera.width_px, camera.width_px);
  nh.param("camera_sim/height", camera.height_px, camera.height_px);

  TargetSelector selector(nh, camera);
  const ros::WallTime deadline = ros::WallTime::now() + ros::WallDuration(timeout_s);
  while (ros::ok() && !selector.selected() && ros::WallTime::now() < deadline)
  {
    ros::spinOnce();
    ros::WallDuration(0.005).sleep();
  }
  if (!selector.selected())
  {
    ROS_FATAL("select_target: %s within %g s", selector.missing().c_str(), timeout_s);
    return 1;
  }
  ros::WallDuration(0.5).sleep();  // let the latched message go out before the node ends
  return 0;
}
