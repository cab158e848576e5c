// helmsman flying with the simulated vehicle and the real goalrunner, on a
// real ROS master and simulated time. helmsman and the vehicle are hosted in
// this process; goalrunner runs as its own node (see helmsman_vehicle.test).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <actionlib_msgs/GoalID.h>
#include <boardid/boardid.h>
#include <core_api/AccessRequest.h>
#include <core_api/PositionSet.h>
#include <core_api/VelocitySet.h>
#include <gtest/gtest.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/String.h>
#include <tf/transform_datatypes.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>
#include <zarl_common/angles.h>

#include "../../knobkeeper_double.h"
#include "rules/api_switch.h"
#include "rules/vehicle_watch.h"
#include "node/navigation_api.h"

namespace
{

using vehicle_sim::TopicLog;
using vehicle_sim::wait_until;

constexpr double WAIT_S = 10.0;  // wall seconds; events normally come far sooner
// The beginning of helmsman's readiness line on every flavour.
const char* const READY_LINE = "Nav: Ready for commands";

// The vehicle's own defaults: RC1..8 1000/1500/2000/1/10; PX4 mode switch on
// channel 5 with OFFBOARD (7) on its fourth position.
void load_px4_defaults(KnobkeeperDouble& params)
{
  for (int i = 1; i <= 8; ++i)
  {
    const std::string rc = "RC" + std::to_string(i);
    params.set_value(rc + "_MIN", "1000.000000");
    params.set_value(rc + "_TRIM", "1500.000000");
    params.set_value(rc + "_MAX", "2000.000000");
    params.set_value(rc + "_REV", "1.000000");
    params.set_value(rc + "_DZ", "10.000000");
  }
  params.set_value("RC_OFFB_TH", "0.500000");
  params.set_value("RC_MAP_OFFB_SW", "0.000000");
  params.set_value("RC_MAP_FLTMODE", "5.000000");
  const char* modes[] = {"2.000000", "1.000000", "0.000000", "7.000000", "4.000000", "5.000000"};
  for (int j = 0; j < 6; ++j)
  {
    params.set_value("COM_FLTMODE" + std::to_string(j + 1), modes[j]);
  }
}

// ArduPilot GUIDED (4) on the fourth position.
void load_ardupilot_defaults(KnobkeeperDouble& params)
{
  const char* modes[] = {"0.000000", "2.000000", "5.000000", "4.000000", "6.000000", "9.000000"};
  for (int j = 0; j < 6; ++j)
  {
    params.set_value("FLTMODE" + std::to_string(j + 1), modes[j]);
  }
}

class HelmsmanVehicle : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    device_type = "laptop";  // a board with an RC switch
    ros::param::del("~is_dji");
    nh_.setCallbackQueue(&queue_);
    spinner_.reset(new ros::AsyncSpinner(2, &queue_));
    spinner_->start();
    params_.reset(new KnobkeeperDouble());
  }

  void TearDown() override
  {
    node_.reset();
    vehicle_.reset();
    params_.reset();
    spinner_->stop();
  }

  void start_vehicle(const vehicle_sim::Config& config)
  {
    vehicle_.reset(new vehicle_sim::SimulatedVehicle(config));
    vehicle_->start();
  }

  void start_node(bool dji = false)
  {
    if (dji)
    {
      ros::param::set("~is_dji", true);
    }
    node_.reset(new NavigationAPI);
    ASSERT_TRUE(node_->start()) << "goalrunner not up";
  }

  // Whether the node lets a position hold through its pilot-switch check: with
  // no RC connected, only while it grants API access. For a vehicle that is
  // armed, in the air and has a position (a hold has no other condition).
  bool access_granted() { return node_->safety_check(NavigationAPI::POSITION_HOLD).success; }

  // The node says it has read the whole RC configuration.
  bool rc_loaded(double timeout_s) const
  {
    return log_.wait_for_line(ros::console::levels::Info, "Nav: RC configuration loaded", timeout_s);
  }

  // A PX4 multicopter hovering at (x, y, z) with the given yaw.
  static vehicle_sim::Config px4_in_air(double x, double y, double z, double yaw)
  {
    vehicle_sim::Config config;
    config.start_x_m = x;
    config.start_y_m = y;
    config.start_z_m = z;
    config.start_yaw_rad = yaw;
    return config;
  }

  ros::CallbackQueue queue_;
  ros::NodeHandle nh_;
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  vehicle_sim::LogRecorder log_{false};  // INFO and above
  std::unique_ptr<KnobkeeperDouble> params_;
  std::unique_ptr<vehicle_sim::SimulatedVehicle> vehicle_;
  std::unique_ptr<NavigationAPI> node_;
};

