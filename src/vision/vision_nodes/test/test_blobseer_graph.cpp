// framegrab and blobseer on a real ROS master, hosted in this process, with
// the simulated vehicle's telemetry, synthetic frames on the tracker's input
// and a recording stand-in for helmsman's two navigation services. Time is
// simulated (running at wall speed unless a test stops it).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/PolygonStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <sensor_msgs/Range.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "vision_apps/framegrab/framegrab.h"
#include "vision_apps/object_tracking/blobseer.h"
#include "vision_test_support.h"

namespace vision_apps
{
namespace
{

namespace vs = vehicle_sim;
using vision_test::BlobseerTap;
using vision_test::frameWith;
using vision_test::NavigationRecorder;
using vision_test::pixelOf;
using vision_test::Square;

vs::SimulatedClock* sim_clock = nullptr;  // started in main
const float kF = 0.0023f / 6e-06f / 2.0f;
using Kinds = std::vector<std::string>;

std::string stored(const std::string& name)
{
  std::string text;
  ros::param::get("/zarl/parameters/zarl/" + name, text);
  return text;
}

class BlobseerGraph : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    ros::param::del("/zarl/parameters/zarl");
    sim_clock->resume();
    log_.reset(new vs::LogRecorder());
    recorder_.reset(new NavigationRecorder());
    tap_.reset(new BlobseerTap());
  }

  void TearDown() override
  {
    if (spinner_)
    {
      spinner_->stop();
    }
    blobseer_.reset();
    if (vehicle_)
    {
      vehicle_->stop();
    }
    vehicle_.reset();
    tap_.reset();
    recorder_.reset();
    log_.reset();
    sim_clock->resume();
  }

  // The vehicle hovering at (1, 2, -3), turned by yaw_rad.
  void startVehicle(double yaw_rad = 0.3, std::vector<vs::Stream> silent = {})
  {
    vs::Config config;
    config.start_x_m = 1.0;
    config.start_y_m = 2.0;
    config.start_z_m = -3.0;
    config.start_yaw_rad = yaw_rad;
    vehicle_.reset(new vs::SimulatedVehicle(config));
    for (vs::Stream stream : silent)
    {
      vehicle_->stop_stream(stream);
    }
    vehicle_->start();
  }

  // Tunables stored before the node starts (it reads them at start).
  void preset(const std::string& name, const std::string& text)
  {
    ros::param::set("/zarl/parameters/zarl/" + name, text);
  }

  // Starts blobseer and waits until its topics are connected and, when the
  // vehicle sends them, it holds the vehicle's position and attitude.
  void startBlobseer(bool with_telemetry = true)
  {
    blobseer_.reset(new Blobseer(&queue_));
    spinner_.reset(new ros::AsyncSpinner(1, &queue_));
    spinner_->start();
    ASSERT_TRUE(tap_->connected()) << "blobseer's topics did not connect";
    if (with_telemetry)
    {
      ASSERT_TRUE(log_->wait_for_line("Receiving the local position", 10.0));
      ASSERT_TRUE(log_->wait_for_line("Receiving the attitude", 10.0));
    }
  }

  // Selects the rectangle and waits until blobseer has taken it.
  void selectAndWait(const std::vector<int32_t>& rect)
  {
    const size_t before = log_->count("Tracking the selection");
    tap_->select(rect);
    ASSERT_TRUE(vs::wait_until([&] { return log_->count("Tracking the selection") > before; }, 10.0));
  }

  // Steps `frame` until `done` holds. Gives up only after max_frames frames
  // and 10 s both: frames step as fast as the machine allows, while some
  // outcomes (a retry after a refusal) come on blobseer's own clock.
  template <class Done>
  bool stepUntil(const cv::Mat& frame, Done done, int max_frames = 60)
  {
    const ros::WallTime give_up = ros::WallTime::now() + ros::WallDuration(10.0);
    for (int i = 0; i < max_frames || ros::WallTime::now() < give_up; ++i)
    {
      if (!tap_->step(frame))
      {
        return false;
      }
      if (done())
      {
        return true;
      }
    }
    return false;
  }

  // The commands from index `from` on, once they have reached helmsman: waits
  // for `expected` (commands go out from blobseer's worker thread), then a
  // little longer to see that nothing more follows.
  Kinds settledKinds(size_t from, const Kinds& expected)
  {
    vs::wait_until([&] { return recorder_->kindsFrom(from).size() >= expected.size(); }, 10.0);
    ros::WallDuration(0.2).sleep();
    return recorder_->kindsFrom(from);
  }

  // A square `right_m` to the right of the vehicle, seen from 3 m.
  static cv::Mat objectRight(double right_m) { return frameWith({Square{pixelOf(0.0, right_m, 3.0)}}); }

  ros::CallbackQueue queue_;
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  std::unique_ptr<vs::LogRecorder> log_;
  std::unique_ptr<NavigationRecorder> recorder_;
  std::unique_ptr<BlobseerTap> tap_;
  std::unique_ptr<vs::SimulatedVehicle> vehicle_;
  std::unique_ptr<Blobseer> blobseer_;
};

