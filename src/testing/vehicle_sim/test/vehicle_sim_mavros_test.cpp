// The simulated vehicle in its MAVROS flavours, hosted in the test process
// next to a plain node handle that plays the node under test.
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <ros/ros.h>
#include <tf/transform_datatypes.h>
#include <XmlRpcValue.h>

#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/AutopilotAppControl.h>
#include <mavros_msgs/CommandInt.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/FileClose.h>
#include <mavros_msgs/FileOpen.h>
#include <mavros_msgs/FileTruncate.h>
#include <mavros_msgs/FileWrite.h>
#include <mavros_msgs/GeofencePull.h>
#include <mavros_msgs/GeofencePush.h>
#include <mavros_msgs/WaypointClear.h>
#include <mavros_msgs/WaypointPull.h>
#include <mavros_msgs/WaypointPush.h>
#include <mavros_msgs/WaypointSetCurrent.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/HomePosition.h>
#include <mavros_msgs/ParamGet.h>
#include <mavros_msgs/ParamPull.h>
#include <mavros_msgs/ParamPush.h>
#include <mavros_msgs/ParamSet.h>
#include <mavros_msgs/PositionTarget.h>
#include <mavros_msgs/SetMode.h>
#include <mavros_msgs/State.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/Bool.h>
#include <std_msgs/Float64.h>

#include "vehicle_sim/simulated_vehicle.h"
#include "vehicle_sim/test_support.h"

#include "bridge_requests.h"

using namespace vehicle_sim;

namespace
{

// Keeps the last message of a topic, as a node under test would.
template <class M>
class Last
{
 public:
  Last(ros::NodeHandle& nh, const std::string& topic)
  {
    sub_ = nh.subscribe<M>(topic, 100, [this](const typename M::ConstPtr& msg) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = msg;
      ++count_;
    });
  }
  typename M::ConstPtr get() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  bool connected() const { return sub_.getNumPublishers() > 0; }
  size_t count() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;  // guards last_, count_
  typename M::ConstPtr last_;
  size_t count_ = 0;
  ros::Subscriber sub_;
};

using vehicle_sim_test::command;
using vehicle_sim_test::set_mode;