double goal_yaw(const navigation_util::NavigationPosActionGoal& goal)
{
  return tf::getYaw(goal.goal.pose.pose.orientation);
}

// --- Vehicle state answers ------------------------------------------------------

TEST_F(HelmsmanVehicle, PilotModeKeepsAHoldGoalAtTheCurrentPositionAndApiModeGrantsAccess)
{
  load_px4_defaults(*params_);
  vehicle_sim::Config config = px4_in_air(3.0, 4.0, -10.0, 0.5);
  config.max_speed_mps = 0.0;  // stays where it is, whatever the goal
  start_vehicle(config);
  TopicLog<navigation_util::NavigationPosActionGoal> goals(nh_, "goalrunner_pos/goal");
  TopicLog<actionlib_msgs::GoalID> cancels(nh_, "goalrunner_pos/cancel");
  TopicLog<mavros_msgs::State> states(nh_, "mavros/state");
  start_node();

  // In the API mode state messages grant access and send no goal.
  vehicle_->set_mode("OFFBOARD");
  ASSERT_TRUE(wait_until([&] { return access_granted(); }, WAIT_S));
  // An earlier command still running: a position set 50 m away, answered at
  // once, streamed (PX4 leaves OFFBOARD without setpoints), and never reached
  // (the vehicle does not move).
  // (Hold goals of the start in AUTO.LOITER may have come before.)
  const size_t goals_base = goals.size();
  core_api::PositionSet earlier;
  earlier.request.x = 50.0f;
  earlier.request.relative = true;
  earlier.request.async = true;
  ASSERT_TRUE(ros::service::call("navigation/position_set", earlier));
  ASSERT_TRUE(earlier.response.success) << earlier.response.message;
  ASSERT_TRUE(wait_until([&] { return goals.size() == goals_base + 1; }, WAIT_S));
  const navigation_util::NavigationPosActionGoal earlier_goal = goals.messages()[goals_base];
  EXPECT_NEAR(53.0, earlier_goal.goal.pose.pose.position.x, 0.01);
  const std::string earlier_id = earlier_goal.goal_id.id;
  const size_t cancels_base = cancels.size();
  const size_t states_before = states.size();
  ASSERT_TRUE(wait_until([&] { return states.size() >= states_before + 2; }, WAIT_S));
  EXPECT_EQ(goals_base + 1, goals.size());
  EXPECT_EQ(cancels_base, cancels.size());

  // When the pilot takes the vehicle in position mode, the earlier goal is
  // cancelled and a hold goal at the current position follows.
  vehicle_->set_mode("POSCTL");
  ASSERT_TRUE(wait_until([&] { return goals.size() >= goals_base + 2; }, WAIT_S));
  const navigation_util::NavigationPosActionGoal hold = goals.messages()[goals_base + 1];
  EXPECT_EQ("world", hold.goal.pose.header.frame_id);
  EXPECT_NEAR(3.0, hold.goal.pose.pose.position.x, 0.01);
  EXPECT_NEAR(4.0, hold.goal.pose.pose.position.y, 0.01);
  EXPECT_NEAR(-10.0, hold.goal.pose.pose.position.z, 0.01);
  EXPECT_NEAR(0.5, goal_yaw(hold), 0.01);
  EXPECT_FLOAT_EQ(2.0f, hold.goal.tolerance);
  EXPECT_TRUE(hold.goal.xy_valid);
  ASSERT_TRUE(wait_until([&] { return cancels.size() > cancels_base; }, WAIT_S));
  EXPECT_EQ(earlier_id, cancels.messages()[cancels_base].id);
  EXPECT_EQ("[FATAL] RC Not detected, call access_request API to enable API access. Rejecting Position Hold command",
            node_->safety_check(NavigationAPI::POSITION_HOLD).message)
      << "access outlived the pilot's take-over";
  // goalrunner took the hold goal: it streams it to the vehicle.
  EXPECT_TRUE(vehicle_->wait_for(
      [&] {
        for (const auto& setpoint : vehicle_->position_setpoints())
        {
          if (setpoint.msg.header.stamp == hold.goal.pose.header.stamp)
          {
            return true;
          }
        }
        return false;
      },
      WAIT_S));

  // Back in OFFBOARD: access again, and no further goal.
  vehicle_->set_mode("OFFBOARD");
  ASSERT_TRUE(wait_until([&] { return access_granted(); }, WAIT_S));
  const size_t goals_after = goals.size();
  const size_t states_after = states.size();
  ASSERT_TRUE(wait_until([&] { return states.size() >= states_after + 2; }, WAIT_S));
  EXPECT_EQ(goals_after, goals.size());
}