// The outside tracker's box (10, 20)-(50, 60), as its two corners.
geometry_msgs::PolygonStamped outsideTrackerBox()
{
  geometry_msgs::PolygonStamped corners;
  corners.polygon.points.resize(2);
  corners.polygon.points[0].x = 10;
  corners.polygon.points[0].y = 20;
  corners.polygon.points[1].x = 50;
  corners.polygon.points[1].y = 60;
  return corners;
}

// ---------------------------------------------------------------------------

TEST_F(BlobseerGraph, FramegrabRelaysEveryFrameUnchanged)
{
  ros::CallbackQueue queue;
  Framegrab framegrab(&queue);
  ros::AsyncSpinner spinner(1, &queue);
  spinner.start();
  BlobseerTap camera("/zarl/zarlcam/image_raw");
  vs::TopicLog<sensor_msgs::Image> relayed("/zarl/zarlcam/image_capture");
  ASSERT_TRUE(vs::wait_until([&] { return relayed.connected(); }, 10.0));

  // Any image, whatever the encoding and row padding: relayed byte for byte.
  sensor_msgs::Image image;
  image.header.stamp = ros::Time(123, 456);
  image.height = 3;
  image.width = 5;
  image.encoding = "rgb8";
  image.is_bigendian = 1;
  image.step = 16;  // one byte of padding per row
  for (int i = 0; i < 48; ++i)
  {
    image.data.push_back(static_cast<uint8_t>(i * 7));
  }
  const std::string id = camera.publishRaw(image);
  ASSERT_TRUE(relayed.wait_for_count(1, 10.0));
  const sensor_msgs::Image out = relayed.messages().front();
  EXPECT_EQ(id, out.header.frame_id);
  EXPECT_EQ(image.header.stamp, out.header.stamp);
  EXPECT_EQ(image.height, out.height);
  EXPECT_EQ(image.width, out.width);
  EXPECT_EQ(image.encoding, out.encoding);
  EXPECT_EQ(image.is_bigendian, out.is_bigendian);
  EXPECT_EQ(image.step, out.step);
  EXPECT_EQ(image.data, out.data);
  spinner.stop();
}

TEST_F(BlobseerGraph, IdleRelaysEveryFrameAndMaskAndCommandsNothing)
{
  startVehicle();
  startBlobseer();
  const cv::Mat frame = frameWith({Square{{200, 100}}});
  for (int i = 0; i < 5; ++i)
  {
    ASSERT_TRUE(tap_->step(frame)) << "frame " << i;
  }
  // A box from the outside tracker does not start tracking outside box mode.
  ros::NodeHandle nh;
  ros::Publisher box = nh.advertise<geometry_msgs::PolygonStamped>("/tracking2D", 1);
  ASSERT_TRUE(vs::wait_until([&] { return box.getNumSubscribers() > 0; }, 10.0));
  box.publish(outsideTrackerBox());
  for (int i = 0; i < 5; ++i)
  {
    ASSERT_TRUE(tap_->step(frame)) << "frame after the box " << i;
  }

  ASSERT_TRUE(vs::wait_until([&] { return tap_->masks().size() >= 10; }, 10.0));
  for (const auto& image : tap_->images())
  {
    ASSERT_EQ(frame.total() * frame.elemSize(), image->data.size());
    EXPECT_TRUE(std::equal(image->data.begin(), image->data.end(), frame.data)) << "idle frames are not drawn on";
  }
  const sensor_msgs::ImageConstPtr mask = tap_->masks().back();
  EXPECT_EQ("mono8", mask->encoding);
  EXPECT_EQ(240u, mask->height);
  EXPECT_EQ(320u, mask->width);
  EXPECT_EQ(0u, tap_->centroidCount());
  EXPECT_EQ(Kinds(), settledKinds(0, {})) << "a node that never followed sends nothing";
}

TEST_F(BlobseerGraph, WorkedExampleCentroidFromTheFirstFrameAfterTheSelection)
{
  // No lidar, no local position: 3 m. Heading 0, compensation off.
  startVehicle(0.0, {vs::Stream::LocalPosition});
  preset("ob_track_compensate", "0");
  startBlobseer(false);
  ASSERT_TRUE(log_->wait_for_line("Receiving the attitude", 10.0));
  const cv::Mat frame = frameWith({Square{{260, 120}, 20}});  // 100 px right of the centre
  ASSERT_TRUE(tap_->step(frame));
  selectAndWait({250, 110, 21, 21});
  ASSERT_TRUE(tap_->step(frame));
  ASSERT_TRUE(vs::wait_until([&] { return tap_->centroidCount() == 1; }, 10.0));
  const float right = 100.0f * 3.0f / kF;
  const std::vector<float> expected = {0.0f, 100.0f, 0.0f, right, 0.0f, right};
  const std::vector<float> first = tap_->centroids().front();
  ASSERT_EQ(6u, first.size());
  for (size_t i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(expected[i], first[i], 1e-4) << "index " << i;
  }
  EXPECT_NEAR(1.565f, first[3], 1e-3);

  // Heading east: the object to the right lies south.
  vehicle_->set_yaw(M_PI / 2);
  ASSERT_TRUE(stepUntil(frame, [&] { return tap_->centroids().back()[4] < -1.5f; }));
  EXPECT_NEAR(-right, tap_->centroids().back()[4], 1e-4);
  EXPECT_NEAR(0.0f, tap_->centroids().back()[5], 1e-4);
  EXPECT_EQ(0u, recorder_->sets()) << "following is off";
}