// Publishes a message every 50 ms from a thread of its own, as the goal
// server streams its setpoint, until it is stopped or destroyed.
template <class M>
class SetpointStream
{
 public:
  SetpointStream(ros::NodeHandle& nh, const std::string& topic) : pub_(nh.advertise<M>(topic, 10)) {}
  ~SetpointStream() { stop(); }
  bool connected() const { return pub_.getNumSubscribers() > 0; }
  void start(const M& msg)
  {
    stop();
    running_ = true;
    thread_ = std::thread([this, msg] {
      while (running_ && ros::ok())
      {
        pub_.publish(msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  void stop()
  {
    running_ = false;
    if (thread_.joinable())
      thread_.join();
  }

 private:
  ros::Publisher pub_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// ROS time of the last record (zero when there is none).
template <class T>
ros::Time last_time(const std::vector<Received<T>>& records)
{
  return records.empty() ? ros::Time() : records.back().ros_time;
}

class MavrosVehicle : public ::testing::Test
{
 protected:
  ros::NodeHandle nh;
};

}  // namespace

// Given an armed PX4 vehicle in OFFBOARD, a position setpoint flies it there;
// it reports a position a few millimetres short of the target, and every
// telemetry stream tells the same story.
TEST_F(MavrosVehicle, OffboardPositionSetpointFliesThereAndStopsShort)
{
  Config config;
  config.max_speed_mps = 8.0;
  config.max_vertical_speed_mps = 4.0;
  SimulatedVehicle vehicle(config);
  vehicle.start();
  Last<geometry_msgs::TwistStamped> lpos(nh, "mavros/local_position/local");
  Last<sensor_msgs::Imu> imu(nh, "mavros/imu/data");
  Last<geometry_msgs::TwistStamped> euler(nh, "mavros/imu/data_euler");
  Last<sensor_msgs::NavSatFix> fix(nh, "mavros/global_position/global");
  Last<std_msgs::Float64> rel_alt(nh, "mavros/global_position/rel_alt");
  Last<mavros_msgs::ExtendedState> ext(nh, "mavros/extended_state");
  Last<mavros_msgs::State> state(nh, "mavros/state");
  SetpointStream<geometry_msgs::PoseStamped> setpoint(nh, "mavros/setpoint_position/local");
  ASSERT_TRUE(wait_until([&] { return setpoint.connected() && state.get() && ext.get(); }, 5.0));
  EXPECT_EQ(state.get()->mav_autopilot, 12);
  EXPECT_EQ(ext.get()->landed_state, mavros_msgs::ExtendedState::LANDED_STATE_ON_GROUND);

  auto arm = command(400, 1.0f);
  ASSERT_TRUE(call_service("mavros/cmd/command", arm));
  EXPECT_TRUE(arm.response.success);
  EXPECT_TRUE(vehicle.armed());

  // PX4 takes OFFBOARD only while setpoints stream.
  geometry_msgs::PoseStamped target;
  target.header.frame_id = "world";
  target.pose.position.x = 10.0;
  target.pose.position.y = -5.0;
  target.pose.position.z = -3.0;
  target.pose.orientation = tf::createQuaternionMsgFromYaw(0.5);
  setpoint.start(target);
  ASSERT_TRUE(vehicle.wait_for_position_setpoints(1, 2.0));
  ASSERT_TRUE(set_mode("OFFBOARD"));
  ASSERT_TRUE(vehicle.wait_for_mode("OFFBOARD", 2.0));
  ASSERT_TRUE(vehicle.wait_for_position_near(10.0, -5.0, -3.0, 0.005, 10.0));
  ASSERT_TRUE(wait_until(
      [&] {
        auto m = lpos.get();
        return m && std::fabs(m->twist.linear.x - 10.0) < 0.005 && std::fabs(m->twist.angular.x) < 1e-9;
      },
      2.0));

  auto p = lpos.get()->twist.linear;
  const double miss = std::sqrt(std::pow(p.x - 10.0, 2) + std::pow(p.y + 5.0, 2) + std::pow(p.z + 3.0, 2));
  EXPECT_GT(miss, 0.001);
  EXPECT_LT(miss, 0.004);
  EXPECT_NEAR(tf::getYaw(imu.get()->orientation), 0.5, 1e-6);
  EXPECT_NEAR(euler.get()->twist.linear.z, 0.5, 1e-6);
  EXPECT_NEAR(rel_alt.get()->data, 3.0, 0.005);
  EXPECT_GT(fix.get()->latitude, config.home_latitude_deg);    // north of home
  EXPECT_LT(fix.get()->longitude, config.home_longitude_deg);  // west of home
  EXPECT_NEAR(fix.get()->altitude, config.home_altitude_m + 3.0, 0.005);
  // The next heartbeat tells it too.
  EXPECT_TRUE(wait_until(
      [&] {
        return ext.get()->landed_state == mavros_msgs::ExtendedState::LANDED_STATE_IN_AIR &&
               state.get()->mav_sys_status == 4;
      },
      2.0));
}

// A velocity setpoint is held at its bounded speed, and the local position
// reports that velocity.
TEST_F(MavrosVehicle, OffboardVelocitySetpointIsFlownAtBoundedSpeed)
{
  Config config;
  config.start_z_m = -5.0;  // in the air, armed
  config.max_speed_mps = 2.0;
  SimulatedVehicle vehicle(config);
  vehicle.start();
  Last<geometry_msgs::TwistStamped> lpos(nh, "mavros/local_position/local");
  SetpointStream<geometry_msgs::TwistStamped> setpoint(nh, "mavros/setpoint_velocity/cmd_vel");
  ASSERT_TRUE(wait_until([&] { return setpoint.connected(); }, 5.0));
  ASSERT_TRUE(vehicle.armed());
  vehicle.set_mode("OFFBOARD");

  geometry_msgs::TwistStamped v;
  v.twist.linear.x = 6.0;  // bounded to 2 m/s
  setpoint.start(v);
  ASSERT_TRUE(wait_until(
      [&] {
        auto m = lpos.get();
        return m && m->twist.linear.x > 1.0;
      },
      5.0));
  EXPECT_NEAR(lpos.get()->twist.angular.x, 2.0, 1e-6);
  EXPECT_NEAR(lpos.get()->twist.linear.z, -5.0, 1e-9);
}

// Take-off climbs to the commanded altitude (PX4: above sea level), ending
// in AUTO.LOITER, which holds it; land descends, reports the landing and disarms COM_DISARM_LAND
// (2 s) later.
TEST_F(MavrosVehicle, TakeOffClimbsAndLandDisarmsOnTheGround)
{
  Config config;
  config.max_vertical_speed_mps = 5.0;
  SimulatedVehicle vehicle(config);
  vehicle.start();
  auto takeoff = command(22, 0.0f, 0.0f, float(config.home_altitude_m + 4.0));
  takeoff.request.param5 = NAN;
  takeoff.request.param6 = NAN;
  ASSERT_TRUE(call_service("mavros/cmd/command", takeoff));
  EXPECT_TRUE(takeoff.response.success);
  EXPECT_EQ(vehicle.mode(), "AUTO.TAKEOFF");
  EXPECT_TRUE(vehicle.landed());  // not armed yet: waits on the ground

  auto arm = command(400, 1.0f);
  ASSERT_TRUE(call_service("mavros/cmd/command", arm));
  // AUTO.LOITER once within NAV_MC_ALT_RAD (0.8 m), which climbs on to 4 m.
  ASSERT_TRUE(vehicle.wait_for_mode("AUTO.LOITER", 5.0));
  EXPECT_LE(vehicle.position().down, -3.2 + 1e-6);
  EXPECT_TRUE(vehicle.wait_for_position_near(0.0, 0.0, -4.0, 0.005, 5.0));
  EXPECT_EQ(vehicle.mode(), "AUTO.LOITER");
  EXPECT_FALSE(vehicle.landed());

  auto land = command(21);
  ASSERT_TRUE(call_service("mavros/cmd/command", land));
  EXPECT_EQ(vehicle.mode(), "AUTO.LAND");
  ASSERT_TRUE(vehicle.wait_for_landed(true, 5.0));
  EXPECT_TRUE(vehicle.wait_for_armed(false, 3.0));
  ASSERT_EQ(vehicle.commands().size(), 3u);
  EXPECT_EQ(vehicle.commands(22).size(), 1u);
  EXPECT_TRUE(std::isnan(vehicle.commands(22)[0].msg.param5));
}

// ArduPilot: GUIDED names the API mode, take-off altitude is above home, and
// the system status tells air from ground.
TEST_F(MavrosVehicle, ArduPilotTakesOffInGuidedToRelativeAltitude)
{
  Config config;
  config.flavour = Flavour::Apm;
  config.max_vertical_speed_mps = 5.0;
  SimulatedVehicle vehicle(config);
  vehicle.start();
  Last<mavros_msgs::State> state(nh, "mavros/state");
  EXPECT_FALSE(set_mode("OFFBOARD"));
  ASSERT_TRUE(set_mode("GUIDED"));
  ASSERT_TRUE(vehicle.wait_for_mode("GUIDED", 2.0));
  auto arm = command(400, 1.0f);
  ASSERT_TRUE(call_service("mavros/cmd/command", arm));
  auto takeoff = command(22, 0.0f, 0.0f, 3.0f);
  ASSERT_TRUE(call_service("mavros/cmd/command", takeoff));
  ASSERT_TRUE(vehicle.wait_for_position_near(0.0, 0.0, -3.0, 0.005, 5.0));
  ASSERT_TRUE(wait_until([&] { return state.get() && state.get()->mav_sys_status == 4; }, 2.0));
  EXPECT_EQ(state.get()->mav_autopilot, 3);
  EXPECT_EQ(state.get()->mode, "GUIDED");
}

// PX4's offboard rules: without a setpoint in the last 0.5 s the switch into
// OFFBOARD is answered but not taken; with a stream of any kind (position,
// velocity, raw) it is taken; once the stream stops, the vehicle falls back to
// AUTO.LOITER, not earlier than 1 s after the last setpoint.
TEST_F(MavrosVehicle, Px4TakesOffboardOnlyWhileSetpointsStreamAndLoitersWhenTheyStop)
{
  Config config;
  config.start_z_m = -5.0;           // in the air, armed, in AUTO.LOITER
  config.mode_switch_delay_s = 0.0;  // the switch is decided in the call
  SimulatedVehicle vehicle(config);
  vehicle.start();
  std::mutex mutex;
  ros::Time loiter_stamp;  // stamp of the latest state report in AUTO.LOITER
  ros::Subscriber state =
      nh.subscribe<mavros_msgs::State>("mavros/state", 100, [&](const mavros_msgs::State::ConstPtr& m) {
        std::lock_guard<std::mutex> lock(mutex);
        if (m->mode == "AUTO.LOITER" && loiter_stamp.isZero())
          loiter_stamp = m->header.stamp;
      });
  SetpointStream<geometry_msgs::PoseStamped> position(nh, "mavros/setpoint_position/local");
  SetpointStream<geometry_msgs::TwistStamped> velocity(nh, "mavros/setpoint_velocity/cmd_vel");
  SetpointStream<mavros_msgs::PositionTarget> raw(nh, "mavros/setpoint_raw/local");
  ASSERT_TRUE(wait_until(
      [&] { return position.connected() && velocity.connected() && raw.connected() && state.getNumPublishers() > 0; },
      5.0));
  ASSERT_EQ(vehicle.mode(), "AUTO.LOITER");

  ASSERT_TRUE(set_mode("OFFBOARD"));         // the bridge answers...
  EXPECT_EQ(vehicle.mode(), "AUTO.LOITER");  // ...but PX4 stays

  geometry_msgs::PoseStamped here;
  here.pose.position.z = -5.0;
  here.pose.orientation.w = 1.0;
  mavros_msgs::PositionTarget raw_here;
  raw_here.position.z = -5.0;
  struct Case
  {
    const char* kind;
    std::function<void()> start;
    std::function<void()> stop;
    std::function<ros::Time()> last;
  };
  const Case cases[] = {
      {"position", [&] { position.start(here); }, [&] { position.stop(); },
       [&] { return last_time(vehicle.position_setpoints()); }},
      {"velocity", [&] { velocity.start(geometry_msgs::TwistStamped()); }, [&] { velocity.stop(); },
       [&] { return last_time(vehicle.velocity_setpoints()); }},
      {"raw", [&] { raw.start(raw_here); }, [&] { raw.stop(); }, [&] { return last_time(vehicle.raw_setpoints()); }},
  };
  for (const Case& c : cases)
  {
    vehicle.clear_records();
    c.start();
    ASSERT_TRUE(vehicle.wait_for([&] { return vehicle.snapshot().mode == "AUTO.LOITER" && !c.last().isZero(); }, 5.0))
        << c.kind;
    ASSERT_TRUE(set_mode("OFFBOARD")) << c.kind;
    EXPECT_EQ(vehicle.mode(), "OFFBOARD") << c.kind;
    {
      std::lock_guard<std::mutex> lock(mutex);
      loiter_stamp = ros::Time();
    }
    c.stop();
    ASSERT_TRUE(vehicle.wait_for_mode("AUTO.LOITER", 5.0)) << c.kind;
    ASSERT_TRUE(wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return !loiter_stamp.isZero();
        },
        5.0));
    EXPECT_EQ(vehicle.offboard_losses(), 1u) << c.kind;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GE((loiter_stamp - c.last()).toSec(), 1.0) << c.kind << ": fell back too early";
  }
}

// ArduPilot: the take-off command is accepted only in GUIDED and armed, and
// setpoints are followed only in GUIDED.
TEST_F(MavrosVehicle, ArduPilotTakesOffOnlyGuidedAndArmedAndFollowsSetpointsOnlyInGuided)
{
  Config config;
  config.flavour = Flavour::Apm;
  config.max_vertical_speed_mps = 5.0;
  config.mode_switch_delay_s = 0.0;
  SimulatedVehicle vehicle(config);
  vehicle.start();
  SetpointStream<geometry_msgs::PoseStamped> setpoint(nh, "mavros/setpoint_position/local");
  ASSERT_TRUE(wait_until([&] { return setpoint.connected(); }, 5.0));

  struct Case
  {
    const char* mode;
    bool armed;
    bool accepted;
  };
  const Case cases[] = {
      {"STABILIZE", true, false}, {"LOITER", true, false}, {"GUIDED", false, false}, {"GUIDED", true, true}};
  for (const Case& c : cases)
  {
    ASSERT_TRUE(set_mode(c.mode)) << c.mode;
    vehicle.set_armed(c.armed);
    auto takeoff = command(22, 0.0f, 0.0f, 3.0f);
    ASSERT_TRUE(call_service("mavros/cmd/command", takeoff));
    EXPECT_EQ(takeoff.response.success, c.accepted) << c.mode << (c.armed ? " armed" : " disarmed");
  }
  ASSERT_TRUE(vehicle.wait_for_position_near(0.0, 0.0, -3.0, 0.005, 5.0));
  ASSERT_EQ(vehicle.commands(22).size(), 4u);

  ASSERT_TRUE(set_mode("LOITER"));
  geometry_msgs::PoseStamped target;
  target.pose.position.x = 5.0;
  target.pose.position.z = -3.0;
  target.pose.orientation.w = 1.0;
  setpoint.start(target);
  ASSERT_TRUE(vehicle.wait_for_position_setpoints(3, 5.0));
  EXPECT_FALSE(vehicle.wait_for([&] { return vehicle.position().north > 0.01; }, 0.5)) << "flew out of GUIDED";
  ASSERT_TRUE(set_mode("GUIDED"));
  EXPECT_TRUE(vehicle.wait_for_position_near(5.0, 0.0, -3.0, 0.005, 10.0));
}

// Every fault a test can script: refuse, fail, answer late, not advertised.
TEST_F(MavrosVehicle, ScriptedServiceFaultsBehaveAsScripted)
{
  Config config;
  config.absent_services = {"mavros/param/pull"};
  SimulatedVehicle vehicle(config);
  vehicle.start();

  struct Case
  {
    Answer answer;
    bool call_ok;
    bool success;
  };
  const Case cases[] = {{Answer::Refuse, true, false}, {Answer::Fail, false, false}, {Answer::Accept, true, true}};
  for (const Case& c : cases)
  {
    vehicle.set_service_answer("mavros/cmd/command", c.answer);
    vehicle.set_service_answer("mavros/set_mode", c.answer);
    auto arm = command(400, 1.0f);
    EXPECT_EQ(call_service("mavros/cmd/command", arm), c.call_ok);
    EXPECT_EQ(arm.response.success, c.success);
    EXPECT_EQ(vehicle.armed(), c.success);  // refused or failed: no change
    mavros_msgs::SetMode mode;
    mode.request.custom_mode = "OFFBOARD";
    EXPECT_EQ(call_service("mavros/set_mode", mode), c.call_ok);
    EXPECT_EQ(mode.response.success, c.success);
  }
  // Every request was recorded, whatever the answer.
  EXPECT_EQ(vehicle.commands(400).size(), 3u);
  EXPECT_EQ(vehicle.request_count("mavros/set_mode"), 3u);

  // Not advertised at start: the call fails at once and nothing is recorded;
  // advertised again, it answers.
  mavros_msgs::ParamPull pull;
  EXPECT_FALSE(ros::service::exists("mavros/param/pull", false));
  EXPECT_FALSE(call_service("mavros/param/pull", pull));
  EXPECT_EQ(vehicle.request_count("mavros/param/pull"), 0u);
  vehicle.advertise_service("mavros/param/pull");
  EXPECT_TRUE(call_service("mavros/param/pull", pull, 2.0));
  EXPECT_TRUE(pull.response.success);
  vehicle.unadvertise_service("mavros/cmd/command");
  auto disarm = command(400, 0.0f);
  EXPECT_FALSE(call_service("mavros/cmd/command", disarm));

  // Transient: the next two calls fail, the third answers as scripted.
  vehicle.fail_next_calls("mavros/param/pull", 2);
  EXPECT_FALSE(call_service("mavros/param/pull", pull));
  EXPECT_FALSE(call_service("mavros/param/pull", pull));
  EXPECT_TRUE(call_service("mavros/param/pull", pull));
  EXPECT_TRUE(pull.response.success);

  // Late: the request is recorded on arrival, the answer comes after the delay.
  vehicle.set_service_delay("mavros/set_mode", 0.6);
  std::atomic<bool> answered{false};
  const ros::WallTime asked = ros::WallTime::now();
  std::thread caller([&] {
    mavros_msgs::SetMode m;
    m.request.custom_mode = "POSCTL";
    call_service("mavros/set_mode", m);
    answered = true;
  });
  EXPECT_TRUE(vehicle.wait_for_requests("mavros/set_mode", 4, 2.0));
  EXPECT_FALSE(answered);
  caller.join();
  EXPECT_GE((ros::WallTime::now() - asked).toSec(), 0.55);
}

// A parameter pull leaves every autopilot parameter in the parameter server
// as an array whose first element is the value as a double; a push reads the
// cache back into the autopilot. get / set work on the live table.
TEST_F(MavrosVehicle, ParamPullWritesTheCacheAndPushReadsItBack)
{
  SimulatedVehicle vehicle;
  vehicle.start();
  EXPECT_EQ(vehicle.param_cache_ns(), "/zarl/parameters/autopilot");

  mavros_msgs::ParamPull pull;
  pull.request.force_pull = true;
  ASSERT_TRUE(call_service("mavros/param/pull", pull));
  EXPECT_TRUE(pull.response.success);
  EXPECT_EQ(pull.response.param_received, vehicle.params().size());

  struct Case
  {
    const char* id;
    double value;
  };
  for (const Case& c : {Case{"MIS_TAKEOFF_ALT", 2.5}, Case{"COM_AUTOS_PAR", 1.0}, Case{"RC3_TRIM", 1500.0}})
  {
    XmlRpc::XmlRpcValue entry;
    ASSERT_TRUE(ros::param::get(std::string("/zarl/parameters/autopilot/") + c.id, entry)) << c.id;
    ASSERT_EQ(entry.getType(), XmlRpc::XmlRpcValue::TypeArray) << c.id;
    ASSERT_EQ(entry[0].getType(), XmlRpc::XmlRpcValue::TypeDouble) << c.id;
    EXPECT_DOUBLE_EQ(static_cast<double>(entry[0]), c.value) << c.id;
  }

  XmlRpc::XmlRpcValue changed;
  changed.setSize(1);
  changed[0] = 4.0;
  ros::param::set("/zarl/parameters/autopilot/MIS_TAKEOFF_ALT", changed);
  mavros_msgs::ParamPush push;
  ASSERT_TRUE(call_service("mavros/param/push", push));
  EXPECT_TRUE(push.response.success);
  double value = 0;
  ASSERT_TRUE(vehicle.get_param("MIS_TAKEOFF_ALT", value));
  EXPECT_DOUBLE_EQ(value, 4.0);

  mavros_msgs::ParamSet set;
  set.request.param_id = "COM_AUTOS_PAR";
  set.request.value.real = 0.0;
  ASSERT_TRUE(call_service("mavros/param/set", set));
  EXPECT_TRUE(set.response.success);
  mavros_msgs::ParamGet get;
  get.request.param_id = "COM_AUTOS_PAR";
  ASSERT_TRUE(call_service("mavros/param/get", get));
  EXPECT_TRUE(get.response.success);
  EXPECT_DOUBLE_EQ(get.response.value.real, 0.0);
  // An accepted set reaches the bridge's cache too, without a pull.
  XmlRpc::XmlRpcValue cached;
  ASSERT_TRUE(ros::param::get("/zarl/parameters/autopilot/COM_AUTOS_PAR", cached));
  EXPECT_DOUBLE_EQ(static_cast<double>(cached[0]), 0.0);
  get.request.param_id = "NO_SUCH_PARAM";
  ASSERT_TRUE(call_service("mavros/param/get", get));
  EXPECT_FALSE(get.response.success);
  set.request.param_id = "NO_SUCH_PARAM";
  ASSERT_TRUE(call_service("mavros/param/set", set));
  EXPECT_FALSE(set.response.success);
}

// What PX4 and ArduPilot refuse: a disarm in the air without the force
// value, and a sensor calibration while armed.
TEST_F(MavrosVehicle, RefusesDisarmInTheAirAndCalibrationWhileArmed)
{
  for (Flavour flavour : {Flavour::Px4, Flavour::Apm})
  {
    SCOPED_TRACE(flavour == Flavour::Px4 ? "PX4" : "ArduPilot");
    Config config;
    config.flavour = flavour;
    config.start_z_m = -3.0;  // in the air, armed
    SimulatedVehicle vehicle(config);
    vehicle.start();

    auto disarm = command(400, 0.0f);
    ASSERT_TRUE(call_service("mavros/cmd/command", disarm));
    EXPECT_FALSE(disarm.response.success);
    EXPECT_TRUE(vehicle.armed());
    auto calibrate = command(241, 0.0f);
    calibrate.request.param5 = 1.0f;
    ASSERT_TRUE(call_service("mavros/cmd/command", calibrate));
    EXPECT_FALSE(calibrate.response.success);

    auto forced = command(400, 0.0f);
    forced.request.param2 = 21196.0f;
    ASSERT_TRUE(call_service("mavros/cmd/command", forced));
    EXPECT_TRUE(forced.response.success);
    EXPECT_FALSE(vehicle.armed());
  }

  // On the ground both are carried out.
  SimulatedVehicle vehicle;
  vehicle.start();
  auto calibrate = command(241, 0.0f);
  ASSERT_TRUE(call_service("mavros/cmd/command", calibrate));
  EXPECT_TRUE(calibrate.response.success);
  vehicle.set_armed(true);
  auto disarm = command(400, 0.0f);
  ASSERT_TRUE(call_service("mavros/cmd/command", disarm));
  EXPECT_TRUE(disarm.response.success);
  EXPECT_FALSE(vehicle.armed());
}

// boot_complete is latched and can be sent again; a stopped stream goes
// silent until it is started again; home goes out on request and on 179.
TEST_F(MavrosVehicle, StreamsStopRestartAndOnDemandTopicsArrive)
{
  SimulatedVehicle vehicle;
  vehicle.start();
  Last<std_msgs::Bool> boot(nh, "mavros/param/boot_complete");
  Last<geometry_msgs::TwistStamped> lpos(nh, "mavros/local_position/local");
  Last<mavros_msgs::HomePosition> home(nh, "mavros/home_position");
  ASSERT_TRUE(wait_until([&] { return boot.get() && boot.get()->data && lpos.count() > 0; }, 5.0));
  vehicle.send_boot_complete(false);
  ASSERT_TRUE(wait_until([&] { return !boot.get()->data; }, 2.0));

  vehicle.stop_stream(Stream::LocalPosition);
  wait_until([] { return false; }, 0.1);  // let messages in flight arrive
  const size_t before = lpos.count();
  EXPECT_FALSE(wait_until([&] { return lpos.count() > before; }, 0.4));
  vehicle.start_stream(Stream::LocalPosition);
  EXPECT_TRUE(wait_until([&] { return lpos.count() > before; }, 2.0));

  ASSERT_TRUE(wait_until([&] { return home.get() == nullptr; }, 0.01));
  auto set_home = command(179, 0.0f);
  set_home.request.param5 = 47.4f;
  set_home.request.param6 = 8.5f;
  set_home.request.param7 = 500.0f;
  ASSERT_TRUE(call_service("mavros/cmd/command", set_home));
  ASSERT_TRUE(wait_until([&] { return home.get() != nullptr; }, 2.0));
  EXPECT_NEAR(home.get()->latitude, 47.4, 1e-5);
  EXPECT_NEAR(home.get()->position.x, (47.4 - 47.397742) * 111194.9, 1.0);
}

// A stream stopped in the configuration never goes out, not even with the
// first heartbeats, until it is started.
TEST_F(MavrosVehicle, StreamStoppedInTheConfigurationIsSilentUntilStarted)
{
  Config config;
  config.stopped_streams = {Stream::ExtendedState};
  SimulatedVehicle vehicle(config);
  Last<mavros_msgs::State> state(nh, "mavros/state");
  Last<mavros_msgs::ExtendedState> landed(nh, "mavros/extended_state");
  vehicle.start();
  ASSERT_TRUE(wait_until([&] { return state.connected() && landed.connected(); }, 5.0));
  const size_t states = state.count();
  ASSERT_TRUE(wait_until([&] { return state.count() > states; }, 3.0)) << "no heartbeat";
  EXPECT_EQ(0u, landed.count());
  vehicle.start_stream(Stream::ExtendedState);
  EXPECT_TRUE(wait_until([&] { return landed.count() > 0; }, 3.0));
}

// Mission, geofence, file and application services keep what they are given
// and answer it back; the call log keeps the order of all calls.
TEST_F(MavrosVehicle, MissionFenceFilesAndAppsKeepWhatTheyAreGiven)
{
  SimulatedVehicle vehicle;
  vehicle.start();

  // Mission: push, pull, set current, clear.
  mavros_msgs::WaypointPush push;
  for (int i = 0; i < 3; ++i)
  {
    mavros_msgs::Waypoint wp;
    wp.frame = 3;
    wp.command = i == 0 ? 22 : 16;
    wp.x_lat = 47.39 + i * 0.001;
    wp.y_long = 8.54;
    wp.z_alt = 10.0;
    push.request.waypoints.push_back(wp);
  }
  ASSERT_TRUE(call_service("mavros/mission/push", push));
  EXPECT_TRUE(push.response.success);
  EXPECT_EQ(push.response.wp_transfered, 3u);
  mavros_msgs::WaypointSetCurrent current;
  current.request.wp_seq = 2;
  ASSERT_TRUE(call_service("mavros/mission/set_current", current));
  EXPECT_TRUE(current.response.success);
  current.request.wp_seq = 3;
  ASSERT_TRUE(call_service("mavros/mission/set_current", current));
  EXPECT_FALSE(current.response.success);  // no such item
  mavros_msgs::WaypointPull pull;
  ASSERT_TRUE(call_service("mavros/mission/pull", pull));
  EXPECT_TRUE(pull.response.success);
  ASSERT_EQ(pull.response.wp_received, 3u);
  ASSERT_EQ(pull.response.waypoints.size(), 3u);
  EXPECT_EQ(pull.response.waypoints[0].command, 22);
  EXPECT_DOUBLE_EQ(pull.response.waypoints[1].x_lat, 47.391);
  EXPECT_TRUE(pull.response.waypoints[2].is_current);
  mavros_msgs::WaypointClear clear;
  ASSERT_TRUE(call_service("mavros/mission/clear", clear));
  EXPECT_TRUE(clear.response.success);
  EXPECT_TRUE(vehicle.mission().empty());

  // Geofence: arrays of different lengths are refused; pull answers the fence.
  mavros_msgs::GeofencePush fence;
  fence.request.lat = {47.0, 47.1, 47.2};
  fence.request.lng = {8.0, 8.1};
  ASSERT_TRUE(call_service("mavros/geofence/push", fence));
  EXPECT_FALSE(fence.response.success);
  fence.request.lng.push_back(8.2);
  ASSERT_TRUE(call_service("mavros/geofence/push", fence));
  EXPECT_TRUE(fence.response.success);
  EXPECT_EQ(fence.response.count, 3);
  mavros_msgs::GeofencePull fence_pull;
  ASSERT_TRUE(call_service("mavros/geofence/pull", fence_pull));
  EXPECT_EQ(fence_pull.response.count, 3);
  EXPECT_EQ(fence_pull.response.lng, fence.request.lng);

  // Files: an existing file is emptied and rewritten the way the geofence file is.
  const std::string path = "/fs/microsd/etc/geofence.txt";
  vehicle.set_file(path, "old fence text");
  mavros_msgs::FileOpen open;
  open.request.file_path = path;
  open.request.mode = mavros_msgs::FileOpen::Request::MODE_WRITE;
  ASSERT_TRUE(call_service("mavros/ftp/open", open));
  EXPECT_TRUE(open.response.success);
  EXPECT_EQ(open.response.size, 14u);
  mavros_msgs::FileClose close;
  close.request.file_path = path;
  ASSERT_TRUE(call_service("mavros/ftp/close", close));
  EXPECT_TRUE(close.response.success);
  mavros_msgs::FileWrite write;
  write.request.file_path = path;
  const std::string text = "0.00000000000 100.00000000000\n";
  write.request.data.assign(text.begin(), text.end());
  ASSERT_TRUE(call_service("mavros/ftp/write", write));
  EXPECT_FALSE(write.response.success);  // not open
  EXPECT_EQ(write.response.r_errno, 9);
  mavros_msgs::FileTruncate truncate;
  truncate.request.file_path = path;
  truncate.request.length = 0;
  ASSERT_TRUE(call_service("mavros/ftp/truncate", truncate));
  EXPECT_TRUE(truncate.response.success);
  ASSERT_TRUE(call_service("mavros/ftp/open", open));
  EXPECT_EQ(open.response.size, 0u);
  ASSERT_TRUE(call_service("mavros/ftp/write", write));
  EXPECT_TRUE(write.response.success);
  ASSERT_TRUE(call_service("mavros/ftp/close", close));
  std::string content;
  ASSERT_TRUE(vehicle.file(path, content));
  EXPECT_EQ(content, text);
  EXPECT_FALSE(vehicle.file_open(path));
  mavros_msgs::FileOpen read;
  read.request.file_path = "/no/such/file";
  read.request.mode = mavros_msgs::FileOpen::Request::MODE_READ;
  ASSERT_TRUE(call_service("mavros/ftp/open", read));
  EXPECT_FALSE(read.response.success);
  EXPECT_EQ(read.response.r_errno, 2);

  // Applications and command_int are recorded and accepted.
  mavros_msgs::AutopilotAppControl app;
  app.request.app_name = "actuator_testing";
  app.request.arguments = "start -c1234 -p 1900.000000";
  ASSERT_TRUE(call_service("mavros/autopilot_app_control", app));
  EXPECT_TRUE(app.response.success);
  mavros_msgs::CommandInt reposition;
  reposition.request.command = 192;
  reposition.request.x = 473980000;
  reposition.request.y = 85456000;
  reposition.request.z = 500.0f;
  ASSERT_TRUE(call_service("mavros/cmd/command_int", reposition));
  EXPECT_TRUE(reposition.response.success);
  ASSERT_EQ(vehicle.command_ints().size(), 1u);
  EXPECT_EQ(vehicle.command_ints()[0].msg.x, 473980000);

  const auto calls = vehicle.service_calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].service, "mavros/mission/push");
  EXPECT_EQ(calls[calls.size() - 2].service, "mavros/autopilot_app_control");
  EXPECT_EQ(calls[calls.size() - 2].detail, "actuator_testing start -c1234 -p 1900.000000");
  EXPECT_EQ(calls.back().detail, "192");
  EXPECT_EQ(vehicle.ftp_write_requests().size(), 2u);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "vehicle_sim_mavros_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  spinner.stop();
  ros::shutdown();
  return result;
}