TEST_F(HelmsmanVehicle, LeavingTheApiModeStopsTheVelocityGoal)
{
  load_px4_defaults(*params_);
  start_vehicle(px4_in_air(5.0, 5.0, -10.0, 0.0));
  start_node();
  vehicle_->set_mode("OFFBOARD");
  ASSERT_TRUE(wait_until([&] { return access_granted(); }, WAIT_S));

  // A velocity set that waits for its goal's end; tolerance 0 is never reached.
  core_api::VelocitySet velocity;
  velocity.request.vx = 1.0f;
  velocity.request.tolerance = 0.0f;
  std::future<bool> answered =
      std::async(std::launch::async, [&velocity] { return ros::service::call("navigation/velocity_set", velocity); });
  ASSERT_TRUE(vehicle_->wait_for_velocity_setpoints(1, WAIT_S));

  vehicle_->set_mode("POSCTL");
  // The answer comes with the goal's end; 30 s of ROS time at most.
  ASSERT_EQ(std::future_status::ready, answered.wait_for(std::chrono::seconds(30)));
  ASSERT_TRUE(answered.get());
  EXPECT_FALSE(velocity.response.success);
  EXPECT_EQ("[INFO] Velocity Set service finished with state PREEMPTED", velocity.response.message)
      << "the velocity goal kept running outside the API mode";
}

// --- RC calibration and mapped output -----------------------------------------------

TEST_F(HelmsmanVehicle, Px4RcChannelsAreMappedWithTheCalibrationRead)
{
  load_px4_defaults(*params_);
  start_vehicle(vehicle_sim::Config());  // PX4 on the ground; boot complete latched
  TopicLog<mavros_msgs::RCInMap> mapped(nh_, "mavros/rc/in_mapped");
  start_node();
  ASSERT_TRUE(rc_loaded(WAIT_S));
  EXPECT_EQ(49u, params_->get_requests().size());

  const auto channel3_is = [&](float value) {
    return wait_until(
        [&] {
          const std::vector<mavros_msgs::RCInMap> all = mapped.messages();
          return !all.empty() && all.back().channels.size() >= 3 && all.back().channels[2] == value;
        },
        WAIT_S);
  };
  vehicle_->set_rc_channels({1500, 1500, 1755, 1500, 1500, 1500, 1500, 1500});
  EXPECT_TRUE(channel3_is(0.5f));
  vehicle_->set_rc_channels({1500, 1500, 2100, 1500, 1500, 1500, 1500, 1500});
  EXPECT_TRUE(channel3_is(1.0f));

  // A late subscriber gets the last mapped message at once (latched).
  {
    TopicLog<mavros_msgs::RCInMap> late(nh_, "mavros/rc/in_mapped");
    EXPECT_TRUE(wait_until([&] { return late.size() >= 1; }, WAIT_S));
  }

  // 18 received channels: one value each, the uncalibrated ones 0.
  vehicle_->set_rc_channels(std::vector<uint16_t>(18, 2000));
  ASSERT_TRUE(
      wait_until([&] { return !mapped.messages().empty() && mapped.messages().back().channels.size() == 18; }, WAIT_S));
  const mavros_msgs::RCInMap eighteen = mapped.messages().back();
  EXPECT_EQ(1.0f, eighteen.channels[7]);
  EXPECT_EQ(0.0f, eighteen.channels[8]);
  EXPECT_EQ(0.0f, eighteen.channels[17]);

  // A changed RC3_TRIM announced by knobkeeper is read alone and used.
  params_->set_value("RC3_TRIM", "1600.000000");
  ros::Publisher updates = nh_.advertise<std_msgs::String>("parameter_updated", 10, true);
  std_msgs::String name;
  name.data = "RC3_TRIM";
  updates.publish(name);
  vehicle_->set_rc_channels({1500, 1500, 1755, 1500, 1500, 1500, 1500, 1500});
  EXPECT_TRUE(channel3_is(static_cast<float>((1755.0 - 1600.0 - 10.0) / (2000.0 - 1600.0 - 10.0))));
  EXPECT_EQ(50u, params_->get_requests().size());
  EXPECT_EQ("RC3_TRIM", params_->get_requests().back());
}

