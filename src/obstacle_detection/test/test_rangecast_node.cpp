// rangecast on the graph, hosted in this process, on simulated time that
// moves only when the test moves it: scans, telemetry of the simulated
// vehicle and Guidance velocities in; ranges, wall scans and pose deltas out.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <geometry_msgs/Vector3Stamped.h>
#include <mavros_msgs/VisionPoseDelta.h>
#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/LaserScan.h>
#include <sensor_msgs/Range.h>

#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "obstacle_detection/distance_publisher_api.h"

namespace
{

using obstacle_detection::DistancePublisherAPI;
using vehicle_sim::TopicLog;
using vehicle_sim::wait_until;

const double kWait_s = 20.0;
const double kPi = 3.14159265358979323846;

vehicle_sim::SimulatedClock* sim_clock = nullptr;

sensor_msgs::LaserScan scan(const std::vector<float>& ranges_m)
{
  sensor_msgs::LaserScan msg;
  msg.ranges = ranges_m;
  return msg;
}

std::function<bool(const sensor_msgs::Range&)> rangeOf(float range_m)
{
  return [range_m](const sensor_msgs::Range& r) { return std::fabs(r.range - range_m) < 1e-4f; };
}

bool isWallScan(const sensor_msgs::LaserScan& s)
{
  return s.ranges.size() == 1;
}

struct RangecastNode : testing::Test
{
  std::array<std::unique_ptr<TopicLog<sensor_msgs::Range>>, 6> sonar;
  TopicLog<sensor_msgs::LaserScan> sonar_scans{"sonar_sensor_sub"};
  TopicLog<mavros_msgs::VisionPoseDelta> deltas{"mavros/vision_pose/pose_delta"};
  ros::NodeHandle nh;
  ros::Publisher sonar_scan_pub = nh.advertise<sensor_msgs::LaserScan>("sonar_sensor_sub", 10);
  ros::Publisher guidance_pub = nh.advertise<sensor_msgs::LaserScan>("guidance_uart/obstacle_distance", 10);
  ros::Publisher maxbotix_pub = nh.advertise<sensor_msgs::LaserScan>("maxbotix/ultrasonic", 10);
  ros::Publisher velocity_pub = nh.advertise<geometry_msgs::Vector3Stamped>("guidance_uart/velocity", 10);
  ros::Publisher imu_pub = nh.advertise<sensor_msgs::Imu>("guidance_uart/imu", 10);
  std::unique_ptr<vehicle_sim::SimulatedVehicle> vehicle;
  std::unique_ptr<DistancePublisherAPI> node;
  int flushes = 0;

  RangecastNode()
  {
    for (size_t i = 0; i < sonar.size(); ++i)
      sonar[i] = std::make_unique<TopicLog<sensor_msgs::Range>>("mavros/distance_sensor/sonar_" +
                                                                std::to_string(i + 1) + "_sub");
  }

  void SetUp() override { sim_clock->pause(); }

  void TearDown() override
  {
    node.reset();
    vehicle.reset();
    ros::param::del("~dummy_wall_distance");
    ros::param::del("~do_indoor_navigation");
  }

  // The simulated vehicle, on the ground at (x, 0, 0), heading `yaw_rad`.
  void startVehicle(double x_m, double yaw_rad)
  {
    vehicle_sim::Config config;
    config.start_x_m = x_m;
    config.start_yaw_rad = yaw_rad;
    vehicle = std::make_unique<vehicle_sim::SimulatedVehicle>(config);
    vehicle->start();
  }

