// The bridge's and the autopilots' timing rules of the simulated vehicle, each
// pinned from both sides on a held simulated clock (the .test file sets
// /use_sim_time): just inside a window the rule has not acted yet, just
// outside it has, so that a vehicle made more lenient (or stricter) fails here.
#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <geometry_msgs/PoseStamped.h>
#include <mavros_msgs/CommandInt.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/HomePosition.h>
#include <mavros_msgs/PositionTarget.h>
#include <mavros_msgs/State.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/Float64.h>

#include "vehicle_sim/simulated_clock.h"
#include "vehicle_sim/simulated_vehicle.h"
#include "vehicle_sim/test_support.h"

#include "bridge_requests.h"

using namespace vehicle_sim;

namespace
{
SimulatedClock* g_clock = nullptr;  // started in main, before any node handle

const double kHeartbeat_s = 1.0;
const double kAck_s = 0.05;
const double kModeSwitch_s = 0.1;  // Config's default
// How long (wall time) a test looks for something that must not come.
const double kQuiet_s = 0.15;
const double kWait_s = 10.0;  // wall-time bound of the waits that must succeed

using vehicle_sim_test::command;
using vehicle_sim_test::set_mode;

template <class T>
bool ready(const std::shared_future<T>& pending, double wait_s)
{
  return pending.wait_for(std::chrono::duration<double>(wait_s)) == std::future_status::ready;
}

std::string flavour_name(Flavour flavour)
{
  return flavour == Flavour::Px4 ? "PX4" : "ArduPilot";
}

// A vehicle on a held clock. at(s) moves the clock to s seconds after the
// vehicle started and waits until the vehicle has done everything due by then.
class Rules : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    g_clock->pause();
    // The process's ROS time stands where the clock stands.
    ASSERT_TRUE(wait_until([] { return ros::Time::now() == g_clock->now(); }, kWait_s));
  }

  void start(const Config& config)
  {
    vehicle_ = std::make_unique<SimulatedVehicle>(config);
    start_time_ = ros::Time::now();
    vehicle_->start();
  }

  ros::Time time_at(double s) const { return start_time_ + ros::Duration(s); }

  ::testing::AssertionResult at(double s)
  {
    const ros::Time target = time_at(s);
    g_clock->advance_to(target);
    if (!vehicle_->wait_for_time(target, kWait_s))
      return ::testing::AssertionFailure() << "the vehicle did not catch up with t = " << s << " s";
    return ::testing::AssertionSuccess();
  }

  // Stops the vehicle first: service calls still waiting on the held clock
  // then fail, and their threads end.
  void TearDown() override
  {
    vehicle_.reset();
    calls_.clear();
  }

  SimulatedVehicle& vehicle() { return *vehicle_; }

  // A service call made from a thread of its own: with the clock held, an
  // answer that waits on ROS time can only come once the test moves it. The
  // fixture keeps the thread until the vehicle has stopped.
  template <class Srv>
  std::shared_future<Srv> call_async(const std::string& name, const Srv& srv)
  {
    std::shared_future<Srv> pending = std::async(std::launch::async, [name, srv] {
                                        Srv copy = srv;
                                        if (!call_service(name, copy))
                                          ADD_FAILURE() << name << ": the call failed";
                                        return copy;
                                      }).share();
    calls_.push_back(std::make_shared<std::shared_future<Srv>>(pending));
    return pending;
  }

  // Publishes one position setpoint and waits until the vehicle has it.
  void send_setpoint(ros::Publisher& publisher, double north_m, double east_m, double down_m)
  {
    geometry_msgs::PoseStamped setpoint;
    setpoint.pose.position.x = north_m;
    setpoint.pose.position.y = east_m;
    setpoint.pose.position.z = down_m;
    setpoint.pose.orientation.w = 1.0;
    const size_t before = vehicle_->position_setpoints().size();
    ASSERT_TRUE(wait_until([&] { return publisher.getNumSubscribers() > 0; }, kWait_s));
    publisher.publish(setpoint);
    ASSERT_TRUE(vehicle_->wait_for_position_setpoints(before + 1, kWait_s));
  }

  ros::NodeHandle nh_;
  std::unique_ptr<SimulatedVehicle> vehicle_;
  ros::Time start_time_;
  std::vector<std::shared_ptr<void>> calls_;  // the pending calls' futures
};

Config in_the_air(Flavour flavour)
{
  Config config;
  config.flavour = flavour;
  config.start_z_m = -5.0;  // armed, in the hold mode
  return config;
}

}  // namespace

// ---------------------------------------------------------------------------
// The heartbeat: "mavros/state" and "mavros/extended_state" go out once a
// second and carry whatever changed since the last one; nothing in between.
TEST_F(Rules, StateAndExtendedStateGoOutOnlyWithTheHeartbeat)
{
  for (const Flavour flavour : {Flavour::Px4, Flavour::Apm})
  {
    SCOPED_TRACE(flavour_name(flavour));
    Config config;
    config.flavour = flavour;
    start(config);  // on the ground, disarmed; the first heartbeat goes out at start
    TopicLog<mavros_msgs::State> state("mavros/state", own_thread);
    TopicLog<mavros_msgs::ExtendedState> extended("mavros/extended_state", own_thread);
    ASSERT_TRUE(wait_until([&] { return state.connected() && extended.connected(); }, kWait_s));

    ASSERT_TRUE(at(0.2));
    vehicle().set_armed(true);
    vehicle().set_landed(false);  // lifted into the air
    const size_t states = state.size(), extendeds = extended.size();
    ASSERT_TRUE(at(kHeartbeat_s - 0.01));
    EXPECT_FALSE(state.wait_for_count(states + 1, kQuiet_s)) << "a state report between heartbeats";
    EXPECT_FALSE(extended.wait_for_count(extendeds + 1, kQuiet_s)) << "an extended state between heartbeats";

    ASSERT_TRUE(at(kHeartbeat_s));
    ASSERT_TRUE(state.wait_for_count(states + 1, kWait_s)) << "no state report at the heartbeat";
    ASSERT_TRUE(extended.wait_for_count(extendeds + 1, kWait_s)) << "no extended state at the heartbeat";
    const mavros_msgs::State report = state.messages().back();
    EXPECT_TRUE(report.armed);
    EXPECT_EQ(report.header.stamp, time_at(kHeartbeat_s));
    EXPECT_EQ(extended.messages().back().landed_state, mavros_msgs::ExtendedState::LANDED_STATE_IN_AIR);

    // One report per heartbeat, whether anything changed or not.
    ASSERT_TRUE(at(2.0 * kHeartbeat_s - 0.01));
    EXPECT_EQ(state.size(), states + 1);
    ASSERT_TRUE(at(2.0 * kHeartbeat_s));
    EXPECT_TRUE(state.wait_for_count(states + 2, kWait_s));
    vehicle_.reset();
  }
}