TEST_F(HelmsmanVehicle, RcParametersWaitForTheAutopilotKind)
{
  load_ardupilot_defaults(*params_);
  vehicle_sim::Config config;
  config.flavour = vehicle_sim::Flavour::Apm;
  vehicle_.reset(new vehicle_sim::SimulatedVehicle(config));
  vehicle_->stop_stream(vehicle_sim::Stream::State);  // boot complete arrives, no state yet
  vehicle_->start();
  start_node();
  // Without a vehicle state nothing is read (a PX4 guess would read RC1_MIN...).
  wait_until([] { return false; }, 1.0);
  EXPECT_EQ(0u, params_->get_requests().size());

  vehicle_->start_stream(vehicle_sim::Stream::State);
  ASSERT_TRUE(rc_loaded(WAIT_S));
  const std::vector<std::string> asked = params_->get_requests();
  ASSERT_EQ(6u, asked.size());
  EXPECT_EQ("FLTMODE1", asked.front());
  EXPECT_EQ("FLTMODE6", asked.back());
}

TEST_F(HelmsmanVehicle, AFailedParameterReadIsRetriedBeforeTheRcCountsAsLoaded)
{
  load_px4_defaults(*params_);
  for (const char* field : {"_MIN", "_TRIM", "_MAX", "_REV", "_DZ"})
  {
    params_->erase(std::string("RC3") + field);  // five reads fail in every round
  }
  vehicle_sim::LogRecorder log(false);
  start_vehicle(vehicle_sim::Config());
  start_node();
  ASSERT_TRUE(log.wait_for_line(ros::console::levels::Warn, "Nav: RC configuration not loaded", WAIT_S));
  EXPECT_FALSE(log.contains(ros::console::levels::Info, "Nav: RC configuration loaded"));
  // One warning per round, naming what failed, not one per parameter.
  const size_t warnings = log.count(ros::console::levels::Warn, "RC");
  const size_t rounds = (params_->get_requests().size() + 48) / 49;
  EXPECT_LE(warnings, rounds);
  EXPECT_TRUE(log.contains(ros::console::levels::Warn, "could not read RC3_MIN, RC3_TRIM, RC3_MAX, RC3_REV, RC3_DZ "));

  for (const char* field : {"_MIN", "_TRIM", "_MAX", "_REV", "_DZ"})
  {
    params_->set_value(std::string("RC3") + field, "1500.000000");
  }
  EXPECT_TRUE(log.wait_for_line(ros::console::levels::Info, "Nav: RC configuration loaded", WAIT_S));
  EXPECT_GE(params_->get_requests().size(), 98u);  // the whole load again
}

