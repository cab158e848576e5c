// Simulated time (the .test file sets /use_sim_time) and the log recorder.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/SetMode.h>

#include "vehicle_sim/simulated_clock.h"
#include "vehicle_sim/simulated_vehicle.h"
#include "vehicle_sim/test_support.h"

using namespace vehicle_sim;

namespace
{
SimulatedClock* g_clock = nullptr;  // started in main, before any node handle
}

// ROS time runs at the clock's speed, stands still while paused and jumps on advance.
TEST(SimulatedTime, RunsFasterThanWallTimePausesAndAdvances)
{
  ASSERT_TRUE(ros::Time::isSimTime());
  g_clock->resume();
  const ros::Time t0 = ros::Time::now();
  const ros::WallTime w0 = ros::WallTime::now();
  ASSERT_TRUE(wait_until([&] { return (ros::Time::now() - t0).toSec() >= 3.0; }, 2.0));
  const double wall_s = (ros::WallTime::now() - w0).toSec();
  EXPECT_LT(wall_s, 0.6);  // 3 simulated seconds at 10x take about 0.3 s

  g_clock->pause();
  wait_until([] { return false; }, 0.05);  // the last /clock message arrives
  const ros::Time paused = ros::Time::now();
  EXPECT_FALSE(wait_until([&] { return ros::Time::now() != paused; }, 0.2));
  g_clock->advance(30.0);
  ASSERT_TRUE(wait_until([&] { return (ros::Time::now() - paused).toSec() >= 29.99; }, 2.0));
  g_clock->resume();
}

// The vehicle's timers follow ROS time: no telemetry while the clock is
// paused, a 1 s advance brings a second's worth of it, and the mode switch
// delay is simulated time too.
TEST(SimulatedTime, VehicleTimersFollowTheClock)
{
  ros::NodeHandle nh;
  Config config;
  config.mode_switch_delay_s = 5.0;  // simulated seconds
  SimulatedVehicle vehicle(config);
  std::atomic<int> count{0};
  ros::Subscriber sub = nh.subscribe<geometry_msgs::TwistStamped>(
      "mavros/local_position/local", 100, [&count](const geometry_msgs::TwistStamped::ConstPtr&) { ++count; });
  g_clock->resume();
  vehicle.start();
  ASSERT_TRUE(wait_until([&] { return count > 2; }, 5.0));

  g_clock->pause();
  wait_until([] { return false; }, 0.1);
  const int before = count;
  EXPECT_FALSE(wait_until([&] { return count > before; }, 0.3));
  g_clock->advance(1.0);
  // 20 Hz for one simulated second; a loaded machine may skip late ticks,
  // but never makes more.
  ASSERT_TRUE(wait_until([&] { return count > before; }, 2.0));
  EXPECT_LE(count, before + 25);

  mavros_msgs::SetMode mode;
  mode.request.custom_mode = "POSCTL";
  ASSERT_TRUE(call_service("mavros/set_mode", mode));
  EXPECT_TRUE(mode.response.success);
  EXPECT_FALSE(vehicle.wait_for_mode("POSCTL", 0.3));  // time stands still
  g_clock->advance(5.5);
  EXPECT_TRUE(vehicle.wait_for_mode("POSCTL", 2.0));
  g_clock->resume();
}

