// telemix on the graph, hosted in-process, against the simulated DJI vehicle:
// the flight status as a vehicle state in both firmware codings, latched
// forwarding with the headers unchanged, the RC sticks, the GPS fix status
// and the firmware query's failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/RCIn.h>
#include <mavros_msgs/State.h>
#include <sensor_msgs/BatteryState.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/UInt8.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "telemix/telemix.h"

namespace
{

const double kWait_s = 10.0;

template <class Message>
using TopicLog = vehicle_sim::TopicLog<Message>;

// Every topic telemix publishes, recorded from the moment this is made.
struct TelemixOutputs
{
  TopicLog<sensor_msgs::Imu> imu{"mavros/imu/data"};
  TopicLog<geometry_msgs::TwistStamped> euler{"mavros/imu/data_euler"};
  TopicLog<geometry_msgs::TwistStamped> lpos{"mavros/local_position/local"};
  TopicLog<sensor_msgs::NavSatFix> gpos{"mavros/global_position/global"};
  TopicLog<sensor_msgs::NavSatFix> raw_fix{"mavros/global_position/raw/fix"};
  TopicLog<mavros_msgs::RCIn> rc{"mavros/rc/in"};
  TopicLog<sensor_msgs::BatteryState> battery{"mavros/battery"};
  TopicLog<std_msgs::UInt8> wp{"mavros/mission/waypoint_achieved"};
  TopicLog<mavros_msgs::State> state{"zarl/state"};