TEST_F(HelmsmanVehicle, RcConfigurationWaitsForKnobkeeperAndSaysOnceWhenLoaded)
{
  params_.reset();                       // knobkeeper is not up yet
  vehicle_sim::LogRecorder log;          // with the DEBUG lines
  start_vehicle(vehicle_sim::Config());  // PX4 on the ground; boot complete latched
  start_node();
  ASSERT_TRUE(log.wait_for_line(ros::console::levels::Debug, "before reading the RC configuration", WAIT_S));
  EXPECT_FALSE(log.contains(READY_LINE)) << "ready before the RC configuration is read";

  params_.reset(new KnobkeeperDouble(false));
  load_px4_defaults(*params_);
  params_->serve();
  EXPECT_TRUE(log.wait_for_line(ros::console::levels::Info, "Nav: RC configuration loaded", WAIT_S));
  EXPECT_TRUE(log.wait_for_line(ros::console::levels::Info, READY_LINE, WAIT_S));
  EXPECT_EQ(49u, params_->get_requests().size());
  EXPECT_EQ(0u, log.count(ros::console::levels::Warn, "RC"));
  EXPECT_EQ(1u, log.count(ros::console::levels::Info, "RC configuration loaded"));
}

// --- Readiness and a vehicle that does not answer -------------------------------------------

TEST_F(HelmsmanVehicle, EveryFlavourSaysOnceThatItIsReadyForCommands)
{
  const struct
  {
    vehicle_sim::Flavour flavour;
    const char* line;
  } flavours[] = {
      {vehicle_sim::Flavour::Px4, "Nav: Ready for commands: goal servers up, RC calibration read"},
      {vehicle_sim::Flavour::Apm, "Nav: Ready for commands: goal servers up, RC calibration read"},
      {vehicle_sim::Flavour::Dji, "Nav: Ready for commands: goal servers up, DJI version query done"},
  };
  for (const auto& f : flavours)
  {
    const bool dji = f.flavour == vehicle_sim::Flavour::Dji;
    SCOPED_TRACE(f.line);
    log_.clear();
    params_.reset();  // the one before unadvertises first
    params_.reset(new KnobkeeperDouble());
    if (f.flavour == vehicle_sim::Flavour::Px4)
      load_px4_defaults(*params_);
    if (f.flavour == vehicle_sim::Flavour::Apm)
      load_ardupilot_defaults(*params_);
    vehicle_sim::Config config;
    config.flavour = f.flavour;
    start_vehicle(config);
    start_node(dji);
    ASSERT_TRUE(log_.wait_for_line(ros::console::levels::Info, f.line, WAIT_S));
    if (dji)
    {
      EXPECT_EQ(1u, vehicle_->request_count("dji_sdk/query_drone_version"));
    }
    else
    {
      // The RC calibration first; a second load (the autopilot booted again)
      // says nothing more about readiness.
      const std::vector<vehicle_sim::LogRecorder::Line> lines = log_.lines();
      const auto first_with = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const vehicle_sim::LogRecorder::Line& l) { return l.text.find(text) == 0; });
      };
      EXPECT_LT(first_with("Nav: RC configuration loaded"), first_with(f.line));
      vehicle_->send_boot_complete();
      ASSERT_TRUE(wait_until([&] { return log_.count("Nav: RC configuration loaded") == 2; }, WAIT_S));
    }
    EXPECT_EQ(1u, log_.count(READY_LINE));
    node_.reset();
    vehicle_.reset();
    ros::param::del("~is_dji");
  }
}