  void startNode(std::optional<double> wall_m, bool indoor)
  {
    if (wall_m)
      ros::param::set("~dummy_wall_distance", *wall_m);
    if (indoor)
      ros::param::set("~do_indoor_navigation", true);
    node = std::make_unique<DistancePublisherAPI>();
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& log : sonar)
            if (!log->connected())
              return false;
          return deltas.connected() && sonar_scan_pub.getNumSubscribers() > 0 && guidance_pub.getNumSubscribers() > 0 &&
                 maxbotix_pub.getNumSubscribers() > 0 && velocity_pub.getNumSubscribers() > 0 &&
                 imu_pub.getNumSubscribers() > 0;
        },
        kWait_s));
  }

  // Moves simulated time on and waits until this process sees it.
  void advance(double seconds)
  {
    const ros::Time target = sim_clock->now() + ros::Duration(seconds);
    sim_clock->advance(seconds);
    ASSERT_TRUE(wait_until([&] { return ros::Time::now() >= target; }, kWait_s));
  }

  // Moves simulated time on one timer period at a time (up to 2 s) until
  // `done` holds: what the vehicle sends at one tick reaches the node's
  // output only at a later one.
  bool advanceUntil(const std::function<bool()>& done)
  {
    for (int tick = 0; tick < 50; ++tick)
    {
      advance(0.04);
      if (wait_until(done, 0.2))
        return true;
    }
    return false;
  }

  // Returns once the node has handled everything sent to it so far: an
  // outside scan with a marker range comes back at once on sonar_1, after
  // every callback queued before it (one thread, one queue).
  void flush()
  {
    // The node keeps one scan of a topic waiting: a wall scan queued right
    // after the marker replaces it, so the marker is sent again then.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
      const float marker = 7.0f + 0.01f * static_cast<float>(++flushes % 100);
      sonar_scan_pub.publish(scan({marker, -1.0f}));
      if (sonar[0]->wait_for(rangeOf(marker), kWait_s / 10))
        return;
    }
    FAIL() << "rangecast did not answer a marker scan";
  }

  static bool isMarker(const sensor_msgs::Range& r) { return r.range >= 7.0f && r.range < 8.0f; }
  size_t count(size_t index) const
  {
    return sonar[index]->count([](const sensor_msgs::Range& r) { return !isMarker(r); });
  }
  size_t wallScans() const { return sonar_scans.count(isWallScan); }
  void publishVelocity(double vx, double vy, double vz)
  {
    geometry_msgs::Vector3Stamped msg;
    msg.vector.x = vx;
    msg.vector.y = vy;
    msg.vector.z = vz;
    velocity_pub.publish(msg);
  }
  void expectEveryRangeInLimits() const
  {
    for (size_t i = 0; i < sonar.size(); ++i)
      for (const sensor_msgs::Range& r : sonar[i]->messages())
      {
        EXPECT_FLOAT_EQ(0.2f, r.min_range) << "sonar_" << i + 1;
        EXPECT_FLOAT_EQ(10.0f, r.max_range) << "sonar_" << i + 1;
        EXPECT_TRUE(r.range >= 0.2f && r.range <= 10.0f) << "sonar_" << i + 1 << " sent " << r.range;
      }
  }
};

TEST_F(RangecastNode, AGuidanceScanFillsFiveSectorsUntilItIsOneSecondOld)
{
  startNode(std::nullopt, false);
  guidance_pub.publish(scan({0.5f, 1.0f, 2.0f, 3.0f, 4.0f}));
  flush();
  advance(0.2);
  const std::array<std::optional<float>, 6> expected = {1.0f, 2.0f, std::nullopt, 4.0f, 0.5f, 3.0f};
  for (size_t i = 0; i < expected.size(); ++i)
    if (expected[i])
    {
      EXPECT_TRUE(sonar[i]->wait_for(rangeOf(*expected[i]), kWait_s)) << "sonar_" << i + 1;
    }
  flush();
  EXPECT_EQ(0u, count(2)) << "the Guidance scan has no sensor in sector 3";
  expectEveryRangeInLimits();

  advance(1.0);  // the scan is now 1.2 s old
  flush();
  std::array<size_t, 6> before;
  for (size_t i = 0; i < before.size(); ++i)
    before[i] = count(i);
  advance(0.5);
  flush();
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(before[i], count(i)) << "sonar_" << i + 1 << " sent a stale sector";
}