TEST_F(BlobseerGraph, FollowingSendsOneSetPerFrameAndOneHoldPerTransition)
{
  startVehicle(0.3);
  preset("ob_track_follow", "1");
  preset("ob_track_compensate", "0");
  startBlobseer();

  // 1 m to the right, straight below the selection.
  const cv::Mat one_metre = objectRight(1.0);
  const cv::Point at = pixelOf(0.0, 1.0, 3.0);
  ASSERT_TRUE(tap_->step(one_metre));
  selectAndWait({at.x - 5, at.y - 5, 11, 11});
  // The first set comes once blobseer holds the vehicle's position and attitude.
  const size_t first = recorder_->count();
  ASSERT_TRUE(stepUntil(one_metre, [&] { return recorder_->count() > first; }));
  ros::WallDuration(0.2).sleep();  // the set of a frame stepped meanwhile
  const size_t from = recorder_->count();
  for (size_t i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(tap_->step(one_metre));
    ASSERT_TRUE(vs::wait_until([&] { return recorder_->count() > from + i; }, 10.0));
  }
  EXPECT_EQ(Kinds({"set", "set", "set"}), settledKinds(from, {"set", "set", "set"}))
      << "one position set per accepted frame";

  // The request, as helmsman takes it: target in the twist, z and yaw latched.
  const core_api::PositionSet::Request r = recorder_->calls()[first].request;
  const float right_m = (at.x - 160) * 3.0f / kF;
  const double north = 1.0 + 0.5 * (-std::sin(0.3f) * right_m);  // a still object: no derivative term
  const double east = 2.0 + 0.5 * (std::cos(0.3f) * right_m);
  EXPECT_NEAR(north, r.twist.twist.linear.x, 1e-4);
  EXPECT_NEAR(east, r.twist.twist.linear.y, 1e-4);
  EXPECT_FLOAT_EQ(-3.0f, r.twist.twist.linear.z);
  EXPECT_FLOAT_EQ(0.3f, r.twist.twist.angular.z);
  EXPECT_EQ(0.0f, r.x);
  EXPECT_EQ(0.0f, r.y);
  EXPECT_EQ(0.0f, r.z);
  EXPECT_EQ(0.0f, r.yaw);
  EXPECT_EQ(0.0f, r.tolerance);
  EXPECT_TRUE(r.async);
  EXPECT_FALSE(r.relative);
  EXPECT_TRUE(r.yaw_valid);
  EXPECT_FALSE(r.body_frame);
  EXPECT_EQ(0.0, r.twist.twist.linear.x - recorder_->calls()[first + 2].request.twist.twist.linear.x)
      << "a still object: the same target";

  // Into the inner radius (the object drifts to the centre): one hold, then silence.
  size_t mark = recorder_->count();
  size_t holds = recorder_->holds();
  for (double m = 0.8; m >= 0.0; m -= 0.2)
  {
    ASSERT_TRUE(tap_->step(objectRight(m)));
  }
  ASSERT_TRUE(stepUntil(objectRight(0.0), [&] { return recorder_->holds() > holds; }));
  for (int i = 0; i < 5; ++i)
  {
    ASSERT_TRUE(tap_->step(objectRight(0.0)));
  }
  ros::WallDuration(0.2).sleep();
  Kinds kinds = recorder_->kindsFrom(mark);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ("hold", kinds.back()) << "nothing after the hold";
  EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), "hold"));

  // Out to 1.2 m: still inside the outer radius after the breach, still held.
  mark = recorder_->count();
  for (double m = 0.2; m <= 1.21; m += 0.2)
  {
    ASSERT_TRUE(tap_->step(objectRight(m)));
  }
  for (int i = 0; i < 10; ++i)
  {
    ASSERT_TRUE(tap_->step(objectRight(1.2)));
  }
  EXPECT_EQ(Kinds(), settledKinds(mark, {}));

  // Beyond the outer radius: following again, a set per frame.
  ASSERT_TRUE(stepUntil(objectRight(1.8), [&] { return recorder_->count() > mark; }));
  ros::WallDuration(0.2).sleep();
  EXPECT_EQ("set", recorder_->kindsFrom(mark).front());
  mark = recorder_->count();
  for (size_t i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(tap_->step(objectRight(1.8)));
    ASSERT_TRUE(vs::wait_until([&] { return recorder_->count() > mark + i; }, 10.0));
  }
  EXPECT_EQ(Kinds({"set", "set", "set"}), settledKinds(mark, {"set", "set", "set"}));

  // Follow off: one hold, then nothing.
  mark = recorder_->count();
  holds = recorder_->holds();
  tap_->setTunable("ob_track_follow", "0");
  ASSERT_TRUE(stepUntil(objectRight(1.8), [&] { return recorder_->holds() > holds; }));
  for (int i = 0; i < 5; ++i)
  {
    ASSERT_TRUE(tap_->step(objectRight(1.8)));
  }
  ros::WallDuration(0.2).sleep();
  kinds = recorder_->kindsFrom(mark);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ("hold", kinds.back());
  EXPECT_EQ(1, std::count(kinds.begin(), kinds.end(), "hold"));
}