// ---------------------------------------------------------------------------
// A command takes effect on arrival; its answer comes with the autopilot's
// acknowledgement, 50 ms later.
TEST_F(Rules, CommandsAreAnsweredWhenTheAcknowledgementIsIn)
{
  start(Config());  // PX4 on the ground, disarmed
  ASSERT_TRUE(at(0.3));
  auto arm = call_async("mavros/cmd/command", command(400, 1.0f));
  ASSERT_TRUE(vehicle().wait_for_armed(true, kWait_s)) << "not carried out on arrival";
  ASSERT_TRUE(at(0.3 + kAck_s - 0.001));
  EXPECT_FALSE(ready(arm, kQuiet_s)) << "answered before the acknowledgement";
  ASSERT_TRUE(at(0.3 + kAck_s));
  ASSERT_TRUE(ready(arm, kWait_s)) << "no answer after the acknowledgement";
  EXPECT_TRUE(arm.get().response.success);

  mavros_msgs::CommandInt reposition;
  reposition.request.command = 192;
  reposition.request.param2 = 1.0f;  // and switch to the hold mode
  reposition.request.x = 473977420;
  reposition.request.y = 85455940;
  reposition.request.z = 490.0f;
  auto moved = call_async("mavros/cmd/command_int", reposition);
  ASSERT_TRUE(vehicle().wait_for_mode("AUTO.LOITER", kWait_s)) << "not carried out on arrival";
  ASSERT_TRUE(at(0.3 + 2.0 * kAck_s - 0.001));
  EXPECT_FALSE(ready(moved, kQuiet_s)) << "answered before the acknowledgement";
  ASSERT_TRUE(at(0.3 + 2.0 * kAck_s));
  ASSERT_TRUE(ready(moved, kWait_s)) << "no answer after the acknowledgement";
  EXPECT_TRUE(moved.get().response.success);
}

// ---------------------------------------------------------------------------
// A mode request is answered at once and takes effect after the switch delay;
// a command sent right after it waits for that switch (it is not reordered),
// and a mode request sent after a command comes after the command.
TEST_F(Rules, ModeRequestsAndCommandsTakeEffectInTheOrderTheyArrived)
{
  struct Case
  {
    const char* name;
    Flavour flavour;
    const char* before_mode;  // the mode until the switch
    const char* requested;    // asked by set_mode, then the take-off command
    const char* after_both;   // what the two leave behind
  };
  const Case cases[] = {
      // PX4 takes the take-off command in any mode and goes to AUTO.TAKEOFF:
      // reordered, the switch would come last and leave POSCTL.
      {"PX4: POSCTL, then take-off", Flavour::Px4, "MANUAL", "POSCTL", "AUTO.TAKEOFF"},
      // ArduPilot takes off only in GUIDED: reordered, the take-off would be
      // refused in STABILIZE.
      {"ArduPilot: GUIDED, then take-off", Flavour::Apm, "STABILIZE", "GUIDED", "GUIDED"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config config;
    config.flavour = c.flavour;
    start(config);
    vehicle().set_armed(true);  // the pilot armed it
    ASSERT_TRUE(at(0.2));

    ASSERT_TRUE(set_mode(c.requested)) << "the bridge answers at once";
    auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, float(config.home_altitude_m + 3.0)));
    ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
    ASSERT_TRUE(at(0.2 + kModeSwitch_s - 0.001));
    EXPECT_EQ(vehicle().mode(), c.before_mode) << "switched before its delay";
    EXPECT_TRUE(vehicle().mode_changes().empty());
    EXPECT_TRUE(vehicle().landed()) << "the take-off overtook the mode request";

    ASSERT_TRUE(at(0.2 + kModeSwitch_s));
    EXPECT_EQ(vehicle().mode(), c.after_both);
    ASSERT_FALSE(vehicle().mode_changes().empty());
    EXPECT_EQ(vehicle().mode_changes().front().msg, c.requested);
    EXPECT_FALSE(ready(takeoff, kQuiet_s)) << "answered before the acknowledgement";
    ASSERT_TRUE(at(0.2 + kModeSwitch_s + kAck_s));
    ASSERT_TRUE(ready(takeoff, kWait_s));
    EXPECT_TRUE(takeoff.get().response.success);
    ASSERT_TRUE(at(1.0));
    EXPECT_FALSE(vehicle().landed()) << "no climb";
    vehicle_.reset();
  }

  // The other way round: a command, then a mode request sent before its
  // answer. The command is carried out first, the switch after its delay.
  start(in_the_air(Flavour::Px4));
  ASSERT_TRUE(at(0.2));
  auto land = call_async("mavros/cmd/command", command(21));
  ASSERT_TRUE(vehicle().wait_for_mode("AUTO.LAND", kWait_s));
  ASSERT_TRUE(set_mode("AUTO.LOITER"));
  ASSERT_TRUE(at(0.2 + kModeSwitch_s - 0.001));
  EXPECT_EQ(vehicle().mode(), "AUTO.LAND");
  ASSERT_TRUE(at(0.2 + kModeSwitch_s));
  EXPECT_EQ(vehicle().mode(), "AUTO.LOITER");
  ASSERT_TRUE(ready(land, kWait_s));
  EXPECT_TRUE(land.get().response.success);

  EXPECT_FALSE(set_mode("SPORT")) << "a mode PX4 does not have";
  ASSERT_TRUE(at(1.0));
  EXPECT_EQ(vehicle().mode(), "AUTO.LOITER");
}