TEST_F(RangecastNode, ShortScansAreIgnoredAndEachSensorKeepsItsOwnSectors)
{
  startNode(std::nullopt, false);
  guidance_pub.publish(scan({1.0f, 2.0f}));
  maxbotix_pub.publish(scan({1.0f, 2.0f}));
  flush();
  advance(0.2);
  flush();
  for (size_t i = 0; i < sonar.size(); ++i)
    EXPECT_EQ(0u, count(i)) << "sonar_" << i + 1 << " after short scans";

  // Guidance [r1, r2, -, r4, r0, r3] and Maxbotix [r0, r1, r2, r3, -, r4]:
  // each sector sends the nearer of the two, once per tick.
  maxbotix_pub.publish(scan({0.5f, 1.0f, 2.0f, 3.0f, 4.0f}));
  guidance_pub.publish(scan({0.5f, 1.0f, 2.0f, 3.0f, 4.0f}));
  flush();
  const size_t sector4_before = count(3);
  advance(0.2);
  const std::array<float, 6> nearest = {0.5f, 1.0f, 2.0f, 3.0f, 0.5f, 3.0f};
  for (size_t i = 0; i < nearest.size(); ++i)
    EXPECT_TRUE(sonar[i]->wait_for(rangeOf(nearest[i]), kWait_s)) << "sonar_" << i + 1;
  flush();
  const std::vector<sensor_msgs::Range> sector4 = sonar[3]->messages();
  for (size_t i = sector4_before; i < sector4.size(); ++i)
    EXPECT_FLOAT_EQ(3.0f, sector4[i].range) << "sonar_4 lost the nearer Maxbotix range";

  // Each sensor has its own age: a fresh Guidance scan does not keep the
  // Maxbotix sectors alive.
  advance(0.7);
  guidance_pub.publish(scan({0.5f, 1.0f, 2.0f, 3.0f, 4.0f}));
  flush();
  advance(0.5);  // Maxbotix 1.4 s old, Guidance 0.5 s
  flush();
  const size_t sector3_before = count(2);
  const size_t sector5_before = count(4);
  advance(0.2);
  flush();
  EXPECT_EQ(sector3_before, count(2)) << "sonar_3 has only the stale Maxbotix sector";
  EXPECT_LT(sector5_before, count(4)) << "sonar_5 has the fresh Guidance sector";
  EXPECT_TRUE(sonar[3]->wait_for(rangeOf(4.0f), kWait_s)) << "sonar_4 falls back to Guidance";
  expectEveryRangeInLimits();
}

TEST_F(RangecastNode, TheVirtualWallFollowsPositionAndHeadingAndNeverGoesNegative)
{
  startVehicle(2.0, 0.0);
  startNode(5.0, false);
  // Simulated time moves on until the node has the vehicle's pose (its
  // subscriptions may connect after the first ticks on a busy machine).
  ASSERT_TRUE(advanceUntil([&] { return sonar[0]->any(rangeOf(5.0f)); }));
  EXPECT_TRUE(sonar_scans.wait_for([](const sensor_msgs::LaserScan& s) { return isWallScan(s) && s.ranges[0] == 5.0f; },
                                   kWait_s));

  vehicle->set_position(4.0, 0.0, 0.0);
  EXPECT_TRUE(advanceUntil([&] { return sonar[0]->any(rangeOf(3.0f)); }));
  vehicle->set_yaw(kPi / 3);
  EXPECT_TRUE(advanceUntil([&] { return sonar[0]->any(rangeOf(6.0f)); }));

  // Facing away: no wall at all.
  vehicle->set_yaw(2.5);
  advance(0.3);
  flush();
  const size_t walls = wallScans();
  const size_t sector1 = count(0);
  advance(0.3);
  flush();
  EXPECT_EQ(walls, wallScans());
  EXPECT_EQ(sector1, count(0));

  // Passed: the minimum range.
  vehicle->set_yaw(0.0);
  vehicle->set_position(8.0, 0.0, 0.0);
  EXPECT_TRUE(advanceUntil([&] { return sonar[0]->any(rangeOf(0.2f)); }));
  flush();
  expectEveryRangeInLimits();
}