TEST_F(BlobseerGraph, RefusedCommandsAreAskedAgainAtMostOnceASecondAndLoggedOnce)
{
  startVehicle(0.0);
  preset("ob_track_follow", "1");
  startBlobseer();
  const cv::Mat object = objectRight(1.0);
  const cv::Mat nothing = frameWith({});
  const cv::Point at = pixelOf(0.0, 1.0, 3.0);
  ASSERT_TRUE(tap_->step(object));
  selectAndWait({at.x - 5, at.y - 5, 11, 11});

  // Refused sets: at most one a second, whatever the frame rate; one log line.
  const std::string set_refusal = "[ERROR] System NOT ARMED!!! Rejecting Position Set command";
  recorder_->refuseSets(set_refusal);
  const ros::WallTime begin = ros::WallTime::now();
  while (ros::WallTime::now() - begin < ros::WallDuration(2.5))
  {
    ASSERT_TRUE(tap_->step(object));
  }
  const double refused_s = (ros::WallTime::now() - begin).toSec();
  EXPECT_GE(recorder_->sets(), 2u);
  EXPECT_LE(recorder_->sets(), static_cast<size_t>(refused_s) + 2) << "over " << refused_s << " s";
  EXPECT_EQ(1u, log_->count(ros::console::levels::Error, "Position set refused by helmsman: " + set_refusal));
  // The vehicle was never moved: losing the object owes no hold.
  size_t mark = recorder_->count();
  ASSERT_TRUE(tap_->step(nothing));
  ASSERT_TRUE(tap_->step(nothing));
  EXPECT_EQ(Kinds(), settledKinds(mark, {}));

  // Taken sets, then everything refused while the selection is cleared: the
  // owed hold is asked again, at most twice a second.
  recorder_->acceptAll();
  ASSERT_TRUE(stepUntil(object, [&] { return log_->contains("Position set taken by helmsman again"); }));
  ASSERT_TRUE(tap_->step(object));
  recorder_->refuseSets(set_refusal);
  recorder_->refuseHolds("[FATAL] PositionHold service Failed");
  ros::WallDuration(0.2).sleep();  // the last frame's set
  mark = recorder_->count();
  const size_t holds_before = recorder_->holds();
  tap_->select({0, 0, 0, 0});
  ASSERT_TRUE(log_->wait_for_line("Empty selection", 10.0));
  const ros::WallTime cleared = ros::WallTime::now();
  while (ros::WallTime::now() - cleared < ros::WallDuration(3.0))
  {
    ASSERT_TRUE(tap_->step(nothing));
  }
  const double cleared_s = (ros::WallTime::now() - cleared).toSec();
  const size_t holds = recorder_->holds() - holds_before;
  EXPECT_GE(holds, 2u) << "the hold is still owed";
  EXPECT_LE(static_cast<double>(holds), 2.0 * cleared_s) << holds << " holds in " << cleared_s << " s";
  EXPECT_EQ(1u, log_->count(ros::console::levels::Error,
                            "Position hold refused by helmsman: [FATAL] PositionHold service Failed"));
  // Taken at last: no more holds.
  recorder_->acceptAll();
  ASSERT_TRUE(vs::wait_until([&] { return log_->contains("Position hold taken by helmsman again"); }, 5.0));
  const size_t taken = recorder_->count();
  for (int i = 0; i < 45; ++i)
  {
    ASSERT_TRUE(tap_->step(nothing));
  }
  EXPECT_EQ(taken, recorder_->count());
  for (const std::string& kind : recorder_->kindsFrom(mark))
  {
    EXPECT_EQ("hold", kind);
  }
}

