// The simulated vehicle in its DJI flavour, hosted in the test process.
#include <cmath>
#include <mutex>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <dji_sdk/DroneTaskControl.h>
#include <dji_sdk/MissionWpAction.h>
#include <dji_sdk/MissionWpGetInfo.h>
#include <dji_sdk/MissionWpUpload.h>
#include <dji_sdk/QueryDroneVersion.h>
#include <dji_sdk/SDKControlAuthority.h>
#include <geometry_msgs/TwistStamped.h>
#include <sensor_msgs/Joy.h>
#include <std_msgs/UInt8.h>

#include "vehicle_sim/simulated_vehicle.h"
#include "vehicle_sim/test_support.h"

using namespace vehicle_sim;

namespace
{

// The last value seen on a UInt8 topic.
class LastByte
{
 public:
  // Subscribes with a queue of 10; the callback runs on a spinner thread, so the value is stored
  // under the mutex that get() also takes.
  LastByte(ros::NodeHandle& nh, const std::string& topic)
  {
    sub_ = nh.subscribe<std_msgs::UInt8>(topic, 10, [this](const std_msgs::UInt8::ConstPtr& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ = m->data;
    });
  }
  int get() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;  // guards value_
  // -1 cannot be a UInt8 value, so it means nothing has arrived yet.
  int value_ = -1;
  ros::Subscriber sub_;
};

// Only the flavour and the vertical speed limit are set here; every other field keeps its Config
// default.
Config dji_config()
{
  Config config;
  config.flavour = Flavour::Dji;
  config.max_vertical_speed_mps = 5.0;
  return config;
}

// Returns true only when the call goes through and the vehicle accepts the task, so a refused task
// and a failed call both give false.
bool task(uint8_t number)
{
  dji_sdk::DroneTaskControl srv;
  srv.request.task = number;
  return call_service("dji_sdk/drone_task_control", srv) && srv.response.result;
}

}  // namespace

// Version query, control authority, take-off, flying by the ENU position
// setpoint, landing: each shows in the flight status and SDK information
// topics as DJI's newer firmware codes them.
TEST(DjiVehicle, TakesControlTakesOffFliesByJoyAndLands)
{
  ros::NodeHandle nh;
  SimulatedVehicle vehicle(dji_config());
  vehicle.start();
  LastByte status(nh, "dji_sdk/flight_status");
  LastByte sdk_info(nh, "dji_sdk/sdk_info");
  ros::Publisher joy = nh.advertise<sensor_msgs::Joy>("dji_sdk/flight_control_setpoint_ENUposition_yaw", 10);
  // Waiting for the setpoint subscriber as well keeps the first Joy message from being published
  // before the vehicle listens.
  ASSERT_TRUE(wait_until([&] { return status.get() == 0 && sdk_info.get() == 0 && joy.getNumSubscribers() > 0; }, 5.0));
  EXPECT_FALSE(ros::service::exists("mavros/cmd/command", false));

  dji_sdk::QueryDroneVersion version;
  ASSERT_TRUE(call_service("dji_sdk/query_drone_version", version));
  EXPECT_EQ(version.response.version, 0x03020A00u);
  vehicle.set_dji_version(kDjiLegacyFirmware);
  ASSERT_TRUE(call_service("dji_sdk/query_drone_version", version));
  EXPECT_EQ(version.response.version, 0x03010A00u);
  vehicle.set_dji_version(0x03020A00);

  dji_sdk::SDKControlAuthority control;
  control.request.control_enable = 1;
  ASSERT_TRUE(call_service("dji_sdk/sdk_control_authority", control));
  EXPECT_TRUE(control.response.result);
  // Once control is granted, sdk_info moves from 0 to 2.
  EXPECT_TRUE(wait_until([&] { return sdk_info.get() == 2; }, 2.0));

  ASSERT_TRUE(task(4));
  EXPECT_TRUE(vehicle.armed());
  ASSERT_TRUE(vehicle.wait_for_mode("DJI.P", 5.0));  // take-off done
  // Down is negative upward, so this is a take-off to 1.2 m above the start.
  EXPECT_NEAR(vehicle.position().down, -1.2, 0.005);
  EXPECT_TRUE(wait_until([&] { return status.get() == 2; }, 2.0));

  // ENU axes: 2 m east, 1 m north of here, 3 m high, yaw 0 from east (north-east-down yaw 1.5708).
  sensor_msgs::Joy setpoint;
  setpoint.axes = {2.0f, 1.0f, 3.0f, 0.0f};
  joy.publish(setpoint);
  ASSERT_TRUE(vehicle.wait_for([&] { return vehicle.dji_position_setpoints().size() == 1; }, 2.0));
  EXPECT_EQ(vehicle.dji_position_setpoints()[0].msg.axes, setpoint.axes);
  EXPECT_TRUE(vehicle.wait_for_position_near(1.0, 2.0, -3.0, 0.005, 5.0));
  // Yaw 0 measured from east in ENU becomes about pi/2 measured from north in north-east-down.
  EXPECT_TRUE(vehicle.wait_for([&] { return std::fabs(vehicle.yaw() - 1.5708) < 1e-6; }, 3.0));

  ASSERT_TRUE(task(6));
  ASSERT_TRUE(vehicle.wait_for_landed(true, 5.0));
  EXPECT_FALSE(vehicle.armed());
  EXPECT_TRUE(wait_until([&] { return status.get() == 0; }, 2.0));

  EXPECT_FALSE(task(2));  // not a task
  // Three task requests are recorded (4, 6 and the refused 2), so refused requests are logged too.
  ASSERT_EQ(vehicle.dji_task_requests().size(), 3u);
  EXPECT_EQ(vehicle.request_count("dji_sdk/query_drone_version"), 2u);
}