TEST_F(HelmsmanVehicle, WithoutAVehicleHelmsmanSaysSoAndTheAccessRequestTellsWhy)
{
  const struct
  {
    vehicle_sim::Flavour flavour;
    const char* topic;
    const char* peer;
    const char* control_service;  // the vehicle's refusal of the access
    const char* refusal;
  } flavours[] = {
      {vehicle_sim::Flavour::Px4, "/zarl/mavros/state", "the autopilot bridge (MAVROS)", "mavros/set_mode",
       "[FATAL] API access not granted by vehicle. Try again."},
      {vehicle_sim::Flavour::Dji, "/zarl/dji_sdk/flight_status", "DJI's node (dji_sdk)",
       "dji_sdk/sdk_control_authority", "[FATAL] Nav: API access not granted by vehicle. Try again."},
  };
  for (const auto& f : flavours)
  {
    const bool dji = f.flavour == vehicle_sim::Flavour::Dji;
    SCOPED_TRACE(f.topic);
    log_.clear();
    if (dji)
      ros::param::set("~is_dji", true);
    const ros::Time constructed = ros::Time::now();
    node_.reset(new NavigationAPI);  // its services answer before start()

    // A warning a few seconds after start, naming what it waits for...
    const std::string warning_start = std::string("Nav: No vehicle answers: nothing on ") + f.topic + " for ";
    const std::string warning_end = std::string(" s. Is ") + f.peer + " running in the namespace /zarl?";
    ASSERT_TRUE(log_.wait_for_line(ros::console::levels::Warn, warning_start, WAIT_S));
    const ros::Time warned = ros::Time::now();
    EXPECT_GE((warned - constructed).toSec(), navigation_api::NO_VEHICLE_FIRST_WARNING_S);
    const std::vector<vehicle_sim::LogRecorder::Line> lines = log_.lines();
    for (const vehicle_sim::LogRecorder::Line& line : lines)
    {
      if (line.text.find(warning_start) == 0)
      {
        EXPECT_EQ(warning_end, line.text.substr(line.text.size() - warning_end.size())) << line.text;
      }
    }
    // ...and not again soon.
    ASSERT_TRUE(wait_until([&] { return ros::Time::now() > warned + ros::Duration(30.0); }, WAIT_S));
    EXPECT_EQ(1u, log_.count(ros::console::levels::Warn, "No vehicle answers"));

    core_api::AccessRequest access;
    access.request.enable_access = true;
    ASSERT_TRUE(ros::service::call("navigation/access_request", access));
    EXPECT_FALSE(access.response.success);
    EXPECT_EQ(std::string("[FATAL] API access not granted: no vehicle answers, nothing on ") + f.topic + ". Is " +
                  f.peer + " running in the namespace /zarl?",
              access.response.message);

    // A vehicle that answers and refuses keeps the refusal's own text.
    vehicle_sim::Config config;
    config.flavour = f.flavour;
    config.start_z_m = -10.0;
    start_vehicle(config);
    vehicle_->set_service_answer(f.control_service, vehicle_sim::Answer::Refuse);
    ASSERT_TRUE(node_->start()) << "goalrunner not up";
    ASSERT_TRUE(wait_until(
        [&] {
          NavigationAPI::TelemetrySnapshot snapshot;
          return node_->take_snapshot(snapshot, true) && (dji || node_->vehicle_state());
        },
        WAIT_S));
    ASSERT_TRUE(ros::service::call("navigation/access_request", access));
    EXPECT_FALSE(access.response.success);
    EXPECT_EQ(f.refusal, access.response.message);
    EXPECT_EQ(1u, vehicle_->request_count(f.control_service));
    node_.reset();
    vehicle_.reset();
    ros::param::del("~is_dji");
  }
}

// --- Safety checks ----------------------------------------------------------------------

TEST_F(HelmsmanVehicle, PositionHoldNeedsTheRcSwitchOrAnAccessGrant)
{
  load_px4_defaults(*params_);
  start_vehicle(px4_in_air(2.0, 1.0, -10.0, 0.0));
  start_node();
  ASSERT_TRUE(rc_loaded(WAIT_S));

  // No RC and no access request.
  EXPECT_EQ("[FATAL] RC Not detected, call access_request API to enable API access. Rejecting Position Hold command",
            node_->safety_check(NavigationAPI::POSITION_HOLD).message);

  // RC with the mode switch on OFFBOARD: the check passes.
  vehicle_->set_rc_channels({1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500});
  ASSERT_TRUE(wait_until([&] { return node_->safety_check(NavigationAPI::POSITION_HOLD).success; }, WAIT_S));

  // Switch elsewhere: refused whatever the access says.
  vehicle_->set_rc_channels({1500, 1500, 1500, 1500, 1100, 1500, 1500, 1500});
  EXPECT_TRUE(wait_until(
      [&] {
        return node_->safety_check(NavigationAPI::POSITION_HOLD).message ==
               "[FATAL] Change RC switch position to API mode or call access_request API to enable API access. "
               "Rejecting Position Hold command";
      },
      WAIT_S));

  // RC that stops arriving is dropped by the data timeout.
  vehicle_->stop_stream(vehicle_sim::Stream::RcIn);
  EXPECT_TRUE(wait_until([&] { return node_->check_api_switch_status() == navigation_api::SWITCH_NO_RC; }, WAIT_S));
}