TEST_F(BlobseerGraph, FramesNeverWaitForHelmsman)
{
  startVehicle(0.0);
  preset("ob_track_follow", "1");
  startBlobseer();
  const cv::Point at = pixelOf(0.0, 1.0, 3.0);
  ASSERT_TRUE(tap_->step(objectRight(1.0)));
  selectAndWait({at.x - 5, at.y - 5, 11, 11});
  ASSERT_TRUE(stepUntil(objectRight(1.0), [&] { return recorder_->sets() >= 1; }));

  // helmsman keeps the hold (inside the inner radius) open for 5 s, as a slow
  // mode switch would: frames and centroids go on meanwhile.
  recorder_->delayHolds(5.0);
  const size_t holds = recorder_->holds();
  const size_t centroids = tap_->centroidCount();
  ASSERT_TRUE(stepUntil(objectRight(0.0), [&] { return recorder_->holds() > holds; }));
  const ros::WallTime begin = ros::WallTime::now();
  for (double m = 0.0; m <= 2.01; m += 0.1)
  {  // out again: a resuming set waits behind the hold
    ASSERT_TRUE(tap_->step(objectRight(m), 1.0)) << "a frame waited for helmsman";
  }
  EXPECT_LT((ros::WallTime::now() - begin).toSec(), 4.0);
  EXPECT_GE(tap_->centroidCount(), centroids + 21);
  EXPECT_EQ(holds + 1, recorder_->holds());
  recorder_->delayHolds(0.0);
}

TEST_F(BlobseerGraph, StartedWithFramesFlowingAndFollowingOffNothingReachesHelmsman)
{
  startVehicle(0.3);
  startBlobseer();
  const cv::Mat object = objectRight(1.0);
  const cv::Point at = pixelOf(0.0, 1.0, 3.0);
  ASSERT_TRUE(tap_->step(object));
  selectAndWait({at.x - 5, at.y - 5, 11, 11});
  // Five seconds of frames at the camera's rate, the object tracked, then lost, then cleared.
  const ros::WallTime begin = ros::WallTime::now();
  int frames = 0;
  while (ros::WallTime::now() - begin < ros::WallDuration(5.0))
  {
    const double t = (ros::WallTime::now() - begin).toSec();
    const cv::Mat& frame = t < 3.0 ? object : frameWith({});
    if (t > 4.0 && frames % 30 == 0)
    {
      tap_->select({0, 0, 0, 0});
    }
    ASSERT_TRUE(tap_->step(frame));
    ++frames;
    ros::WallDuration(1.0 / 30).sleep();
  }
  EXPECT_GT(tap_->centroidCount(), 10u);
  EXPECT_EQ(Kinds(), settledKinds(0, {})) << frames << " frames";
}

TEST_F(BlobseerGraph, CommandsAndCentroidsStaySaneWhateverTheTelemetrySays)
{
  startVehicle(0.0, {vs::Stream::LocalPosition, vs::Stream::ImuEuler});
  preset("ob_track_follow", "1");
  preset("ob_track_compensate", "0");
  startBlobseer(false);
  ros::NodeHandle nh;
  ros::Publisher lpos = nh.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1);
  ros::Publisher attitude = nh.advertise<geometry_msgs::TwistStamped>("mavros/imu/data_euler", 1);
  ros::Publisher lidar = nh.advertise<sensor_msgs::Range>("mavros/distance_sensor/lidarlite_pub", 1);
  ASSERT_TRUE(vs::wait_until(
      [&] { return lpos.getNumSubscribers() > 0 && attitude.getNumSubscribers() > 0 && lidar.getNumSubscribers() > 0; },
      10.0));
  auto twist = [](double x, double y, double z) {
    geometry_msgs::TwistStamped msg;
    msg.twist.linear.x = x;
    msg.twist.linear.y = y;
    msg.twist.linear.z = z;
    return msg;
  };
  const cv::Mat object = objectRight(1.0);
  const cv::Mat nothing = frameWith({});
  const cv::Point at = pixelOf(0.0, 1.0, 3.0);
  ASSERT_TRUE(tap_->step(object));
  selectAndWait({at.x - 5, at.y - 5, 11, 11});

  // A heading beyond pi (5 rad) is sent wrapped; one of 1e30 is no heading.
  lpos.publish(twist(1, 2, -3));
  ASSERT_TRUE(log_->wait_for_line("Receiving the local position", 10.0));
  attitude.publish(twist(0, 0, 5.0));
  ASSERT_TRUE(log_->wait_for_line("Receiving the attitude", 10.0));
  ASSERT_TRUE(stepUntil(object, [&] { return recorder_->sets() >= 1; }));
  EXPECT_NEAR(5.0 - 2 * M_PI, recorder_->calls().back().request.twist.twist.angular.z, 1e-5);
  attitude.publish(twist(0, 0, 1e30));
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "Ignoring an attitude", 10.0));
  for (int i = 0; i < 3; ++i)
  {  // lost and found again: a new heading is latched
    ASSERT_TRUE(tap_->step(nothing));
    ASSERT_TRUE(tap_->step(object));
  }

  // Heights that do not fit a float or are beyond any flight: no height, and
  // every centroid finite.
  struct Height
  {
    const char* what;
    double local_down_m;
    float lidar_m;  // 0: no lidar message
  };
  const Height heights[] = {
      {"local z -1e38", -1e38, 0.0f}, {"local z -1e300", -1e300, 0.0f}, {"lidar 1e38, no limits", -3.0, 1e38f}};
  for (const Height& h : heights)
  {
    if (h.lidar_m > 0.0f)
    {
      sensor_msgs::Range range;
      range.range = h.lidar_m;  // min_range = max_range = 0: no limits stated
      lidar.publish(range);
    }
    lpos.publish(twist(1, 2, h.local_down_m));
    for (int i = 0; i < 5; ++i)
    {
      ASSERT_TRUE(tap_->step(object)) << h.what;
    }
  }
  ros::WallDuration(0.2).sleep();
  ASSERT_GT(tap_->centroidCount(), 0u);
  for (const std::vector<float>& c : tap_->centroids())
  {
    for (float v : c)
    {
      ASSERT_TRUE(std::isfinite(v));
    }
  }
  ASSERT_GT(recorder_->sets(), 1u);
  for (const NavigationRecorder::Call& call : recorder_->calls())
  {
    if (!call.hold)
    {
      const auto& t = call.request.twist.twist;
      EXPECT_TRUE(vision_test::allFinite(call.request));
      EXPECT_LE(std::fabs(t.angular.z), M_PI);
      EXPECT_LE(std::fabs(t.linear.z), 1e5);
    }
  }
}