// PX4's offboard timing follows the simulated clock: a setpoint 0.4 s old
// lets the switch into OFFBOARD through, 0.9 s after the switch without a new
// one the vehicle is still in OFFBOARD, at 1.1 s it has fallen back to
// AUTO.LOITER; a 1.5 s old setpoint no longer lets the switch through. While
// the clock stands still nothing falls back, however long the wall clock runs.
TEST(SimulatedTime, Px4OffboardRulesFollowTheClock)
{
  ros::NodeHandle nh;
  Config config;
  config.start_z_m = -5.0;  // in the air, armed, AUTO.LOITER
  config.mode_switch_delay_s = 0.0;
  SimulatedVehicle vehicle(config);
  std::mutex mutex;
  ros::Time telemetry_stamp;
  ros::Subscriber sub = nh.subscribe<geometry_msgs::TwistStamped>("mavros/local_position/local", 100,
                                                                  [&](const geometry_msgs::TwistStamped::ConstPtr& m) {
                                                                    std::lock_guard<std::mutex> lock(mutex);
                                                                    telemetry_stamp = m->header.stamp;
                                                                  });
  ros::Publisher setpoint = nh.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 10);
  g_clock->resume();
  vehicle.start();
  ASSERT_TRUE(wait_until([&] { return setpoint.getNumSubscribers() > 0 && sub.getNumPublishers() > 0; }, 5.0));
  g_clock->pause();
  wait_until([] { return false; }, 0.1);  // the last /clock message arrives
  // True once the vehicle's telemetry has caught up with the (paused) clock.
  const auto caught_up = [&] {
    return wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return (ros::Time::now() - telemetry_stamp).toSec() < 0.06;
        },
        5.0);
  };
  const auto set_offboard = [] {
    mavros_msgs::SetMode mode;
    mode.request.custom_mode = "OFFBOARD";
    return call_service("mavros/set_mode", mode) && mode.response.success;
  };
  const auto advance = [&](double seconds) {
    const ros::Time target = ros::Time::now() + ros::Duration(seconds);
    g_clock->advance(seconds);
    return wait_until([&] { return ros::Time::now() >= target; }, 5.0) && caught_up();
  };

  geometry_msgs::PoseStamped here;
  here.pose.position.z = -5.0;
  here.pose.orientation.w = 1.0;
  setpoint.publish(here);
  ASSERT_TRUE(vehicle.wait_for_position_setpoints(1, 5.0));
  ASSERT_TRUE(advance(0.4));
  ASSERT_TRUE(set_offboard());
  EXPECT_EQ(vehicle.mode(), "OFFBOARD");
  ASSERT_TRUE(advance(0.9));
  EXPECT_EQ(vehicle.mode(), "OFFBOARD");
  ASSERT_TRUE(advance(0.2));
  EXPECT_TRUE(vehicle.wait_for_mode("AUTO.LOITER", 2.0));
  ASSERT_TRUE(set_offboard());
  EXPECT_EQ(vehicle.mode(), "AUTO.LOITER");

  setpoint.publish(here);
  ASSERT_TRUE(vehicle.wait_for_position_setpoints(2, 5.0));
  ASSERT_TRUE(set_offboard());
  EXPECT_EQ(vehicle.mode(), "OFFBOARD");
  EXPECT_FALSE(vehicle.wait_for_mode("AUTO.LOITER", 0.3));  // 3 s at the clock's speed, were it running
  g_clock->resume();
  EXPECT_TRUE(vehicle.wait_for_mode("AUTO.LOITER", 5.0));
}

// The log recorder sees every line of the process with its level, DEBUG included.
TEST(LogRecorder, RecordsLevelAndTextOfEveryLine)
{
  LogRecorder recorder;
  ROS_DEBUG("Nav: a debug line %d", 1);
  ROS_WARN_STREAM("Nav: Already in Land mode, not triggering land command");
  ROS_ERROR_NAMED("param", "[PARAM API] Cannot Save Parameters ..try again");
  EXPECT_TRUE(recorder.wait_for_line(ros::console::levels::Warn, "Already in Land mode", 1.0));
  EXPECT_TRUE(recorder.contains(ros::console::levels::Debug, "Nav: a debug line 1"));
  EXPECT_TRUE(recorder.contains(ros::console::levels::Error, "Cannot Save Parameters"));
  EXPECT_FALSE(recorder.contains(ros::console::levels::Error, "Already in Land mode"));
  EXPECT_EQ(recorder.count("Nav: "), 2u);
  recorder.clear();
  EXPECT_TRUE(recorder.lines().empty());
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "vehicle_sim_clock_test");
  SimulatedClock clock(10.0);
  g_clock = &clock;
  clock.start();
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  spinner.stop();
  clock.stop();
  ros::shutdown();
  return result;
}
