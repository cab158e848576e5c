// select_target on the graph: the test plays blobseer's part on
// "object/obj_select", with the simulated vehicle and camera in this process.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include <ros/ros.h>
#include <std_msgs/Int32MultiArray.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "camera_sim/simulated_camera.h"

namespace camera_sim
{
namespace
{

// The selections select_target sends, as blobseer would receive them.
class SelectionTap
{
 public:
  SelectionTap()
  {
    ros::NodeHandle nh;
    sub_ = nh.subscribe("object/obj_select", 1, &SelectionTap::selectCb, this);
  }
  bool publisherConnected() const { return sub_.getNumPublishers() > 0; }
  bool received() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<int32_t> selection() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return selection_;
  }
  cv::Point2d targetAtReceipt() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_at_receipt_;
  }
  void watch(const SimulatedCamera* camera) { camera_ = camera; }

 private:
  void selectCb(const std_msgs::Int32MultiArray::ConstPtr& msg)
  {
    const cv::Point2d target = camera_ ? camera_->targetNow() : cv::Point2d();
    std::lock_guard<std::mutex> lock(mutex_);
    selection_ = msg->data;
    target_at_receipt_ = target;
    received_ = true;
  }
  mutable std::mutex mutex_;  // guards the three members below
  bool received_ = false;
  std::vector<int32_t> selection_;
  cv::Point2d target_at_receipt_;
  const SimulatedCamera* camera_ = nullptr;  // set before the camera starts
  ros::Subscriber sub_;
};

TEST(SelectTarget, WaitsForATargetOnTheLinePathToComeIntoView)
{
  // The vehicle 3 m up, facing north: the camera sees about 1.8 m ahead.
  vehicle_sim::Config vehicle_config;
  vehicle_config.start_z_m = -3.0;
  vehicle_sim::SimulatedVehicle vehicle(vehicle_config);
  vehicle.start();

  SelectionTap tap;
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return tap.publisherConnected(); }, 30.0)) << "select_target not up";

  // The target starts 4 m ahead, out of view, and comes south along the line
  // 0.5 m to the right.
  Config config;
  config.path.kind = PathKind::Line;
  config.path.north_m = 4.0;
  config.path.east_m = 0.5;
  config.path.heading_rad = M_PI;
  config.path.length_m = 8.0;
  config.path.speed_mps = 0.5;
  SimulatedCamera camera(config);
  tap.watch(&camera);
  camera.start();
  Pose pose;
  pose.down_m = -3.0;
  cv::Point2d start_pixel;
  ASSERT_TRUE(projectToImage(config.camera, pose, {4.0, 0.5, 0.0}, start_pixel));
  ASSERT_LT(start_pixel.y, 0.0) << "the target should start out of view";

  ASSERT_TRUE(vehicle_sim::wait_until([&] { return tap.received(); }, 40.0)) << "no selection";
  const std::vector<int32_t> box = tap.selection();
  ASSERT_EQ(4u, box.size());
  EXPECT_EQ(9, box[2]);
  EXPECT_EQ(9, box[3]);
  EXPECT_GE(box[0], 0);
  EXPECT_GE(box[1], 0);
  EXPECT_LE(box[0] + box[2], config.camera.width_px);
  EXPECT_LE(box[1] + box[3], config.camera.height_px);

  // Around where the camera shows the target: its column exactly (the line
  // runs straight down the image), its row as far as the target moved on
  // while the selection travelled.
  cv::Point2d now;
  const cv::Point2d target = tap.targetAtReceipt();
  ASSERT_TRUE(projectToImage(config.camera, pose, {target.x, target.y, 0.0}, now));
  EXPECT_NEAR(now.x, box[0] + 4, 1.0);
  EXPECT_NEAR(now.y, box[1] + 4, 40.0);
  camera.stop();
  vehicle.stop();
}

}  // namespace
}  // namespace camera_sim

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "select_target_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(1);
  spinner.start();
  return RUN_ALL_TESTS();
}