TEST_F(BlobseerGraph, BoxModeTakesFreshBoxesOnlyAndStopsWithinHalfASecond)
{
  startVehicle(0.0);
  preset("ob_track_mode", "2");
  preset("ob_track_follow", "1");
  startBlobseer();
  ros::NodeHandle nh;
  ros::Publisher box = nh.advertise<geometry_msgs::PolygonStamped>("/tracking2D", 1);
  ASSERT_TRUE(vs::wait_until([&] { return box.getNumSubscribers() > 0; }, 10.0));
  const cv::Mat frame = frameWith({});
  ASSERT_TRUE(tap_->step(frame));
  const size_t errors_before = log_->count(ros::console::levels::Error, "");

  sim_clock->pause();
  box.publish(outsideTrackerBox());
  ASSERT_TRUE(stepUntil(frame, [&] { return tap_->centroidCount() >= 1; }));
  ASSERT_TRUE(vs::wait_until([&] { return recorder_->sets() >= 1; }, 10.0));
  const size_t mark = recorder_->count();
  const size_t centroids = tap_->centroidCount();
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(tap_->step(frame));
    ASSERT_TRUE(vs::wait_until([&] { return recorder_->count() > mark + i; }, 10.0));
  }
  sim_clock->advance(0.45);
  ASSERT_TRUE(tap_->step(frame));
  EXPECT_EQ(centroids + 4, tap_->centroidCount()) << "the box counts on every frame for 0.5 s";
  for (const std::vector<float>& c : tap_->centroids())
  {
    ASSERT_EQ(6u, c.size());
    EXPECT_FLOAT_EQ(-(40 - 120), c[0]);  // centre (30, 40)
    EXPECT_FLOAT_EQ(30 - 160, c[1]);
  }
  EXPECT_EQ(Kinds({"set", "set", "set", "set"}), settledKinds(mark, {"set", "set", "set", "set"}));

  // No new box: from 0.5 s on the object is lost and the vehicle held.
  sim_clock->advance(0.1);
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(tap_->step(frame));
  }
  EXPECT_EQ(Kinds({"set", "set", "set", "set", "hold"}), settledKinds(mark, {"set", "set", "set", "set", "hold"}));
  EXPECT_EQ(centroids + 4, tap_->centroidCount());
  sim_clock->resume();

  // Good boxes are no error: one line when they start steering, one when they stop.
  EXPECT_EQ(errors_before, log_->count(ros::console::levels::Error, "")) << "an ERROR line for good boxes";
  EXPECT_EQ(1u, log_->count(ros::console::levels::Info, "Box mode: following the outside tracker's box"));
  EXPECT_EQ(1u, log_->count(ros::console::levels::Info, "Box mode: no usable box"));
}

TEST_F(BlobseerGraph, ReselectionTakesItsColourFromTheUndrawnFrame)
{
  startVehicle(0.0);
  startBlobseer();
  const cv::Mat frame = frameWith({Square{{200, 120}, 20}});  // rows 100..140
  ASSERT_TRUE(tap_->step(frame));
  selectAndWait({190, 110, 21, 21});
  ASSERT_TRUE(tap_->step(frame));
  ASSERT_TRUE(vs::wait_until([&] { return tap_->centroidCount() == 1; }, 10.0));
  // The published frame carries the white detection rectangle on the square's top row.
  const cv::Mat drawn = cv_bridge::toCvShare(tap_->images().back(), "bgr8")->image;
  ASSERT_EQ(cv::Vec3b(255, 255, 255), drawn.at<cv::Vec3b>(100, 200));

  // A new selection along that row: red, not white.
  selectAndWait({185, 100, 30, 1});
  ASSERT_TRUE(stepUntil(
      frame, [&] { return tap_->centroidCount() >= 3; }, 5));
}