TEST_F(RangecastNode, Sonar1SendsOneValuePerTickTheNearerOfWallAndSector)
{
  startVehicle(2.0, 0.0);
  startNode(5.0, false);
  // Simulated time moves on until the node has the vehicle's pose (its
  // subscriptions may connect after the first ticks on a busy machine).
  ASSERT_TRUE(advanceUntil([&] { return sonar[0]->any(rangeOf(5.0f)); }));

  guidance_pub.publish(scan({0.5f, 1.0f, 2.0f, 3.0f, 4.0f}));  // sector 1: 1.0 m, nearer than the wall
  flush();
  const size_t walls_before = wallScans();
  const size_t sonar1_before = count(0);
  advance(0.4);
  flush();
  const size_t ticks = wallScans() - walls_before;
  EXPECT_GT(ticks, 0u);
  EXPECT_EQ(ticks, count(0) - sonar1_before) << "sonar_1 must carry exactly one value per tick";
  const std::vector<sensor_msgs::Range> sonar1 = sonar[0]->messages();
  for (size_t i = sonar1_before; i < sonar1.size(); ++i)
    if (!isMarker(sonar1[i]))
    {
      EXPECT_FLOAT_EQ(1.0f, sonar1[i].range);
    }

  guidance_pub.publish(scan({0.5f, 8.0f, 2.0f, 3.0f, 4.0f}));  // now the wall is nearer
  flush();
  advance(0.2);
  EXPECT_TRUE(sonar[0]->wait_for(rangeOf(5.0f), kWait_s));
  flush();
  EXPECT_FALSE(sonar[0]->any(rangeOf(8.0f)));
}

TEST_F(RangecastNode, GuidanceVelocityBecomesPoseDeltasWhileFresh)
{
  startNode(std::nullopt, true);

  // No Guidance IMU message yet: no deltas.
  publishVelocity(1.0, 0.0, 0.0);
  flush();
  advance(0.3);
  flush();
  EXPECT_EQ(0u, deltas.size());

  imu_pub.publish(sensor_msgs::Imu());
  publishVelocity(1.0, 0.0, 0.0);
  flush();
  advance(0.2);
  ASSERT_TRUE(deltas.wait_for_count(1, kWait_s));

  publishVelocity(3.0, 0.0, 0.0);
  flush();
  const ros::Time last_velocity = ros::Time::now();  // time stands still: the node took it now
  advance(0.2);
  ASSERT_TRUE(deltas.wait_for(
      [](const mavros_msgs::VisionPoseDelta& d) { return std::fabs(d.position_delta_x - 0.12f) < 1e-6f; }, kWait_s));
  advance(1.0);
  flush();
  const size_t stopped_at = deltas.size();
  advance(0.5);
  flush();
  EXPECT_EQ(stopped_at, deltas.size()) << "deltas went on more than 1 s after the last velocity";

  // 0.04 m per tick at 1 m/s, one 0.08 m step into 3 m/s, then 0.12 m.
  const std::vector<mavros_msgs::VisionPoseDelta> all = deltas.messages();
  size_t i = 0;
  while (i < all.size() && std::fabs(all[i].position_delta_x - 0.04f) < 1e-6f)
    ++i;
  EXPECT_GT(i, 0u);
  ASSERT_LT(i, all.size());
  EXPECT_NEAR(0.08f, all[i].position_delta_x, 1e-6f);
  for (++i; i < all.size(); ++i)
    EXPECT_NEAR(0.12f, all[i].position_delta_x, 1e-6f) << "delta " << i;
  for (const mavros_msgs::VisionPoseDelta& d : all)
  {
    EXPECT_EQ(40000u, d.time_delta_us);
    EXPECT_EQ(70, d.confidence);
    EXPECT_EQ(0.0f, d.position_delta_y);
    EXPECT_EQ(0.0f, d.position_delta_z);
    EXPECT_EQ(0.0f, d.angle_delta_roll + d.angle_delta_pitch + d.angle_delta_yaw);
  }
  EXPECT_LT((all.back().header.stamp - last_velocity).toSec(), 1.0);
  EXPECT_GT((all.back().header.stamp - last_velocity).toSec(), 0.8) << "deltas stopped early";
}