TEST_F(HelmsmanVehicle, SilentLocalPositionRefusesPositionCommands)
{
  device_type = "native-zarlsim";  // no RC switch in the simulator
  load_px4_defaults(*params_);
  start_vehicle(px4_in_air(2.0, 1.0, -10.0, 0.0));
  start_node();
  // Armed, in the air, with a position: a hold passes every check.
  ASSERT_TRUE(wait_until([&] { return node_->safety_check(NavigationAPI::POSITION_HOLD).success; }, WAIT_S));
  const std::string refusal =
      "[ERROR] Position Set service failed as Vehicle Position not available, wait for GPS lock or other position "
      "sensors to initialize";
  ASSERT_NE(refusal, node_->safety_check(NavigationAPI::POSITION_SET).message);

  const ros::Time silent_since = ros::Time::now();
  vehicle_->stop_stream(vehicle_sim::Stream::LocalPosition);
  ASSERT_TRUE(wait_until([&] { return node_->safety_check(NavigationAPI::POSITION_SET).message == refusal; }, WAIT_S));
  // Dropped after more than 2 s of silence, not before.
  EXPECT_GE((ros::Time::now() - silent_since).toSec(), 2.0);
}

TEST_F(HelmsmanVehicle, AGlobalPositionWithoutFixDoesNotCountAsPosition)
{
  device_type = "native-zarlsim";
  load_px4_defaults(*params_);
  start_vehicle(px4_in_air(0.0, 0.0, -10.0, 0.0));  // local position at the horizontal origin: not valid
  start_node();
  ASSERT_TRUE(wait_until([&] { return node_->safety_check(NavigationAPI::POSITION_HOLD).success; }, WAIT_S))
      << "a global fix stands in for the local position";

  vehicle_->set_fix_status(-1);
  EXPECT_TRUE(wait_until(
      [&] {
        return node_->safety_check(NavigationAPI::POSITION_HOLD).message ==
               "[ERROR] Position Hold service failed as Vehicle Position not available, wait for GPS lock or other "
               "position sensors to initialize";
      },
      WAIT_S));
}

// --- Home position and projection reference --------------------------------------------

TEST_F(HelmsmanVehicle, ArduPilotOriginIsPlacedFromTheCurrentPosition)
{
  load_ardupilot_defaults(*params_);
  vehicle_sim::Config config = px4_in_air(10.0, 5.0, -10.0, 0.0);
  config.flavour = vehicle_sim::Flavour::Apm;
  start_vehicle(config);
  start_node();
  // The node holds the vehicle state and the local position (10 m from the
  // origin: a valid one).
  ASSERT_TRUE(wait_until(
      [&] {
        NavigationAPI::TelemetrySnapshot snapshot;
        return node_->vehicle_state() && node_->take_snapshot(snapshot, false);
      },
      WAIT_S));

  vehicle_->publish_home_position();
  ASSERT_TRUE(wait_until([&] { return node_->projection_reference().init_done; }, WAIT_S));
  const mavros_msgs::HomePositionConstPtr home = node_->home_position();
  ASSERT_TRUE(home);

  // 10 m south and 5 m west of home.
  navigation_api::MapProjectionReference at_home;
  navigation_api::map_projection_init(at_home, home->latitude, home->longitude);
  double lat = 0.0;
  double lon = 0.0;
  navigation_api::map_projection_reproject(at_home, -10.0f, -5.0f, lat, lon);
  const navigation_api::MapProjectionReference ref = node_->projection_reference();
  EXPECT_NEAR(lat * zarl_common::DEG_TO_RAD, ref.lat_rad, 1e-15);
  EXPECT_NEAR(lon * zarl_common::DEG_TO_RAD, ref.lon_rad, 1e-15);
}

