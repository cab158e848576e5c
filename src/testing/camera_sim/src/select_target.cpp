// Demo helper: selects the simulated camera's target for blobseer. Reads the
// vehicle's pose and where the target is, and publishes a small selection box
// around it on "/<ns>/object/obj_select" at once, so that a moving target is
// still under the box when blobseer takes it.
//
//   ROS_NAMESPACE=zarl rosrun camera_sim select_target
#include <cmath>
#include <string>

#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/ros.h>
#include <ros/topic.h>
#include <std_msgs/Int32MultiArray.h>

#include "camera_sim/camera_model.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "select_target", ros::init_options::AnonymousName);
  ros::NodeHandle nh;
  ros::Publisher select = nh.advertise<std_msgs::Int32MultiArray>("object/obj_select", 1, true);
  const ros::Duration wait(10.0);
  while (ros::ok() && select.getNumSubscribers() == 0) {
    ros::WallDuration(0.05).sleep();
  }
  const auto lpos = ros::topic::waitForMessage<geometry_msgs::TwistStamped>("mavros/local_position/local", nh, wait);
  const auto attitude = ros::topic::waitForMessage<geometry_msgs::TwistStamped>("mavros/imu/data_euler", nh, wait);
  const auto target = ros::topic::waitForMessage<geometry_msgs::PointStamped>("camera_sim/target", nh, wait);
  if (!lpos || !attitude || !target) {
    ROS_FATAL("select_target: no vehicle pose or camera target within 10 s");
    return 1;
  }
  camera_sim::Pose pose;
  pose.north_m = lpos->twist.linear.x;
  pose.east_m = lpos->twist.linear.y;
  pose.down_m = lpos->twist.linear.z;
  pose.roll_rad = attitude->twist.linear.x;
  pose.pitch_rad = attitude->twist.linear.y;
  pose.yaw_rad = attitude->twist.linear.z;
  cv::Rect box;
  if (!camera_sim::selectionAround(camera_sim::CameraModel(), pose,
                                   {target->point.x, target->point.y, target->point.z}, 4, box)) {
    ROS_FATAL("select_target: the target is not in the camera's view");
    return 1;
  }
  std_msgs::Int32MultiArray selection;
  selection.data = {box.x, box.y, box.width, box.height};
  select.publish(selection);
  ROS_INFO("select_target: selected (%d, %d) %d x %d", box.x, box.y, box.width, box.height);
  ros::WallDuration(0.5).sleep();  // let the latched message go out before the node ends
  return 0;
}