TEST_F(BlobseerGraph, TunablesAreCreatedWithTheirDefaultsAndReReadWhenAnnounced)
{
  startVehicle(0.0);
  preset("ob_track_ct", "150.7");
  preset("ob_track_vrange", "70");
  startBlobseer();
  EXPECT_EQ("150.7", stored("ob_track_ct")) << "a stored text is read, not rewritten";
  EXPECT_EQ("0.500000", stored("ob_track_kp"));
  EXPECT_EQ("-10.020000", stored("ob_track_vel_xy_min"));
  EXPECT_EQ("0", stored("ob_track_follow"));
  EXPECT_EQ("1", stored("ob_track_compensate"));
  EXPECT_EQ("10", stored("ob_track_hrange"));
  XmlRpc::XmlRpcValue all;
  ASSERT_TRUE(ros::param::get("/zarl/parameters/zarl", all));
  EXPECT_EQ(16, all.size());

  // Two squares, red at V 220 and V 170: both in the mask with a value
  // half-width of 70; a re-read half-width of 20 drops the darker one at once.
  const cv::Mat frame = frameWith({Square{{100, 120}, 15}, Square{{240, 120}, 15, cv::Scalar(0, 0, 170)}});
  ASSERT_TRUE(tap_->step(frame));
  selectAndWait({95, 115, 11, 11});
  auto darkerInMask = [&] {
    const cv::Mat mask = cv_bridge::toCvShare(tap_->masks().back(), "mono8")->image;
    return mask.at<uint8_t>(120, 240) > 0;
  };
  ASSERT_TRUE(tap_->step(frame));
  ASSERT_TRUE(vs::wait_until([&] { return tap_->masks().size() >= 2; }, 10.0));
  EXPECT_TRUE(darkerInMask());
  tap_->setTunable("ob_track_vrange", "20");
  EXPECT_TRUE(stepUntil(
      frame, [&] { return !darkerInMask(); }, 30));
}

TEST_F(BlobseerGraph, StoredTolerancesAreCheckedAsAPairAtStart)
{
  // The inner tolerance is read before the outer one, yet it is checked
  // against the stored outer one, not the outer default (1.5 m).
  struct Case
  {
    const char* inner;
    const char* outer;
    const char* refused;  // the tunable refused at start, or none
  };
  const Case cases[] = {
      {"2", "3", nullptr},
      {"0.2", "0.3", nullptr},
      {"2", "1", "ob_track_tolerance_inner: refused '2'"},
      {"0.2", "0.1", "ob_track_tolerance_outer: refused '0.1'"},
  };
  startVehicle(0.0);
  for (const Case& c : cases)
  {
    ros::param::del("/zarl/parameters/zarl");
    preset("ob_track_tolerance_inner", c.inner);
    preset("ob_track_tolerance_outer", c.outer);
    log_->clear();
    startBlobseer(false);
    const std::string what = std::string(c.inner) + " / " + c.outer;
    if (c.refused)
    {
      EXPECT_EQ(1u, log_->count(ros::console::levels::Error, "refused")) << what;
      EXPECT_TRUE(log_->contains(ros::console::levels::Error, std::string("Tunable ") + c.refused)) << what;
    }
    else
    {
      EXPECT_EQ(0u, log_->count(ros::console::levels::Error, "refused")) << what;
    }
    spinner_->stop();
    blobseer_.reset();
  }
}

