// The simulated camera on the graph: it looks from where the simulated
// vehicle reports itself and draws the target where the camera model puts it.
#include <gtest/gtest.h>

#include <mutex>

#include <cv_bridge/cv_bridge.h>
#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/topic.h>
#include <opencv2/imgproc.hpp>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "camera_sim/simulated_camera.h"

namespace camera_sim
{
namespace
{

// The last frame on the raw camera topic.
class FrameTap
{
 public:
  // The subscriptions go on the global queue, which the spinner in main serves on its own thread;
  // hence the mutex around every counter.
  FrameTap()
  {
    ros::NodeHandle nh;
    sub_ = nh.subscribe("zarlcam/image_raw", 1, &FrameTap::frameCb, this);
    // Counting attitude messages shows that callbacks are being served while the camera still has
    // no position.
    attitude_sub_ = nh.subscribe<geometry_msgs::TwistStamped>("mavros/imu/data_euler", 10,
                                                              [this](const geometry_msgs::TwistStamped::ConstPtr&) {
                                                                std::lock_guard<std::mutex> lock(mutex_);
                                                                ++attitudes_;
                                                              });
  }
  size_t attitudes() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return attitudes_;
  }
  sensor_msgs::ImageConstPtr last() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  size_t count() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  // Only the newest frame is kept; count_ records how many arrived.
  void frameCb(const sensor_msgs::ImageConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = msg;
    ++count_;
  }
  mutable std::mutex mutex_;  // guards last_, count_, attitudes_
  sensor_msgs::ImageConstPtr last_;
  size_t count_ = 0;
  size_t attitudes_ = 0;
  ros::Subscriber sub_;
  ros::Subscriber attitude_sub_;
};

TEST(SimulatedCamera, SeesTheTargetFromTheVehiclesPose)
{
  vehicle_sim::Config vehicle_config;
  vehicle_config.start_x_m = 1.0;
  vehicle_config.start_y_m = 2.0;
  vehicle_config.start_z_m = -3.0;
  vehicle_config.start_yaw_rad = 0.5;
  vehicle_sim::SimulatedVehicle vehicle(vehicle_config);
  // The local position is held back so that the camera has attitude but nowhere to look from.
  vehicle.stop_stream(vehicle_sim::Stream::LocalPosition);
  vehicle.start();

  Config config;
  config.path.north_m = 2.0;
  config.path.east_m = 2.5;
  // The default path is Still, so the target stays at (2, 2.5) and its published position can be
  // compared exactly.
  SimulatedCamera camera(config);
  FrameTap tap;
  camera.start();

  // No position yet: nothing to look from, no frame (while the vehicle's
  // attitude, 20 times a second, shows that time passes).
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return tap.attitudes() >= 10; }, 10.0));
  EXPECT_EQ(0u, camera.framesPublished());
  // frameCb returns before publishing or counting without a position, so both counts stay zero.
  EXPECT_EQ(0u, tap.count());

  vehicle.start_stream(vehicle_sim::Stream::LocalPosition);
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return tap.count() >= 3; }, 10.0)) << "no frames on zarlcam/image_raw";
  const sensor_msgs::ImageConstPtr frame = tap.last();
  EXPECT_EQ("bgr8", frame->encoding);
  EXPECT_EQ(320u, frame->width);
  EXPECT_EQ(240u, frame->height);
  EXPECT_FALSE(frame->header.stamp.isZero());

  // toCvShare can return the message's own pixels without a copy when the encoding is already
  // bgr8.
  const cv::Mat image = cv_bridge::toCvShare(frame, "bgr8")->image;
  cv::Mat target_pixels;
  cv::inRange(image, config.scene.target_bgr, config.scene.target_bgr, target_pixels);
  const cv::Moments m = cv::moments(target_pixels, true);
  ASSERT_GT(m.m00, 0.0) << "the target is not in the frame";

  // The expected view is rebuilt from the vehicle's start values, so the test expects the vehicle
  // to still report its start pose.
  Pose pose;
  pose.north_m = 1.0;
  pose.east_m = 2.0;
  pose.down_m = -3.0;
  pose.yaw_rad = 0.5;
  cv::Point2d expected;
  ASSERT_TRUE(projectToImage(config.camera, pose, {2.0, 2.5, 0.0}, expected));
  // The disc's centroid must lie within 0.6 px of where the camera model projects its centre.
  EXPECT_NEAR(expected.x, m.m10 / m.m00, 0.6);
  EXPECT_NEAR(expected.y, m.m01 / m.m00, 0.6);

  // Where the target is, for tests and demos to compare with.
  const geometry_msgs::PointStampedConstPtr target =
      ros::topic::waitForMessage<geometry_msgs::PointStamped>("camera_sim/target", ros::Duration(10.0));
  ASSERT_TRUE(target);
  EXPECT_DOUBLE_EQ(2.0, target->point.x);
  EXPECT_DOUBLE_EQ(2.5, target->point.y);
  // The target's down is the scene's default ground plane, 0.
  EXPECT_DOUBLE_EQ(0.0, target->point.z);
}

}  // namespace
}  // namespace camera_sim

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // ros::init runs after gtest has taken its flags, then strips its own remapping arguments.
  ros::init(argc, argv, "camera_sim_graph_test");
  ros::NodeHandle nh;
  // One spinner thread serves the global queue for the taps in the tests, while the camera spins
  // its own queue.
  ros::AsyncSpinner spinner(1);
  spinner.start();
  return RUN_ALL_TESTS();
}