// Legacy firmware codes: 1 on the ground, 3 in the air; a fixed status and a
// refused service are scriptable as on the MAVROS flavours.
TEST(DjiVehicle, LegacyFirmwareStatusAndScriptedFaults)
{
  ros::NodeHandle nh;
  Config config = dji_config();
  // With legacy firmware and a start 10 m up, the first status is the legacy in-air code 3, not 2.
  config.dji_version = kDjiLegacyFirmware;
  config.start_z_m = -10.0;  // in the air
  SimulatedVehicle vehicle(config);
  vehicle.start();
  LastByte status(nh, "dji_sdk/flight_status");
  ASSERT_TRUE(wait_until([&] { return status.get() == 3; }, 5.0));
  // The override replaces the computed status until it is cleared; after clearing, the status is
  // computed from the vehicle's state again.
  vehicle.set_dji_flight_status(5);
  ASSERT_TRUE(wait_until([&] { return status.get() == 5; }, 2.0));
  vehicle.clear_dji_flight_status_override();
  ASSERT_TRUE(wait_until([&] { return status.get() == 3; }, 2.0));

  vehicle.set_service_answer("dji_sdk/drone_task_control", Answer::Refuse);
  EXPECT_FALSE(task(6));
  // A refused landing leaves the vehicle flying in its mode.
  EXPECT_EQ(vehicle.mode(), "DJI.P");
  vehicle.set_service_answer("dji_sdk/drone_task_control", Answer::Accept);
  ASSERT_TRUE(task(6));
  ASSERT_TRUE(vehicle.wait_for_landed(true, 5.0));
  EXPECT_TRUE(wait_until([&] { return status.get() == 1; }, 2.0));
}

// Waypoint task: upload, read back, start (only with a task), stop.
TEST(DjiVehicle, MissionTaskIsStoredAndStarted)
{
  SimulatedVehicle vehicle(dji_config());
  vehicle.start();
  dji_sdk::MissionWpAction action;
  action.request.action = 0;
  ASSERT_TRUE(call_service("dji_sdk/mission_waypoint_action", action));
  EXPECT_FALSE(action.response.result);  // nothing uploaded

  dji_sdk::MissionWpUpload upload;
  upload.request.waypoint_task.velocity_range = 10.0f;
  upload.request.waypoint_task.action_on_finish = 2;
  for (int i = 0; i < 2; ++i)
  {
    dji_sdk::MissionWaypoint wp;
    wp.latitude = 47.39 + i * 0.001;
    wp.longitude = 8.54;
    wp.altitude = 10.0f;
    wp.waypoint_action.command_parameter[0] = 2500;
    upload.request.waypoint_task.mission_waypoint.push_back(wp);
  }
  ASSERT_TRUE(call_service("dji_sdk/mission_waypoint_upload", upload));
  EXPECT_TRUE(upload.response.result);
  dji_sdk::MissionWpGetInfo info;
  ASSERT_TRUE(call_service("dji_sdk/mission_waypoint_getInfo", info));
  ASSERT_EQ(info.response.waypoint_task.mission_waypoint.size(), 2u);
  EXPECT_EQ(info.response.waypoint_task.action_on_finish, 2);
  EXPECT_EQ(info.response.waypoint_task.mission_waypoint[1].waypoint_action.command_parameter[0], 2500);

  ASSERT_TRUE(call_service("dji_sdk/mission_waypoint_action", action));
  EXPECT_TRUE(action.response.result);
  EXPECT_TRUE(vehicle.dji_mission_running());
  action.request.action = 1;
  ASSERT_TRUE(call_service("dji_sdk/mission_waypoint_action", action));
  EXPECT_FALSE(vehicle.dji_mission_running());
  // All three action requests are logged, including the one that failed.
  ASSERT_EQ(vehicle.dji_mission_action_requests().size(), 3u);
  EXPECT_EQ(vehicle.dji_mission_upload_requests().size(), 1u);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // gtest parses its flags first and ros::init takes the remaining arguments. The NodeHandle keeps
  // the node up for the whole run.
  ros::init(argc, argv, "vehicle_sim_dji_test");
  ros::NodeHandle nh;
  // Two spinner threads run the subscriber callbacks and the vehicle's service servers while the
  // test thread blocks in call_service and wait_until.
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  // The spinner stops before ros::shutdown, so no callback runs during shutdown.
  spinner.stop();
  ros::shutdown();
  return result;
}