// ---------------------------------------------------------------------------
// Self-disarm: left armed on the ground, PX4 disarms after COM_DISARM_PRFLT
// (no climb since arming) or COM_DISARM_LAND (after a flight), ArduPilot after
// DISARM_DELAY; a climb in time keeps it armed, and 0 or less turns it off.
TEST_F(Rules, AutopilotsDisarmThemselvesWhenLeftArmedOnTheGround)
{
  const double kNever = -1.0;
  struct Case
  {
    const char* name;
    Flavour flavour;
    bool after_flight;  // set down from the air; else armed on the ground
    const char* param;  // set to `value` first, unless empty
    double value;
    double climb_at_s;  // a take-off at this time after arming, unless < 0
    double disarm_after_s;
  };
  const Case cases[] = {
      {"PX4 armed on the ground", Flavour::Px4, false, "", 0.0, -1.0, 10.0},
      {"PX4 with COM_DISARM_PRFLT 4", Flavour::Px4, false, "COM_DISARM_PRFLT", 4.0, -1.0, 4.0},
      {"PX4 with COM_DISARM_PRFLT off", Flavour::Px4, false, "COM_DISARM_PRFLT", -1.0, -1.0, kNever},
      {"PX4 taking off in time", Flavour::Px4, false, "", 0.0, 9.5, kNever},
      {"PX4 set down after a flight", Flavour::Px4, true, "", 0.0, -1.0, 2.0},
      {"PX4 with COM_DISARM_LAND 5", Flavour::Px4, true, "COM_DISARM_LAND", 5.0, -1.0, 5.0},
      {"ArduPilot armed on the ground", Flavour::Apm, false, "", 0.0, -1.0, 10.0},
      {"ArduPilot set down after a flight", Flavour::Apm, true, "", 0.0, -1.0, 10.0},
      {"ArduPilot with DISARM_DELAY 3", Flavour::Apm, false, "DISARM_DELAY", 3.0, -1.0, 3.0},
      {"ArduPilot with DISARM_DELAY 0", Flavour::Apm, false, "DISARM_DELAY", 0.0, -1.0, kNever},
      {"ArduPilot taking off in time", Flavour::Apm, false, "", 0.0, 9.5, kNever},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config config = c.after_flight ? in_the_air(c.flavour) : Config();
    config.flavour = c.flavour;
    start(config);
    if (*c.param)
      vehicle().set_param(c.param, c.value);
    if (c.flavour == Flavour::Apm)
      vehicle().set_mode("GUIDED");  // where ArduPilot takes off
    const double t0 = 0.5;
    ASSERT_TRUE(at(t0));
    if (c.after_flight)
      vehicle().set_landed(true);
    else
      vehicle().set_armed(true);
    ASSERT_TRUE(vehicle().armed());

    if (c.climb_at_s >= 0.0)
    {
      ASSERT_TRUE(at(t0 + c.climb_at_s));
      auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, float(config.home_altitude_m + 3.0)));
      ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
      ASSERT_TRUE(at(t0 + c.climb_at_s + kAck_s));
      ASSERT_TRUE(ready(takeoff, kWait_s));
      EXPECT_TRUE(takeoff.get().response.success);
    }
    if (c.disarm_after_s == kNever)
    {
      ASSERT_TRUE(at(t0 + 30.0));
      EXPECT_TRUE(vehicle().armed());
      EXPECT_EQ(vehicle().self_disarms(), 0u);
    }
    else
    {
      ASSERT_TRUE(at(t0 + c.disarm_after_s - 0.05));
      EXPECT_TRUE(vehicle().armed()) << "disarmed too early";
      ASSERT_TRUE(at(t0 + c.disarm_after_s + 0.05));
      EXPECT_TRUE(vehicle().wait_for_armed(false, kWait_s)) << "still armed";
      EXPECT_EQ(vehicle().self_disarms(), 1u);
    }
    vehicle_.reset();
  }
}

// A landing ends on the ground: PX4 still armed until COM_DISARM_LAND has
// passed after the touch-down, ArduPilot's LAND and RTL disarmed at once.
TEST_F(Rules, LandingAndReturnEndLandedThenDisarmed)
{
  struct Case
  {
    Flavour flavour;
    uint16_t command;
    const char* mode;
    double disarm_after_s;
  };
  const Case cases[] = {{Flavour::Px4, 21, "AUTO.LAND", 2.0},
                        {Flavour::Px4, 20, "AUTO.RTL", 2.0},
                        {Flavour::Apm, 21, "LAND", 0.0},
                        {Flavour::Apm, 20, "RTL", 0.0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(flavour_name(c.flavour) + " " + c.mode);
    Config config = in_the_air(c.flavour);
    config.start_z_m = -0.5;  // a quarter of a second above the ground
    start(config);
    ASSERT_TRUE(at(0.2));
    auto landing = call_async("mavros/cmd/command", command(c.command));
    ASSERT_TRUE(vehicle().wait_for_commands(c.command, 1, kWait_s));
    ASSERT_TRUE(at(0.2 + kAck_s));
    ASSERT_TRUE(ready(landing, kWait_s));
    EXPECT_EQ(vehicle().mode(), c.mode);

    // Steps of one telemetry period: the touch-down lies in the last one.
    double touchdown = 0.2 + kAck_s;
    while (!vehicle().landed() && touchdown < 3.0)
    {
      touchdown += 0.05;
      ASSERT_TRUE(at(touchdown));
    }
    ASSERT_TRUE(vehicle().landed());
    if (c.disarm_after_s == 0.0)
    {
      EXPECT_FALSE(vehicle().armed()) << "still armed on the ground";
    }
    else
    {
      EXPECT_TRUE(vehicle().armed()) << "disarmed at touch-down";
      ASSERT_TRUE(at(touchdown + c.disarm_after_s - 0.1));
      EXPECT_TRUE(vehicle().armed()) << "disarmed too early";
      EXPECT_EQ(vehicle().mode(), c.mode);
      ASSERT_TRUE(at(touchdown + c.disarm_after_s + 0.05));
      EXPECT_TRUE(vehicle().wait_for_armed(false, kWait_s)) << "still armed";
    }
    vehicle_.reset();
  }
}

// ---------------------------------------------------------------------------
// PX4 switches into OFFBOARD only with a setpoint at most 0.5 s old when the
// switch is due (a mode request's delay included); before that a setpoint is
// not flown.
TEST_F(Rules, Px4TakesOffboardOnlyWithASetpointAtMostHalfASecondOld)
{
  struct Case
  {
    double request_at_s;  // after the setpoint; the switch is due 0.1 s later
    bool taken;
  };
  for (const Case& c : {Case{0.35, true}, Case{0.45, false}})
  {
    SCOPED_TRACE(c.request_at_s);
    start(in_the_air(Flavour::Px4));  // in AUTO.LOITER
    ros::Publisher setpoints = nh_.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 10);
    ASSERT_TRUE(at(0.2));
    send_setpoint(setpoints, 3.0, 0.0, -5.0);
    ASSERT_TRUE(at(0.2 + c.request_at_s));
    EXPECT_EQ(vehicle().position().north, 0.0) << "flew a setpoint in AUTO.LOITER";
    ASSERT_TRUE(set_mode("OFFBOARD"));
    ASSERT_TRUE(at(0.2 + c.request_at_s + kModeSwitch_s));
    EXPECT_EQ(vehicle().mode(), c.taken ? "OFFBOARD" : "AUTO.LOITER");
    ASSERT_TRUE(at(0.2 + c.request_at_s + kModeSwitch_s + 0.5));
    if (c.taken)
      EXPECT_GT(vehicle().position().north, 0.5) << "did not fly the setpoint in OFFBOARD";
    else
      EXPECT_EQ(vehicle().position().north, 0.0);
    vehicle_.reset();
  }
}