  bool nothing() const
  {
    return imu.messages().empty() && euler.messages().empty() && lpos.messages().empty() && gpos.messages().empty() &&
           raw_fix.messages().empty() && rc.messages().empty() && battery.messages().empty() && wp.messages().empty() &&
           state.messages().empty();
  }
};

vehicle_sim::Config dji_config(uint32_t version = 0x03020A00)
{
  vehicle_sim::Config config;
  config.flavour = vehicle_sim::Flavour::Dji;
  config.dji_version = version;
  return config;
}

const vehicle_sim::Stream kDjiStreams[] = {
    vehicle_sim::Stream::DjiLocalPosition, vehicle_sim::Stream::DjiAttitudeEuler, vehicle_sim::Stream::DjiAttitudeQuat,
    vehicle_sim::Stream::DjiFlightStatus,  vehicle_sim::Stream::DjiSdkInfo,       vehicle_sim::Stream::DjiGpsHealth,
    vehicle_sim::Stream::DjiGpsPosition,   vehicle_sim::Stream::DjiBattery,       vehicle_sim::Stream::DjiRc,
};

TEST(FlightStatus, BecomesTheVehicleStateInEitherFirmwareCoding)
{
  const struct
  {
    uint32_t version;
    // Status and the armed flag it gives, in an order where each flips it.
    std::vector<std::pair<uint8_t, bool>> steps;
  } firmwares[] = {
      {vehicle_sim::kDjiLegacyFirmware, {{5, false}, {0, true}, {1, false}, {3, true}}},
      {0x03020A00, {{0, false}, {5, true}, {1, false}, {2, true}}},
  };
  for (const auto& firmware : firmwares)
  {
    SCOPED_TRACE(::testing::Message() << std::hex << firmware.version);
    vehicle_sim::SimulatedVehicle vehicle(dji_config(firmware.version));
    vehicle.start();
    Telemix telemix;
    TopicLog<mavros_msgs::State> states("zarl/state");
    for (const auto& step : firmware.steps)
    {
      // Each step flips `armed`, so a state left over from the step before
      // cannot pass for this one.
      states.clear();
      vehicle.set_dji_flight_status(step.first);
      const bool armed = step.second;
      mavros_msgs::State last;
      ASSERT_TRUE(states.find([armed](const mavros_msgs::State& s) { return s.armed == armed; }, last, kWait_s))
          << "status " << int(step.first);
      EXPECT_EQ(armed, static_cast<bool>(last.armed));
      EXPECT_EQ(armed ? 4 : 3, last.mav_sys_status);
      EXPECT_EQ(50, last.mav_autopilot);
      EXPECT_EQ("UNMAPPED|DJI", last.mode);
      EXPECT_TRUE(last.connected);
      // Stamped with the time it was made.
      EXPECT_LT(std::fabs((ros::Time::now() - last.header.stamp).toSec()), 5.0);
    }
  }
}

TEST(Forwarding, KeepsEveryMessageWholeAndLatchesAllButTheState)
{
  vehicle_sim::SimulatedVehicle vehicle(dji_config());
  vehicle.set_dji_rc_axes({0.0f, 0.5f});
  vehicle.start();
  Telemix telemix;
  TopicLog<geometry_msgs::TwistStamped> dji_lpos("dji_sdk/local_position_ned");
  TopicLog<geometry_msgs::TwistStamped> lpos("mavros/local_position/local");
  ASSERT_TRUE(lpos.wait_for_count(1, kWait_s));
  // The same message as DJI's node sent it, stamp and frame included (roscpp
  // numbers `seq` per publisher itself).
  geometry_msgs::TwistStamped forwarded;
  ASSERT_TRUE(lpos.find(
      [&](const geometry_msgs::TwistStamped& m) {
        for (geometry_msgs::TwistStamped original : dji_lpos.messages())
        {
          original.header.seq = m.header.seq;
          if (original == m)
            return true;
        }
        return false;
      },
      forwarded, kWait_s));
  EXPECT_NE(0u, forwarded.header.stamp.toNSec());

  TopicLog<sensor_msgs::NavSatFix> early_fix("mavros/global_position/raw/fix");
  ASSERT_TRUE(early_fix.wait_for_count(1, kWait_s));
  vehicle.publish_dji_waypoint_achieved(3);
  TopicLog<std_msgs::UInt8> early_wp("mavros/mission/waypoint_achieved");
  ASSERT_TRUE(early_wp.wait_for([](const std_msgs::UInt8& m) { return m.data == 3; }, kWait_s));

  // With DJI's node silent, a late subscriber still gets the last value of
  // every forwarded topic, but no vehicle state.
  for (const vehicle_sim::Stream stream : kDjiStreams)
    vehicle.stop_stream(stream);
  TelemixOutputs late;
  EXPECT_TRUE(late.imu.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.euler.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.lpos.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.gpos.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.raw_fix.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.rc.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.battery.wait_for_count(1, kWait_s));
  EXPECT_TRUE(late.wp.wait_for([](const std_msgs::UInt8& m) { return m.data == 3; }, kWait_s));
  EXPECT_FALSE(late.state.wait_for_count(1, 1.0));
}

TEST(RcSticks, BecomeChannelsClampedToSixteenBits)
{
  vehicle_sim::SimulatedVehicle vehicle(dji_config());
  vehicle.set_dji_rc_axes({-1.0f, 0.0f, 1.0f, 0.25f, -4.0f, std::numeric_limits<float>::quiet_NaN(), 200.0f});
  vehicle.start();
  Telemix telemix;
  TopicLog<sensor_msgs::Joy> sticks("dji_sdk/rc");
  TopicLog<mavros_msgs::RCIn> rc("mavros/rc/in");
  // The channels of one of DJI's Joy messages, with its stamp and frame
  // (roscpp numbers `seq` per publisher itself).
  mavros_msgs::RCIn channels;
  ASSERT_TRUE(rc.find(
      [&](const mavros_msgs::RCIn& r) {
        for (const sensor_msgs::Joy& joy : sticks.messages())
        {
          if (joy.header.stamp == r.header.stamp && joy.header.frame_id == r.header.frame_id)
            return true;
        }
        return false;
      },
      channels, kWait_s));
  EXPECT_EQ((std::vector<uint16_t>{1000, 1500, 2000, 1625, 0, 0, 65535}), channels.channels);
  EXPECT_EQ(200, channels.rssi);
}

TEST(GpsFix, NoneBeforeTheFirstPositionAndNothingFromSdkInfo)
{
  vehicle_sim::SimulatedVehicle vehicle(dji_config());
  for (const vehicle_sim::Stream stream : kDjiStreams)
  {
    if (stream != vehicle_sim::Stream::DjiGpsHealth && stream != vehicle_sim::Stream::DjiSdkInfo)
      vehicle.stop_stream(stream);
  }
  vehicle.set_dji_gps_health(3);
  vehicle.start();
  TopicLog<std_msgs::UInt8> health("dji_sdk/gps_health");
  TopicLog<std_msgs::UInt8> sdk_info("dji_sdk/sdk_info");
  Telemix telemix;
  TelemixOutputs outputs;
  // Health and SDK information flow, and nothing comes out of telemix.
  const size_t seen = health.messages().size();
  ASSERT_TRUE(health.wait_for([&](const std_msgs::UInt8&) { return health.messages().size() > seen + 10; }, kWait_s));
  ASSERT_TRUE(sdk_info.wait_for_count(1, kWait_s));
  EXPECT_TRUE(outputs.nothing());

  vehicle.start_stream(vehicle_sim::Stream::DjiGpsPosition);
  ASSERT_TRUE(outputs.raw_fix.wait_for_count(1, kWait_s));
  const sensor_msgs::NavSatFix fix = outputs.raw_fix.messages().front();
  EXPECT_EQ(3, fix.status.status);
  EXPECT_NEAR(47.397742, fix.latitude, 1e-3);
}

TEST(FirmwareQuery, NoAnswerWarnsOnceAndKeepsTheCurrentCoding)
{
  // A failed call, and a service that never comes up (a 10 s wait).
  for (const vehicle_sim::Answer answer : {vehicle_sim::Answer::Fail, vehicle_sim::Answer::Absent})
  {
    SCOPED_TRACE(answer == vehicle_sim::Answer::Fail ? "call fails" : "service absent");
    vehicle_sim::SimulatedVehicle vehicle(dji_config(vehicle_sim::kDjiLegacyFirmware));
    vehicle.set_service_answer("dji_sdk/query_drone_version", answer);
    vehicle.start();
    vehicle_sim::LogRecorder logs;
    Telemix telemix;
    EXPECT_EQ(1u, logs.count(ros::console::levels::Warn, "telemix: "));
    EXPECT_EQ(answer == vehicle_sim::Answer::Fail ? 1u : 0u, vehicle.request_count("dji_sdk/query_drone_version"));
    // The current coding: 5 is in the air (on the older firmware, on the ground).
    TopicLog<mavros_msgs::State> states("zarl/state");
    vehicle.set_dji_flight_status(5);
    EXPECT_TRUE(states.wait_for([](const mavros_msgs::State& s) { return s.armed; }, kWait_s));
  }
}

TEST(FirmwareQuery, AServiceThatNeverAnswersIsTreatedAsAbsent)
{
  vehicle_sim::Config config = dji_config(vehicle_sim::kDjiLegacyFirmware);
  config.dji_version_unanswered = true;
  vehicle_sim::SimulatedVehicle vehicle(config);
  vehicle.start();
  vehicle_sim::LogRecorder logs;
  TelemixOutputs outputs;
  const ros::WallTime started = ros::WallTime::now();
  Telemix telemix;
  EXPECT_EQ(1u, vehicle.request_count("dji_sdk/query_drone_version"));
  // Subscribed despite the hanging call: DJI's telemetry comes out, the
  // flight status in the current coding (0: on the ground).
  vehicle.set_dji_flight_status(0);
  ASSERT_TRUE(outputs.lpos.wait_for_count(1, kWait_s));
  ASSERT_TRUE(outputs.state.wait_for_count(1, kWait_s));
  EXPECT_LT((ros::WallTime::now() - started).toSec(), 15.0);
  EXPECT_FALSE(outputs.state.messages().front().armed);
  EXPECT_EQ(1u, logs.count(ros::console::levels::Warn, "telemix: "));
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "telemix_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);  // telemix's callbacks and the recorders'
  spinner.start();
  return RUN_ALL_TESTS();
}