// --- DJI ---------------------------------------------------------------------------------------
// DJI's node reports no armed state: the node counts the vehicle as armed
// exactly while its flight status says it is in the air.

TEST_F(HelmsmanVehicle, DjiLegacyFirmwareReadsTheOlderFlightStatus)
{
  vehicle_sim::Config config;
  config.flavour = vehicle_sim::Flavour::Dji;
  config.dji_version = vehicle_sim::kDjiLegacyFirmware;
  start_vehicle(config);
  start_node(true);

  vehicle_->set_dji_flight_status(3);
  EXPECT_TRUE(wait_until([&] { return node_->is_armed(); }, WAIT_S));
  vehicle_->set_dji_flight_status(5);  // in the air on newer firmware
  EXPECT_TRUE(wait_until([&] { return !node_->is_armed(); }, WAIT_S));
  vehicle_->set_dji_flight_status(0);  // on the ground only on newer firmware
  EXPECT_TRUE(wait_until([&] { return node_->is_armed(); }, WAIT_S));
}

TEST_F(HelmsmanVehicle, DjiNewerFirmwareIsNotLegacy)
{
  vehicle_sim::Config config;
  config.flavour = vehicle_sim::Flavour::Dji;
  start_vehicle(config);
  start_node(true);
  vehicle_->set_dji_flight_status(5);
  EXPECT_TRUE(wait_until([&] { return node_->is_armed(); }, WAIT_S));
  vehicle_->set_dji_flight_status(0);
  EXPECT_TRUE(wait_until([&] { return !node_->is_armed(); }, WAIT_S));
}

// --- Goal layer -----------------------------------------------------------------------------

TEST_F(HelmsmanVehicle, EachSenderWaitsForItsOwnGoalAndCancelsOnlyIt)
{
  start_vehicle(vehicle_sim::Config());  // on the ground: goals are never reached
  NavigationAPI::PosGoals goals("goalrunner_pos");
  ASSERT_TRUE(goals.wait_for_server([] { return true; }));

  navigation_util::NavigationPosGoal goal;
  goal.pose.header.frame_id = "world";
  goal.pose.pose.orientation.w = 1.0;
  goal.pose.pose.position.z = -50.0;
  goal.tolerance = 0.5f;
  const auto first = goals.send(goal);
  goal.pose.pose.position.x = 7.0;
  const auto second = goals.send(goal);
  ASSERT_NE(first, second);

  // The newer goal ends the older one's wait with its own preemption...
  actionlib::SimpleClientGoalState end(actionlib::SimpleClientGoalState::LOST);
  ASSERT_TRUE(goals.wait_for_end(first, ros::Duration(30.0), end));
  EXPECT_EQ(actionlib::SimpleClientGoalState::PREEMPTED, end.state_);
  // ...while the newer goal runs on, untouched by a late cancel of the older.
  EXPECT_FALSE(goals.cancel(first));
  EXPECT_FALSE(goals.wait_for_end(second, ros::Duration(1.0), end));
  ASSERT_TRUE(goals.last_goal());
  EXPECT_EQ(7.0, goals.last_goal()->pose.pose.position.x);
  EXPECT_EQ(second, goals.last_ticket());

  EXPECT_TRUE(goals.cancel(second));
  ASSERT_TRUE(goals.wait_for_end(second, ros::Duration(30.0), end));
  EXPECT_EQ(actionlib::SimpleClientGoalState::PREEMPTED, end.state_);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "helmsman_vehicle_test");
  ros::NodeHandle nh;
  vehicle_sim::SimulatedClock clock(10.0);
  clock.start();
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