// In OFFBOARD, 1 s without a setpoint sends PX4 to AUTO.LOITER, counted from
// the later of the last setpoint and the switch.
TEST_F(Rules, Px4LeavesOffboardOneSecondAfterTheLastSetpoint)
{
  struct Case
  {
    const char* name;
    double switch_at_s;         // the setpoint came at 0
    double last_setpoint_at_s;  // another one in OFFBOARD, unless < 0
    double loss_at_s;
  };
  const Case cases[] = {{"counted from the switch", 0.4, -1.0, 1.4}, {"counted from the last setpoint", 0.1, 0.7, 1.7}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config config = in_the_air(Flavour::Px4);
    config.mode_switch_delay_s = 0.0;  // the switch is due on request
    start(config);
    ros::Publisher setpoints = nh_.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 10);
    const double t0 = 0.2;
    ASSERT_TRUE(at(t0));
    send_setpoint(setpoints, 0.0, 0.0, -5.0);
    ASSERT_TRUE(at(t0 + c.switch_at_s));
    ASSERT_TRUE(set_mode("OFFBOARD"));
    ASSERT_EQ(vehicle().mode(), "OFFBOARD");
    if (c.last_setpoint_at_s >= 0.0)
    {
      ASSERT_TRUE(at(t0 + c.last_setpoint_at_s));
      send_setpoint(setpoints, 0.0, 0.0, -5.0);
    }
    ASSERT_TRUE(at(t0 + c.loss_at_s - 0.05));
    EXPECT_EQ(vehicle().mode(), "OFFBOARD") << "fell back too early";
    ASSERT_TRUE(at(t0 + c.loss_at_s + 0.05));
    EXPECT_EQ(vehicle().mode(), "AUTO.LOITER") << "did not fall back";
    EXPECT_EQ(vehicle().offboard_losses(), 1u);
    vehicle_.reset();
  }
}

// ---------------------------------------------------------------------------
// PX4 climbs after the take-off command only in AUTO.TAKEOFF and only once
// armed; leaving AUTO.TAKEOFF for any mode ends the climb for good.
TEST_F(Rules, Px4ClimbsOnlyInAutoTakeoffAndLeavingItEndsTheClimb)
{
  for (const char* next_mode : {"AUTO.LOITER", "OFFBOARD", "POSCTL"})
  {
    SCOPED_TRACE(next_mode);
    Config config;
    config.mode_switch_delay_s = 0.0;  // the switch is due on request
    start(config);
    ros::Publisher setpoints = nh_.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 10);
    ASSERT_TRUE(at(0.2));
    auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, float(config.home_altitude_m + 4.0)));
    ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
    ASSERT_TRUE(at(0.2 + kAck_s));
    ASSERT_TRUE(ready(takeoff, kWait_s));
    EXPECT_TRUE(takeoff.get().response.success);
    EXPECT_EQ(vehicle().mode(), "AUTO.TAKEOFF");
    ASSERT_TRUE(at(1.0));
    EXPECT_EQ(vehicle().position().down, 0.0) << "climbed disarmed";

    vehicle().set_armed(true);
    ASSERT_TRUE(at(1.5));
    const double climbing_z = vehicle().position().down;
    EXPECT_LT(climbing_z, -0.5) << "no climb in AUTO.TAKEOFF";
    // OFFBOARD needs a setpoint: one where the vehicle is.
    if (std::string(next_mode) == "OFFBOARD")
      send_setpoint(setpoints, 0.0, 0.0, climbing_z);
    ASSERT_TRUE(set_mode(next_mode));
    ASSERT_EQ(vehicle().mode(), next_mode);
    ASSERT_TRUE(at(2.3));
    EXPECT_NEAR(vehicle().position().down, climbing_z, 0.005) << "climbed on in " << next_mode;

    ASSERT_TRUE(set_mode("AUTO.TAKEOFF"));
    ASSERT_TRUE(at(3.0));
    EXPECT_NEAR(vehicle().position().down, climbing_z, 0.005) << "the climb came back";
    vehicle_.reset();
  }
}

// ---------------------------------------------------------------------------
// Sensor errors. Off by default, every report is exact; with position noise
// each report carries its own draw of that sigma, on the position and (in
// m/s) on the velocity, and the same seed gives the same draws.

// What the vehicle reports of its height, one round of telemetry at a time.
struct HeightReports
{
  TopicLog<geometry_msgs::TwistStamped> local{"mavros/local_position/local", own_thread};
  TopicLog<std_msgs::Float64> relative{"mavros/global_position/rel_alt", own_thread};
  TopicLog<sensor_msgs::NavSatFix> fix{"mavros/global_position/global", own_thread};

  // `rounds` rounds published on the held clock; false when one went missing.
  bool collect(SimulatedVehicle& vehicle, size_t rounds)
  {
    if (!wait_until([&] { return local.connected() && relative.connected() && fix.connected(); }, kWait_s))
      return false;
    local.clear();
    relative.clear();
    fix.clear();
    for (size_t i = 1; i <= rounds; ++i)
    {
      vehicle.publish_telemetry();
      if (!local.wait_for_count(i, kWait_s) || !relative.wait_for_count(i, kWait_s) || !fix.wait_for_count(i, kWait_s))
        return false;
    }
    return true;
  }
};

struct Spread
{
  double mean = 0.0;
  double sigma = 0.0;
};

template <class Message>
Spread spread(const std::vector<Message>& messages, const std::function<double(const Message&)>& value)
{
  Spread s;
  for (const Message& m : messages)
    s.mean += value(m) / messages.size();
  for (const Message& m : messages)
    s.sigma += (value(m) - s.mean) * (value(m) - s.mean) / messages.size();
  s.sigma = std::sqrt(s.sigma);
  return s;
}