TEST_F(BlobseerGraph, HostileInputsNeverStopTheNodeOrReachTheVehicle)
{
  // Telemetry comes from this test alone, so that it can be made hostile.
  startVehicle(0.0, {vs::Stream::LocalPosition, vs::Stream::ImuEuler});
  preset("ob_track_follow", "1");
  startBlobseer(false);
  ros::NodeHandle nh;
  ros::Publisher lpos = nh.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1);
  ros::Publisher attitude = nh.advertise<geometry_msgs::TwistStamped>("mavros/imu/data_euler", 1);
  ros::Publisher lidar = nh.advertise<sensor_msgs::Range>("mavros/distance_sensor/lidarlite_pub", 1);
  ASSERT_TRUE(vs::wait_until(
      [&] { return lpos.getNumSubscribers() > 0 && attitude.getNumSubscribers() > 0 && lidar.getNumSubscribers() > 0; },
      10.0));
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  auto twist = [](double x, double y, double z) {
    geometry_msgs::TwistStamped msg;
    msg.twist.linear.x = x;
    msg.twist.linear.y = y;
    msg.twist.linear.z = z;
    return msg;
  };
  auto range = [](float r, float min_r, float max_r) {
    sensor_msgs::Range msg;
    msg.range = r;
    msg.min_range = min_r;
    msg.max_range = max_r;
    return msg;
  };
  const cv::Mat object = objectRight(1.0);
  const cv::Point at = pixelOf(0.0, 1.0, 3.0);

  // Selections before any frame, short, outside the frame.
  tap_->select({at.x - 5, at.y - 5, 11, 11});
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "no camera frame has arrived yet", 10.0));
  ASSERT_TRUE(tap_->step(object));
  tap_->select({1, 2, 3});
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "needs four values", 10.0));
  tap_->select({1000, 1000, 10, 10});
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "outside the 320x240 frame", 10.0));
  tap_->select({INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX});
  ASSERT_TRUE(vs::wait_until([&] { return log_->count(ros::console::levels::Error, "outside the") >= 2; }, 10.0));

  // Tunables that are no numbers, not finite, or out of range: kept, with an ERROR naming them.
  struct Bad
  {
    const char* name;
    const char* text;
  };
  const Bad bad[] = {{"ob_track_kp", "abc"},    {"ob_track_kd", "nan"},  {"ob_track_vel_xy_min", "20"},
                     {"ob_track_ct", "0"},      {"ob_track_mode", "7"},  {"ob_track_vel_xy_max", "inf"},
                     {"ob_track_hrange", "-5"}, {"ob_track_ir", "1e12"}, {"ob_track_tolerance_inner", "2"}};
  for (const Bad& b : bad)
  {
    tap_->setTunable(b.name, b.text);
    EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error,
                                    std::string("Tunable ") + b.name + ": refused '" + b.text + "'", 10.0))
        << b.name << " = " << b.text;
  }

  // Sensor values: non-finite attitude and position are ignored, then good ones come.
  attitude.publish(twist(nan, 0, 0));
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "Ignoring an attitude", 10.0));
  lpos.publish(twist(1, nan, -3));
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "Ignoring a local position", 10.0));

  // Tracking with no attitude yet: no command.
  selectAndWait({at.x - 5, at.y - 5, 11, 11});
  lpos.publish(twist(1, 2, -3));
  EXPECT_TRUE(stepUntil(object, [&] { return log_->contains(ros::console::levels::Error, "Not receiving attitude"); }));
  EXPECT_EQ(0u, recorder_->sets());

  // Heights not above ground, lidar ranges that are not usable: not located, no command.
  // The attitude comes only once the node holds the new height: topics do not
  // keep order between them, and the old height would be flown.
  lpos.publish(twist(1, 2, 0.5));
  lidar.publish(range(static_cast<float>(nan), 0.1f, 40.0f));
  EXPECT_TRUE(stepUntil(object, [&] { return log_->contains(ros::console::levels::Error, "No usable height"); }));
  attitude.publish(twist(0, 0, 0));
  ASSERT_TRUE(log_->wait_for_line(ros::console::levels::Info, "Receiving the attitude", 10.0));
  lidar.publish(range(80.0f, 0.1f, 40.0f));
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_TRUE(tap_->step(object));
  }
  EXPECT_EQ(0u, recorder_->sets());

  // An empty frame while tracking: the frame still goes out, with an ERROR.
  sensor_msgs::Image empty;
  empty.encoding = "bgr8";
  ASSERT_TRUE(tap_->waitForImage(tap_->publishRaw(empty)));
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "Frame processing failed", 10.0));
  // Frames that cannot be read are dropped with an ERROR.
  sensor_msgs::Image floats;
  floats.encoding = "32FC1";
  floats.width = 2;
  floats.height = 2;
  floats.step = 8;
  floats.data.resize(16);
  tap_->publishRaw(floats);
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "cv_bridge exception", 10.0));
  sensor_msgs::Image truncated = *vision_test::imageMessage(object, "");
  truncated.data.resize(100);
  tap_->publishRaw(truncated);
  EXPECT_TRUE(log_->wait_for_line(ros::console::levels::Error, "shorter than its", 10.0));

  // Good telemetry again: the node follows, with the default gains it kept.
  lpos.publish(twist(1, 2, -3));
  ASSERT_TRUE(stepUntil(object, [&] { return recorder_->sets() >= 1; }));
  for (const NavigationRecorder::Call& call : recorder_->calls())
  {
    EXPECT_TRUE(call.hold || vision_test::allFinite(call.request));
  }
  const core_api::PositionSet::Request r = recorder_->calls().back().request;
  EXPECT_FLOAT_EQ(-3.0f, r.twist.twist.linear.z);
  EXPECT_NEAR(2.0 + 0.5 * (at.x - 160) * 3.0 / kF, r.twist.twist.linear.y, 0.05) << "kp stayed 0.5";
}

}  // namespace
}  // namespace vision_apps

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "blobseer_graph_test");
  vehicle_sim::SimulatedClock::enable_sim_time();
  vehicle_sim::SimulatedClock clock(1.0);
  clock.start();
  vision_apps::sim_clock = &clock;
  ros::NodeHandle keep_alive;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