TEST_F(RangecastNode, NothingBeyondTheSensorLimitsNorAnImplausibleDeltaReachesTheAutopilot)
{
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  startVehicle(2.0, 0.0);
  startNode(5.0, true);
  imu_pub.publish(sensor_msgs::Imu());

  // Guidance sectors [3e38, 100, -, 5, 1e30, 11]: readings beyond the 10 m
  // range say nothing is within it, and go out as 10 m; sonar_1 has the
  // nearer wall. A velocity of 1e30 m/s is a faulty reading: no delta.
  guidance_pub.publish(scan({1e30f, 3e38f, 100.0f, 11.0f, 5.0f}));
  publishVelocity(1e30, 0.0, 0.0);
  flush();
  advance(0.2);
  const std::array<float, 6> guidance = {5.0f, 10.0f, 0.0f, 5.0f, 10.0f, 10.0f};
  for (size_t i = 0; i < guidance.size(); ++i)
    if (i != 2)
    {
      EXPECT_TRUE(sonar[i]->wait_for(rangeOf(guidance[i]), kWait_s)) << "sonar_" << i + 1;
    }
  flush();
  EXPECT_EQ(0u, deltas.size()) << "a velocity of 1e30 m/s became a pose delta";

  // Maxbotix sectors [inf, 50, NaN, 0.1, -, 12] and an outside scan: NaN and
  // readings below the minimum range are no measurement and go nowhere.
  maxbotix_pub.publish(scan({kInf, 50.0f, kNaN, 0.1f, 12.0f}));
  sonar_scan_pub.publish(scan({1e30f, 20.0f, 0.1f, kInf, kNaN}));
  flush();
  advance(0.2);
  flush();
  EXPECT_EQ(0u, count(2)) << "sonar_3 has only NaN, 0.1 m and no-sensor readings";

  // The wall seen almost side-on (31 km at 1.5707 rad, 1.1e8 m at 1.5707963)
  // reads 10 m; head-on in between, so that each heading shows its own wall.
  vehicle->set_position(4.0, 0.0, 0.0);
  const auto wallScansOf = [this](float range_m) {
    return sonar_scans.count(
        [range_m](const sensor_msgs::LaserScan& s) { return isWallScan(s) && s.ranges[0] == range_m; });
  };
  const struct
  {
    double yaw_rad;
    float wall_m;
  } headings[] = {{0.0, 3.0f}, {1.5707, 10.0f}, {0.0, 3.0f}, {1.5707963, 10.0f}};
  for (const auto& heading : headings)
  {
    vehicle->set_yaw(heading.yaw_rad);
    const size_t before = wallScansOf(heading.wall_m);
    EXPECT_TRUE(advanceUntil([&] { return wallScansOf(heading.wall_m) > before; }))
        << "no wall scan of " << heading.wall_m << " m at yaw " << heading.yaw_rad;
  }
  for (const sensor_msgs::LaserScan& s : sonar_scans.messages())
    if (isWallScan(s))
    {
      EXPECT_TRUE(s.ranges[0] >= 0.2f && s.ranges[0] <= 10.0f) << "wall scan of " << s.ranges[0];
    }

  // A plausible velocity is integrated; a faulty one between two plausible
  // ones changes nothing.
  publishVelocity(1.0, 0.0, 0.0);
  flush();
  advance(0.2);
  ASSERT_TRUE(deltas.wait_for_count(1, kWait_s));
  publishVelocity(0.0, -1e30, 0.0);
  flush();
  advance(0.2);
  publishVelocity(1.0, 0.0, 0.0);
  flush();
  advance(0.2);
  flush();
  for (const mavros_msgs::VisionPoseDelta& d : deltas.messages())
  {
    EXPECT_NEAR(0.04f, d.position_delta_x, 1e-6f);
    EXPECT_EQ(0.0f, d.position_delta_y);
    EXPECT_EQ(0.0f, d.position_delta_z);
  }
  expectEveryRangeInLimits();
}

// A host may destroy the node while its spinner runs: no callback may reach a
// member already gone, however fast scans come in and the timer ticks.
TEST_F(RangecastNode, DestroyedWhileScansArriveAndItsTimerTicks)
{
  startVehicle(2.0, 0.0);
  for (int round = 0; round < 20; ++round)
  {
    SCOPED_TRACE(round);
    startNode(5.0, false);
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
      while (flooding)
      {
        sonar_scan_pub.publish(scan({3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 3.0f}));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const size_t sent = count(0);
    ASSERT_TRUE(advanceUntil([&] { return count(0) > sent; }));
    sim_clock->advance(0.2);  // ticks due while the node goes
    node.reset();
    flooding = false;
    flood.join();
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "rangecast_node_test");
  ros::NodeHandle nh;
  vehicle_sim::SimulatedClock clock(1.0);
  clock.start();
  sim_clock = &clock;
  // One thread, as rangecast's own program spins: the node's callbacks and
  // the test's subscriptions share it.
  ros::AsyncSpinner spinner(1);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  spinner.stop();
  clock.stop();
  ros::shutdown();
  return result;
}