TEST_F(Rules, PositionNoiseIsOffByDefaultAndOtherwiseOfItsSigmaOnEveryReport)
{
  const double home_altitude_m = Config().home_altitude_m;
  struct Case
  {
    const char* name;
    double sigma;
  };
  for (const Case& c : {Case{"no noise", 0.0}, Case{"sigma 0.1 m", 0.1}})
  {
    SCOPED_TRACE(c.name);
    Config config = in_the_air(Flavour::Px4);  // hovering at z -5
    config.position_noise_m = c.sigma;
    start(config);
    HeightReports reports;
    ASSERT_TRUE(reports.collect(vehicle(), 400));
    const auto local = reports.local.messages();
    const Spread z = spread<geometry_msgs::TwistStamped>(local, [](const auto& m) { return m.twist.linear.z; });
    const Spread x = spread<geometry_msgs::TwistStamped>(local, [](const auto& m) { return m.twist.linear.x; });
    const Spread vz = spread<geometry_msgs::TwistStamped>(local, [](const auto& m) { return m.twist.angular.z; });
    const Spread rel = spread<std_msgs::Float64>(reports.relative.messages(), [](const auto& m) { return m.data; });
    const Spread fix_alt =
        spread<sensor_msgs::NavSatFix>(reports.fix.messages(), [](const auto& m) { return m.altitude; });
    if (c.sigma == 0.0)
    {
      for (const auto& m : local)
      {
        ASSERT_EQ(m.twist.linear.z, -5.0);
        ASSERT_EQ(m.twist.angular.z, 0.0);
      }
      for (const auto& m : reports.relative.messages())
        ASSERT_EQ(m.data, 5.0);
      for (const auto& m : reports.fix.messages())
        ASSERT_EQ(m.altitude, home_altitude_m + 5.0);
    }
    else
    {
      // 400 draws: the sample sigma lies within 0.1 +- 0.01 (almost 3 standard errors).
      for (const Spread& each : {z, x, vz, rel})
      {
        EXPECT_NEAR(each.sigma, c.sigma, 0.1 * c.sigma);
      }
      EXPECT_NEAR(z.mean, -5.0, 0.02);
      EXPECT_NEAR(vz.mean, 0.0, 0.02);
      EXPECT_NEAR(rel.mean, 5.0, 0.02);
      EXPECT_NEAR(fix_alt.mean, home_altitude_m + 5.0, 0.02);
    }
    // The vehicle itself stays where it is.
    EXPECT_EQ(vehicle().position().down, -5.0);
    vehicle_.reset();
  }
}

TEST_F(Rules, PositionNoiseIsReproducibleFromItsSeed)
{
  std::vector<std::vector<double>> heights;
  for (const uint32_t seed : {7u, 7u, 8u})
  {
    Config config = in_the_air(Flavour::Px4);
    config.position_noise_m = 0.1;
    config.noise_seed = seed;
    start(config);
    HeightReports reports;
    ASSERT_TRUE(reports.collect(vehicle(), 20));
    heights.emplace_back();
    for (const auto& m : reports.local.messages())
      heights.back().push_back(m.twist.linear.z);
    vehicle_.reset();
  }
  EXPECT_EQ(heights[0], heights[1]) << "the same seed";
  EXPECT_NE(heights[0], heights[2]) << "another seed";
}

// The barometric altitude sits `baro_offset_m` off the local height; the fix
// altitude goes with it. PX4 flies its take-off altitude in that frame, so
// it ends at the asked height; ArduPilot climbs until its height above home
// reaches param7, so a take-off sent as h + rel_alt ends the offset off h. A
// position setpoint at the reported local z holds the height on both.
TEST_F(Rules, BarometricOffsetMovesTheRelativeAltitudeAndArduPilotsTakeOffButNoHold)
{
  const double home_altitude_m = Config().home_altitude_m;
  struct Case
  {
    const char* name;
    Flavour flavour;
    double offset_m;
    double end_z;
  };
  const Case cases[] = {
      {"PX4, no offset", Flavour::Px4, 0.0, -3.0},           {"PX4, offset -0.3 m", Flavour::Px4, -0.3, -3.0},
      {"ArduPilot, no offset", Flavour::Apm, 0.0, -3.0},     {"ArduPilot, offset -0.3 m", Flavour::Apm, -0.3, -2.7},
      {"ArduPilot, offset +0.2 m", Flavour::Apm, 0.2, -3.2},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config config;
    config.flavour = c.flavour;
    config.baro_offset_m = c.offset_m;
    start(config);
    HeightReports reports;
    ASSERT_TRUE(reports.collect(vehicle(), 1));
    const double rel_alt_m = reports.relative.messages().back().data;
    const double fix_alt_m = reports.fix.messages().back().altitude;
    EXPECT_EQ(reports.local.messages().back().twist.linear.z, 0.0);
    EXPECT_NEAR(rel_alt_m, c.offset_m, 1e-9);
    EXPECT_NEAR(fix_alt_m, home_altitude_m + c.offset_m, 1e-9);

    // A take-off to 3 m as a companion computer sends it.
    vehicle().set_armed(true);
    if (c.flavour == Flavour::Apm)
      vehicle().set_mode("GUIDED");
    const float param7 = float(c.flavour == Flavour::Apm ? 3.0 + rel_alt_m : fix_alt_m + 3.0);
    ASSERT_TRUE(at(0.2));
    auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, param7));
    ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
    ASSERT_TRUE(at(0.2 + kAck_s));
    ASSERT_TRUE(ready(takeoff, kWait_s));
    EXPECT_TRUE(takeoff.get().response.success);
    ASSERT_TRUE(at(4.0));  // 3 m at 2 m/s, and PX4's climb on in AUTO.LOITER
    EXPECT_NEAR(vehicle().position().down, c.end_z, 0.01);

    ASSERT_TRUE(reports.collect(vehicle(), 1));
    const double hold_z = reports.local.messages().back().twist.linear.z;
    vehicle().set_mode(c.flavour == Flavour::Apm ? "GUIDED" : "OFFBOARD");
    ros::Publisher setpoints = nh_.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 10);
    send_setpoint(setpoints, 0.0, 0.0, hold_z);
    ASSERT_TRUE(at(5.0));
    EXPECT_NEAR(vehicle().position().down, c.end_z, 0.01) << "a hold setpoint moved the vehicle";
    vehicle_.reset();
  }
}

// ---------------------------------------------------------------------------
// Home. PX4 and ArduPilot set home where they arm, unless a set-home command
// placed it; the relative altitude is the height above home, the fix's
// altitude the height above the origin's altitude (one barometric estimate).

TEST_F(Rules, HomeMovesToWhereTheVehicleArmsUnlessASetHomeCommandPlacedIt)
{
  const double offset_m = 0.3;
  const double origin_altitude_m = Config().home_altitude_m;
  struct Case
  {
    const char* name;
    Flavour flavour;
    double ground_z;
    bool placed_at_origin;  // by a set-home command (179) before arming
    double rel_alt_armed_m;
  };
  const Case cases[] = {
      {"PX4 on the origin's ground", Flavour::Px4, 0.0, false, offset_m},
      {"PX4 on ground 1 m up", Flavour::Px4, -1.0, false, offset_m},
      {"ArduPilot on the origin's ground", Flavour::Apm, 0.0, false, offset_m},
      {"ArduPilot on ground 1 m up", Flavour::Apm, -1.0, false, offset_m},
      {"ArduPilot on ground 1 m up, home placed at the origin", Flavour::Apm, -1.0, true, 1.0 + offset_m},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config config;
    config.flavour = c.flavour;
    config.ground_z_m = config.start_z_m = c.ground_z;
    config.baro_offset_m = offset_m;
    start(config);
    HeightReports reports;
    TopicLog<mavros_msgs::HomePosition> homes("mavros/home_position", own_thread);
    ASSERT_TRUE(wait_until([&] { return homes.connected(); }, kWait_s));
    ASSERT_TRUE(reports.collect(vehicle(), 1));
    const double ground_height_m = -c.ground_z;
    EXPECT_NEAR(reports.relative.messages().back().data, ground_height_m + offset_m, 1e-9) << "before arming";
    EXPECT_NEAR(reports.fix.messages().back().altitude, origin_altitude_m + ground_height_m + offset_m, 1e-9);

    double t = 0.2;
    if (c.placed_at_origin)
    {
      auto set_home = command(179);
      set_home.request.param5 = float(config.home_latitude_deg);
      set_home.request.param6 = float(config.home_longitude_deg);
      set_home.request.param7 = float(origin_altitude_m);
      ASSERT_TRUE(at(t));
      auto placed = call_async("mavros/cmd/command", set_home);
      ASSERT_TRUE(vehicle().wait_for_commands(179, 1, kWait_s));
      t += kAck_s;
      ASSERT_TRUE(at(t));
      ASSERT_TRUE(ready(placed, kWait_s));
      EXPECT_TRUE(placed.get().response.success);
      ASSERT_TRUE(homes.wait_for_count(1, kWait_s)) << "no home report after the set-home command";
    }
    const size_t homes_before_arming = homes.size();
    t += 0.2;
    ASSERT_TRUE(at(t));
    auto arm = call_async("mavros/cmd/command", command(400, 1.0f));
    ASSERT_TRUE(vehicle().wait_for_armed(true, kWait_s));
    ASSERT_TRUE(at(t + kAck_s));
    ASSERT_TRUE(ready(arm, kWait_s));
    ASSERT_TRUE(arm.get().response.success);

    ASSERT_TRUE(reports.collect(vehicle(), 1));
    EXPECT_NEAR(reports.relative.messages().back().data, c.rel_alt_armed_m, 1e-9) << "armed";
    EXPECT_NEAR(reports.fix.messages().back().altitude, origin_altitude_m + ground_height_m + offset_m, 1e-9)
        << "arming moved the fix";
    if (c.placed_at_origin)
    {
      EXPECT_FALSE(homes.wait_for_count(homes_before_arming + 1, kQuiet_s)) << "arming moved a placed home";
      EXPECT_DOUBLE_EQ(vehicle().snapshot().home_altitude_m, origin_altitude_m);
    }
    else
    {
      ASSERT_TRUE(homes.wait_for_count(homes_before_arming + 1, kWait_s)) << "no home report at arming";
      const mavros_msgs::HomePosition home = homes.messages().back();
      EXPECT_NEAR(home.altitude, origin_altitude_m + ground_height_m, 1e-9);
      EXPECT_NEAR(home.position.z, c.ground_z, 1e-9);
      EXPECT_NEAR(home.latitude, config.home_latitude_deg, 1e-12);
    }
    vehicle_.reset();
  }
}

// With home 1 m above the local origin and the barometer 0.3 m high: the
// take-off climbs to 3 m above home on both (ArduPilot: param7 above home;
// PX4: param7 above sea level, as its fix has it), and the position and raw
// set-points fly their z in the local frame, not as a relative altitude. A
// raw set-point whose position is masked out, or in another frame, is not
// flown.
TEST_F(Rules, SetpointsFlyInTheLocalFrameAndTheTakeOffClimbsAboveHome)
{
  using mavros_msgs::PositionTarget;
  const double offset_m = 0.3;
  for (const Flavour flavour : {Flavour::Px4, Flavour::Apm})
  {
    SCOPED_TRACE(flavour_name(flavour));
    Config config;
    config.flavour = flavour;
    config.ground_z_m = config.start_z_m = -1.0;
    config.baro_offset_m = offset_m;
    start(config);
    HeightReports reports;
    ros::Publisher positions = nh_.advertise<geometry_msgs::PoseStamped>("mavros/setpoint_position/local", 10);
    ros::Publisher raws = nh_.advertise<PositionTarget>("mavros/setpoint_raw/local", 10);
    vehicle().set_armed(true);  // home at z -1
    if (flavour == Flavour::Apm)
      vehicle().set_mode("GUIDED");
    ASSERT_TRUE(reports.collect(vehicle(), 1));
    // 3 m above home: ArduPilot's param7 is above home, PX4's above sea level.
    const float param7 = float(flavour == Flavour::Apm ? 3.0 : reports.fix.messages().back().altitude + 3.0);
    ASSERT_TRUE(at(0.2));
    auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, param7));
    ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
    ASSERT_TRUE(at(0.2 + kAck_s));
    ASSERT_TRUE(ready(takeoff, kWait_s));
    EXPECT_TRUE(takeoff.get().response.success);
    ASSERT_TRUE(at(3.0));
    EXPECT_NEAR(vehicle().position().down, -4.0, 0.01) << "not 3 m above home";
    ASSERT_TRUE(reports.collect(vehicle(), 1));
    EXPECT_NEAR(reports.relative.messages().back().data, 3.0 + offset_m, 0.01);

    // Each set-point is sent every half second, as a stream keeps PX4 in OFFBOARD.
    double t = 3.0;
    auto stream_for = [&](double duration_s, const std::function<void()>& send) {
      for (const double end = t + duration_s; t < end - 1e-9;)
      {
        send();
        t += 0.5;
        ASSERT_TRUE(at(t));
      }
    };
    vehicle().set_mode(flavour == Flavour::Apm ? "GUIDED" : "OFFBOARD");
    stream_for(1.5, [&] { send_setpoint(positions, 0.0, 0.0, -6.0); });
    EXPECT_NEAR(vehicle().position().down, -6.0, 0.01) << "a position set-point off the local frame";
    ASSERT_TRUE(reports.collect(vehicle(), 1));
    EXPECT_NEAR(reports.relative.messages().back().data, 5.0 + offset_m, 0.01);

    struct Raw
    {
      const char* name;
      uint8_t frame;
      uint16_t mask;
      double z;
      double end_z;
    };
    const uint16_t no_position = PositionTarget::IGNORE_PX | PositionTarget::IGNORE_PY | PositionTarget::IGNORE_PZ;
    const Raw raws_sent[] = {
        {"raw local", PositionTarget::FRAME_LOCAL_NED, 0, -5.0, -5.0},
        {"raw with its position masked", PositionTarget::FRAME_LOCAL_NED, no_position, -7.0, -5.0},
        {"raw in the body frame", PositionTarget::FRAME_BODY_NED, 0, -7.0, -5.0},
    };
    ASSERT_TRUE(wait_until([&] { return raws.getNumSubscribers() > 0; }, kWait_s));
    for (const Raw& r : raws_sent)
    {
      SCOPED_TRACE(r.name);
      PositionTarget raw;
      raw.coordinate_frame = r.frame;
      raw.type_mask = r.mask;
      raw.position.z = r.z;
      stream_for(1.5, [&] {
        const size_t before = vehicle().raw_setpoints().size();
        raws.publish(raw);
        ASSERT_TRUE(vehicle().wait_for([&] { return vehicle().raw_setpoints().size() > before; }, kWait_s));
      });
      EXPECT_NEAR(vehicle().position().down, r.end_z, 0.01);
      EXPECT_EQ(vehicle().mode(), flavour == Flavour::Apm ? "GUIDED" : "OFFBOARD");
    }
    vehicle_.reset();
  }
}

// A lost heartbeat carries neither the state nor the extended state; the
// next one that is not lost carries both.
TEST_F(Rules, LostHeartbeatsCarryNeitherStateNorExtendedState)
{
  start(Config());
  TopicLog<mavros_msgs::State> state("mavros/state", own_thread);
  TopicLog<mavros_msgs::ExtendedState> extended("mavros/extended_state", own_thread);
  ASSERT_TRUE(wait_until([&] { return state.connected() && extended.connected(); }, kWait_s));
  ASSERT_TRUE(at(0.5));
  vehicle().lose_heartbeats(2);
  const size_t states = state.size(), extendeds = extended.size();
  ASSERT_TRUE(at(2.0 * kHeartbeat_s));
  EXPECT_FALSE(state.wait_for_count(states + 1, kQuiet_s)) << "a lost heartbeat's state went out";
  EXPECT_FALSE(extended.wait_for_count(extendeds + 1, kQuiet_s)) << "a lost heartbeat's extended state went out";
  EXPECT_EQ(vehicle().lost_heartbeats(), 2u);
  ASSERT_TRUE(at(3.0 * kHeartbeat_s));
  EXPECT_TRUE(state.wait_for_count(states + 1, kWait_s)) << "the third heartbeat was lost too";
  EXPECT_TRUE(extended.wait_for_count(extendeds + 1, kWait_s));
  EXPECT_EQ(vehicle().lost_heartbeats(), 2u);
}

// Every heartbeat while the vehicle is in the given mode is lost: a PX4
// take-off that no state shows in AUTO.TAKEOFF, while the heartbeats before
// and after it go out.
TEST_F(Rules, HeartbeatsLostInOneModeHideOnlyThatMode)
{
  Config config;
  config.max_vertical_speed_mps = 1.0;  // from 1.2 s to about 3.4 s in AUTO.TAKEOFF
  start(config);
  TopicLog<mavros_msgs::State> state("mavros/state", own_thread);
  ASSERT_TRUE(wait_until([&] { return state.connected(); }, kWait_s));
  vehicle().lose_heartbeats_in_mode("AUTO.TAKEOFF");
  vehicle().set_armed(true);
  ASSERT_TRUE(at(kHeartbeat_s));
  ASSERT_TRUE(state.wait_for([](const mavros_msgs::State& s) { return s.mode == "MANUAL"; }, kWait_s))
      << "the heartbeat before the take-off was lost";
  ASSERT_TRUE(at(1.2));
  auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, float(config.home_altitude_m + 3.0)));
  ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
  ASSERT_TRUE(at(1.2 + kAck_s));
  ASSERT_TRUE(ready(takeoff, kWait_s));
  ASSERT_TRUE(at(3.0 * kHeartbeat_s));
  EXPECT_EQ(vehicle().mode(), "AUTO.TAKEOFF");
  EXPECT_EQ(vehicle().lost_heartbeats(), 2u);
  ASSERT_TRUE(at(4.0 * kHeartbeat_s));
  ASSERT_TRUE(state.wait_for([](const mavros_msgs::State& s) { return s.mode == "AUTO.LOITER"; }, kWait_s))
      << "the heartbeat after the take-off was lost";
  EXPECT_EQ(vehicle().lost_heartbeats(), 2u);
  EXPECT_FALSE(state.any([](const mavros_msgs::State& s) { return s.mode == "AUTO.TAKEOFF"; }));
}

// PX4 ends its take-off once within its altitude acceptance radius
// (NAV_MC_ALT_RAD) of the take-off altitude: AUTO.LOITER from then on, which
// climbs on to that altitude and holds it there.
TEST_F(Rules, Px4EndsItsTakeOffWithinItsAltitudeRadiusThenClimbsOnInLoiter)
{
  struct Case
  {
    const char* name;
    double radius_m;  // < 0: the default
  };
  for (const Case& c : {Case{"default radius", -1.0}, Case{"NAV_MC_ALT_RAD 0.3", 0.3}})
  {
    SCOPED_TRACE(c.name);
    Config config;
    config.max_vertical_speed_mps = 1.0;  // 5 cm a telemetry round
    start(config);
    if (c.radius_m >= 0.0)
      vehicle().set_param("NAV_MC_ALT_RAD", c.radius_m);
    double radius_m = 0.0;
    ASSERT_TRUE(vehicle().get_param("NAV_MC_ALT_RAD", radius_m));
    EXPECT_EQ(radius_m, c.radius_m >= 0.0 ? c.radius_m : 0.8);
    vehicle().set_armed(true);
    ASSERT_TRUE(at(0.2));
    const double target_z = -4.0;
    auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, float(config.home_altitude_m - target_z)));
    ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
    ASSERT_TRUE(at(0.2 + kAck_s));
    ASSERT_TRUE(ready(takeoff, kWait_s));

    // One telemetry round at a time: AUTO.TAKEOFF while more than the radius
    // below, AUTO.LOITER from the first round within it.
    const double round_s = 1.0 / config.telemetry_rate_hz;
    double t = 0.2 + kAck_s;
    while (vehicle().mode() == "AUTO.TAKEOFF" && t < 6.0)
    {
      EXPECT_GT(vehicle().position().down - target_z, radius_m - 1e-6) << "AUTO.TAKEOFF within the radius";
      t += round_s;
      ASSERT_TRUE(at(t));
    }
    ASSERT_EQ(vehicle().mode(), "AUTO.LOITER");
    const double left_at_z = vehicle().position().down;
    EXPECT_LE(left_at_z - target_z, radius_m + 1e-6);
    EXPECT_GT(left_at_z - target_z, radius_m - 0.05 - 1e-6) << "left AUTO.TAKEOFF later than the first round within";

    ASSERT_TRUE(at(t + radius_m / config.max_vertical_speed_mps + 0.5));
    EXPECT_EQ(vehicle().mode(), "AUTO.LOITER");
    EXPECT_NEAR(vehicle().position().down, target_z, 0.005) << "did not climb on to the take-off altitude";
    EXPECT_EQ(vehicle().snapshot().vz_mps, 0.0);
    vehicle_.reset();
  }
}

// ---------------------------------------------------------------------------
// A radio link's slow position stream: the local position alone goes out at
// its own rate, in the round nearest each report's time and in no other, each
// report the vehicle as it is then; the vehicle moves, and the other streams
// go out, every round.
TEST_F(Rules, LocalPositionAloneGoesOutAtItsOwnRate)
{
  Config config;  // 20 rounds a second
  config.flavour = Flavour::Apm;
  config.local_position_rate_hz = 1.0;
  start(config);  // the first local position goes out at start
  HeightReports reports;
  ASSERT_TRUE(wait_until([&] { return reports.local.connected() && reports.fix.connected(); }, kWait_s));
  // A take-off to 3 m: a climb at 2 m/s from 0.25 s on.
  vehicle().set_armed(true);
  vehicle().set_mode("GUIDED");
  ASSERT_TRUE(at(0.2));
  auto takeoff = call_async("mavros/cmd/command", command(22, 0.0f, 0.0f, 3.0f));
  ASSERT_TRUE(vehicle().wait_for_commands(22, 1, kWait_s));
  ASSERT_TRUE(at(0.2 + kAck_s));
  ASSERT_TRUE(ready(takeoff, kWait_s));
  const size_t locals = reports.local.size();
  // One round at a time, so that every round runs at its own time.
  const double round_s = 1.0 / config.telemetry_rate_hz;
  double now_s = 0.2 + kAck_s;
  const auto rounds_to = [&](double s) {
    while (now_s < s - 1e-9)
    {
      now_s = std::min(s, now_s + round_s);
      if (!at(now_s))
        return false;
    }
    return true;
  };
  const auto fixes_in = [&](double after_s, double until_s) {
    return reports.fix.count([&](const sensor_msgs::NavSatFix& m) {
      return m.header.stamp > time_at(after_s) && m.header.stamp <= time_at(until_s);
    });
  };

  ASSERT_TRUE(rounds_to(1.0 - round_s));
  EXPECT_FALSE(reports.local.wait_for_count(locals + 1, kQuiet_s)) << "a local position before its time";
  EXPECT_LT(vehicle().position().down, -1.0) << "the vehicle moved only with its reports";
  ASSERT_TRUE(reports.fix.wait_for([&](const auto& m) { return m.header.stamp == time_at(now_s); }, kWait_s));
  EXPECT_EQ(fixes_in(0.25, now_s), 14u) << "the other streams slowed down too";
  ASSERT_TRUE(rounds_to(1.0));
  ASSERT_TRUE(reports.local.wait_for_count(locals + 1, kWait_s)) << "no local position at its time";
  const geometry_msgs::TwistStamped report = reports.local.messages().back();
  EXPECT_EQ(report.header.stamp, time_at(1.0));
  EXPECT_EQ(report.twist.linear.z, vehicle().position().down) << "not the vehicle as it is";
  EXPECT_NEAR(report.twist.angular.z, -2.0, 1e-6) << "not its climb rate as it is";

  ASSERT_TRUE(rounds_to(2.0 - round_s));
  EXPECT_FALSE(reports.local.wait_for_count(locals + 2, kQuiet_s)) << "a local position before its time";
  ASSERT_TRUE(rounds_to(2.0));
  ASSERT_TRUE(reports.local.wait_for_count(locals + 2, kWait_s)) << "no local position at its time";

  // A rate set on the way counts from the next round on.
  vehicle().set_local_position_rate(2.0);
  ASSERT_TRUE(rounds_to(2.0 + round_s));
  ASSERT_TRUE(reports.local.wait_for_count(locals + 3, kWait_s));
  ASSERT_TRUE(rounds_to(2.55 - round_s));
  EXPECT_FALSE(reports.local.wait_for_count(locals + 4, kQuiet_s)) << "a local position before its time";
  ASSERT_TRUE(rounds_to(2.55));
  ASSERT_TRUE(reports.local.wait_for_count(locals + 4, kWait_s)) << "no local position at its time";
  EXPECT_EQ(reports.local.messages().back().header.stamp, time_at(2.55));
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "vehicle_sim_rules_test");
  SimulatedClock clock(10.0);
  g_clock = &clock;
  clock.start();
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  wait_until([] { return !ros::Time::now().isZero(); }, kWait_s);
  const int result = RUN_ALL_TESTS();
  spinner.stop();
  clock.stop();
  ros::shutdown();
  return result;
}
