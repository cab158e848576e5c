// helmsman's flight commands on a real ROS master, with the real node, the
// real goalrunner and the simulated vehicle (flight_world.h).

#include "flight_world.h"
#include "rest_takeoff_landing.h"
#include "takeoff_flight.h"

namespace
{

using namespace flight_test;

// ---------------------------------------------------------------------------
// A whole flight on PX4: arm, take off to 3 m, a relative move, a velocity,
// hold, land, with the simulated vehicle really flying it.

TEST_F(FlightTest, Px4FlightFromArmingToLanding)
{
  start_world(px4(false));
  grant_access();

  // Arm.
  const core_api::Arm arm = call<core_api::Arm>("navigation/arm", core_api::Arm::Request());
  EXPECT_TRUE(arm.response.success);
  EXPECT_EQ("[INFO] CAUTION!!! Vehicle armed", arm.response.message);
  ASSERT_EQ(1u, vehicle_->commands(400).size());
  EXPECT_EQ(1.0f, vehicle_->commands(400)[0].msg.param1);

  // Take off to 3 m: the autopilot climbs by itself, then the node holds.
  core_api::TakeOff::Request takeoff;
  takeoff.takeoff_alt = 3.0f;
  const core_api::TakeOff up = call<core_api::TakeOff>("navigation/take_off", takeoff);
  EXPECT_TRUE(up.response.success);
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", up.response.message);
  EXPECT_LT(vehicle_->position().down, -1.5);
  ASSERT_TRUE(vs::wait_until([this] { return vehicle_->mode() == "AUTO.LOITER"; }, 10.0));

  // Relative move of 1 m north: a goal at current + (1, 0, 0) that succeeds.
  ASSERT_TRUE(vs::wait_until([this] { return std::fabs(vehicle_->snapshot().vz_mps) < 1e-3; }, 10.0));
  const vs::Ned before = vehicle_->position();
  const size_t goals_before = tap_->pos_count();
  const core_api::PositionSet moved =
      call<core_api::PositionSet>("navigation/position_set", relative_move(1.0f, 0.0f, 0.0f, false));
  EXPECT_TRUE(moved.response.success) << moved.response.message;
  EXPECT_EQ("[INFO] Position Set service finished with state SUCCEEDED", moved.response.message);
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals_before, goal));
  // The switch to the API mode puts a hold goal first; the move is the last one.
  ASSERT_TRUE(vs::wait_until([&] { return tap_->pos_goals().back().pose.pose.position.x > before.north + 0.5; }, 10.0));
  goal = tap_->pos_goals().back();
  EXPECT_NEAR(before.north + 1.0, goal.pose.pose.position.x, 0.05);
  EXPECT_NEAR(before.east, goal.pose.pose.position.y, 0.05);
  EXPECT_NEAR(before.down, goal.pose.pose.position.z, 0.05);
  EXPECT_FLOAT_EQ(2.0f, goal.tolerance);
  EXPECT_TRUE(vehicle_->wait_for_position_near(before.north + 1.0, before.east, before.down, 0.1, wall_for(10)));

  // Velocity 1 m/s north with vz 0: PX4 holds the altitude instead.
  const double z_now = vehicle_->position().down;
  const size_t vel_before = tap_->vel_goals().size();
  core_api::VelocitySet::Request fly;
  fly.vx = 1.0f;
  const core_api::VelocitySet flown = call<core_api::VelocitySet>("navigation/velocity_set", fly);
  EXPECT_TRUE(flown.response.success) << flown.response.message;
  EXPECT_EQ("[INFO] Velocity Set service finished with state SUCCEEDED", flown.response.message);
  navigation_util::NavigationVelGoal vel_goal;
  ASSERT_TRUE(tap_->wait_for_vel_goal(vel_before, vel_goal));
  EXPECT_EQ("world_alt_rate_invalid", vel_goal.twist.header.frame_id);
  EXPECT_TRUE(vel_goal.alt_rate_invalid);
  EXPECT_NEAR(z_now, vel_goal.twist.twist.linear.z, 0.05);
  EXPECT_DOUBLE_EQ(1.0, vel_goal.twist.twist.linear.x);
  const auto streamed = vehicle_->velocity_setpoints();
  ASSERT_FALSE(streamed.empty());
  EXPECT_EQ("world_alt_rate_invalid", streamed.back().msg.header.frame_id);
  EXPECT_DOUBLE_EQ(vel_goal.twist.twist.linear.z, streamed.back().msg.twist.linear.z);
  EXPECT_GT(vehicle_->snapshot().vx_mps, 0.5);

  // Hold: a goal at the current pose, then the hold mode.
  const size_t holds_before = tap_->pos_count();
  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  EXPECT_TRUE(held.response.success);
  EXPECT_EQ("[INFO] PositionHold service initiated successfully", held.response.message);
  ASSERT_TRUE(tap_->wait_for_pos_goal("world", holds_before, goal));
  EXPECT_EQ("AUTO.LOITER", vehicle_->set_mode_requests().back().msg.custom_mode);
  EXPECT_TRUE(vehicle_->wait_for_mode("AUTO.LOITER", 10.0));

  // Land where it is; the wait follows the extended state.
  core_api::Land::Request land;
  const core_api::Land down = call<core_api::Land>("navigation/land", land);
  EXPECT_TRUE(down.response.success) << down.response.message;
  EXPECT_EQ("[INFO] Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND parameter",
            down.response.message);
  EXPECT_TRUE(vehicle_->landed());
  EXPECT_EQ(1u, vehicle_->commands(21).size());
}

// ---------------------------------------------------------------------------
// Arm and disarm.

TEST_F(FlightTest, ArmWaitsUpToThreeSecondsForTheArmedState)
{
  vs::Config config = px4(false);
  start_world(config);
  grant_access();
  sim_clock->set_speed_factor(2.0);  // the 1.5 s and 3 s edges need resolution

  // The vehicle arms at once, but its state reports are held back for 1.5 s:
  // the first one to show it armed comes with the next heartbeat, 1.5 to
  // 2.5 s after the command, well within the 3 s.
  vehicle_->stop_stream(vs::Stream::State);
  ros::Time accepted;
  std::thread late_report([this, &accepted] {
    if (vehicle_->wait_for_commands(400, 1, 10.0))
    {
      accepted = ros::Time::now();
      vs::wait_until([&] { return ros::Time::now() >= accepted + ros::Duration(1.5); }, 10.0);
      vehicle_->start_stream(vs::Stream::State);
    }
  });
  const core_api::Arm late = call<core_api::Arm>("navigation/arm", core_api::Arm::Request());
  const ros::Time answered = ros::Time::now();
  late_report.join();
  EXPECT_GE((answered - accepted).toSec(), 1.5);
  EXPECT_TRUE(late.response.success);
  EXPECT_EQ("[INFO] CAUTION!!! Vehicle armed", late.response.message);
  ASSERT_EQ(1u, vehicle_->commands(400).size());
  EXPECT_EQ(1.0f, vehicle_->commands(400)[0].msg.param1);
}

TEST_F(FlightTest, ArmWithoutAnArmedReportFailsAfterThreeSeconds)
{
  start_world(px4(false));
  grant_access();
  vehicle_->stop_stream(vs::Stream::State);
  const ros::Time asked = ros::Time::now();
  const core_api::Arm never = call<core_api::Arm>("navigation/arm", core_api::Arm::Request());
  EXPECT_FALSE(never.response.success);
  EXPECT_EQ("[FATAL] Vehicle did not transition to ARMED state within 3s. Try arming with RC", never.response.message);
  EXPECT_GE((ros::Time::now() - asked).toSec(), 2.9);
  EXPECT_EQ(1u, vehicle_->commands(400).size());
}

// The waits for the vehicle state end on the state message itself. The state
// comes with the autopilot's heartbeat: the clock moves on until helmsman
// holds the report and then stands still, where no 100 ms poll could ever
// look again; yet the answers come.
TEST_F(FlightTest, ModeSwitchArmAndDisarmEndOnTheStateReportWhileTheClockStandsStill)
{
  vs::Config config = px4(false);
  start_world(config);
  grant_access();
  vehicle_->set_mode("POSCTL");  // the pilot takes over: access is gone
  ASSERT_TRUE(vs::wait_until([this] { return !access_granted(); }, 10.0));
  vehicle_->set_mode_switch_delay(0.05);
  sim_clock->pause();

  // Access request: 0.5 s for the hold setpoint to settle, then the switch,
  // which the vehicle makes 50 ms after the request and shows with its next
  // heartbeat.
  const size_t mode_requests = vehicle_->set_mode_requests().size();
  core_api::AccessRequest::Request enable;
  enable.enable_access = true;
  auto access = std::async(std::launch::async,
                           [&enable] { return call<core_api::AccessRequest>("navigation/access_request", enable); });
  for (int step = 0; step < 100 && vehicle_->set_mode_requests().size() == mode_requests; ++step)
  {
    sim_clock->advance(0.1);
    vehicle_->wait_for([&] { return vehicle_->set_mode_requests().size() > mode_requests; }, 0.05);
  }
  ASSERT_EQ("OFFBOARD", vehicle_->set_mode_requests().back().msg.custom_mode);
  ASSERT_TRUE(advance_until_helmsman_holds([](const mavros_msgs::State& state) { return state.mode == "OFFBOARD"; }));
  core_api::AccessRequest granted;
  EXPECT_TRUE(answered_while_paused(access, granted)) << "the mode switch waited for a poll";
  EXPECT_EQ("[INFO] API access Enabled.", granted.response.message);

  // Arm, then disarm: the vehicle's state report is held back until the
  // command's answer is in, and comes with the next heartbeat.
  for (const float param1 : {1.0f, 0.0f})
  {
    SCOPED_TRACE(param1 == 1.0f ? "arm" : "disarm");
    sim_clock->pause();
    vehicle_->stop_stream(vs::Stream::State);
    const size_t commands = vehicle_->commands(400).size();
    auto pending = std::async(std::launch::async, [param1] {
      core_api::Disarm answer;  // the same two answer fields for both
      if (param1 == 1.0f)
      {
        const core_api::Arm armed = call<core_api::Arm>("navigation/arm", core_api::Arm::Request());
        answer.response.success = armed.response.success;
        answer.response.message = armed.response.message;
      }
      else
      {
        answer = call<core_api::Disarm>("navigation/disarm", core_api::Disarm::Request());
      }
      return answer;
    });
    ASSERT_TRUE(vehicle_->wait_for_commands(400, commands + 1, 10.0));
    EXPECT_EQ(param1, vehicle_->commands(400).back().msg.param1);
    sim_clock->advance(COMMAND_ANSWER_S);
    vehicle_->start_stream(vs::Stream::State);
    ASSERT_TRUE(advance_until_helmsman_holds(
        [param1](const mavros_msgs::State& state) { return state.armed == (param1 == 1.0f); }));
    core_api::Disarm done;
    EXPECT_TRUE(answered_while_paused(pending, done)) << "the wait for the state report waited for a poll";
    EXPECT_TRUE(done.response.success);
    EXPECT_EQ(param1 == 1.0f ? "[INFO] CAUTION!!! Vehicle armed" : "[INFO] Vehicle disarmed successfully",
              done.response.message);
  }
}

// A mission start is judged by the mode the vehicle shows next, and that wait
// too ends on the state report (held back until the command's answer is in),
// not on a poll.
TEST_F(FlightTest, WaypointExecuteEndsOnTheMissionModeReportWhileTheClockStandsStill)
{
  vs::Config config = px4(false);
  start_world(config);
  grant_access();
  vehicle_->set_mode_switch_delay(0.05);
  sim_clock->pause();

  vehicle_->stop_stream(vs::Stream::State);
  auto pending = std::async(std::launch::async, [] {
    return call<core_api::WaypointExecute>("navigation/waypoint_execute", core_api::WaypointExecute::Request());
  });
  ASSERT_TRUE(vehicle_->wait_for_commands(300, 1, 10.0));
  sim_clock->advance(COMMAND_ANSWER_S);
  vehicle_->start_stream(vs::Stream::State);
  ASSERT_TRUE(
      advance_until_helmsman_holds([](const mavros_msgs::State& state) { return state.mode == "AUTO.MISSION"; }));
  core_api::WaypointExecute started;
  EXPECT_TRUE(answered_while_paused(pending, started)) << "the wait for the mission mode waited for a poll";
  EXPECT_TRUE(started.response.success);
  EXPECT_EQ("[INFO] Waypoint Execution initiated", started.response.message);
  EXPECT_EQ("AUTO.MISSION", vehicle_->mode());
}

// Only a state that arrived after the mission start shows what it brought. PX4
// has just ended a climb in its hold mode by itself, while the last state
// helmsman holds still shows the take-off (a class a mission passes through),
// and the autopilot refuses the start: no mission is taken for started.
TEST_F(FlightTest, WaypointExecuteIsNotJudgedByTheStateFromBeforeItsCommand)
{
  start_world(px4(true));
  grant_access();
  vehicle_->set_mode("AUTO.TAKEOFF");
  sim_clock->pause();
  ASSERT_TRUE(
      advance_until_helmsman_holds([](const mavros_msgs::State& state) { return state.mode == "AUTO.TAKEOFF"; }));
  vehicle_->set_mode("AUTO.LOITER");  // shown with the next heartbeat, a second away
  vehicle_->set_service_answer("mavros/cmd/command", vs::Answer::Refuse);

  auto pending = std::async(std::launch::async, [] {
    return call<core_api::WaypointExecute>("navigation/waypoint_execute", core_api::WaypointExecute::Request());
  });
  ASSERT_TRUE(vehicle_->wait_for_commands(300, 1, 10.0));
  ASSERT_TRUE(
      advance_until_helmsman_holds([](const mavros_msgs::State& state) { return state.mode == "AUTO.LOITER"; }));
  sim_clock->resume();
  const core_api::WaypointExecute refused = pending.get();
  EXPECT_FALSE(refused.response.success);
  EXPECT_EQ("[ERROR] Vehicle rejected Waypoint Execute command", refused.response.message);
  EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
}

// When the state never shows the change, the waits keep their limits and texts.
TEST_F(FlightTest, DisarmAndModeSwitchGiveUpAfterTwoSeconds)
{
  start_world(px4(false));
  grant_access();
  ASSERT_TRUE(call<core_api::Arm>("navigation/arm", core_api::Arm::Request()).response.success);

  struct Case
  {
    const char* name;
    std::function<void()> prepare;
    std::function<std::string()> ask;
    double limit_s;  // simulated seconds from the request, settling included
    const char* expected;
  };
  const Case cases[] = {
      {"disarm never reported", [this] { vehicle_->stop_stream(vs::Stream::State); },
       [] { return call<core_api::Disarm>("navigation/disarm", core_api::Disarm::Request()).response.message; }, 2.0,
       "[FATAL] Vehicle did not transition to DISARMED state within 2s. Try disarming with RC"},
      {"API mode never shown",
       [this] {
         vehicle_->start_stream(vs::Stream::State);
         vehicle_->set_mode("POSCTL");
         ASSERT_TRUE(vs::wait_until([this] { return !access_granted(); }, 10.0));
         vehicle_->set_mode_switch_delay(1000.0);
       },
       [] {
         core_api::AccessRequest::Request enable;
         enable.enable_access = true;
         return call<core_api::AccessRequest>("navigation/access_request", enable).response.message;
       },
       0.5 + 2.0, "[FATAL] API access not granted by vehicle. Try again."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    c.prepare();
    const ros::Time asked = ros::Time::now();
    EXPECT_EQ(c.expected, c.ask());
    const double waited_s = (ros::Time::now() - asked).toSec();
    EXPECT_GE(waited_s, c.limit_s - 0.15);
    EXPECT_LT(waited_s, c.limit_s + 5.0);
  }
}

TEST_F(FlightTest, DisarmPreemptsTheWaitingGoalAndIsRefusedInTheAirButNotOnTheGround)
{
  vs::Config config = px4(true);  // 3 m up
  config.max_speed_mps = 0.2;     // the move outlasts the disarm
  start_world(config);
  grant_access();

  const size_t goals_before = tap_->pos_count();
  auto waiting = std::async(std::launch::async, [this] {
    return call<core_api::PositionSet>("navigation/position_set", relative_move(50.0f, 0.0f, 0.0f, false));
  });
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals_before, goal));
  ASSERT_TRUE(vs::wait_until([&] { return tap_->pos_goals().back().pose.pose.position.x > 40.0; }, 10.0));

  // The autopilot refuses a disarm in the air (no force value): the answer
  // says so and the vehicle stays up.
  core_api::Disarm disarm = call<core_api::Disarm>("navigation/disarm", core_api::Disarm::Request());
  const core_api::PositionSet preempted = waiting.get();
  EXPECT_FALSE(preempted.response.success);
  EXPECT_EQ("[INFO] Position Set service finished with state PREEMPTED", preempted.response.message);
  EXPECT_FALSE(disarm.response.success);
  EXPECT_EQ("[FATAL] Vehicle rejected Disarm command", disarm.response.message);
  auto disarms = vehicle_->commands(400);
  ASSERT_EQ(1u, disarms.size());
  EXPECT_EQ(0.0f, disarms[0].msg.param1);
  EXPECT_TRUE(vehicle_->armed());
  EXPECT_FALSE(vehicle_->landed());
  EXPECT_LT(vehicle_->position().down, -2.5);

  // On the ground the same request disarms.
  vehicle_->set_mode("AUTO.LOITER");  // no longer flying the streamed setpoint
  vehicle_->set_landed(true);
  ASSERT_TRUE(vs::wait_until([this] { return helmsman_sees_on_ground(); }, 10.0));
  disarm = call<core_api::Disarm>("navigation/disarm", core_api::Disarm::Request());
  EXPECT_TRUE(disarm.response.success) << disarm.response.message;
  EXPECT_EQ("[INFO] Vehicle disarmed successfully", disarm.response.message);
  disarms = vehicle_->commands(400);
  ASSERT_EQ(2u, disarms.size());
  EXPECT_EQ(0.0f, disarms[1].msg.param1);
  EXPECT_FALSE(vehicle_->armed());
}

// In-flight commands need a vehicle that is armed and in the air: a vehicle
// reported in the air but disarmed, or armed but on the ground, gets no goal.
class InFlightRefusal : public FlightTest
{
 protected:
  void expect_refused(bool airborne, const std::string& refusal)
  {
    start_world(px4(airborne));
    grant_access();
    if (airborne)
    {
      // The vehicle's last report stays "in the air".
      vehicle_->stop_stream(vs::Stream::ExtendedState);
      vehicle_->set_armed(false);
    }
    else
    {
      vehicle_->set_armed(true);
    }
    ASSERT_TRUE(vs::wait_until([&] { return helmsman_->vehicle_state()->armed != airborne; }, 10.0));
    ASSERT_EQ(airborne, helmsman_sees_airborne(false));
    const size_t pos_goals = tap_->pos_count();
    const size_t vel_goals = tap_->vel_goals().size();

    const core_api::PositionSet moved =
        call<core_api::PositionSet>("navigation/position_set", relative_move(1.0f, 0.0f, 0.0f, false));
    EXPECT_FALSE(moved.response.success);
    EXPECT_EQ(0u, moved.response.message.find(refusal + "Position Set command")) << moved.response.message;
    core_api::VelocitySet::Request fly;
    fly.vx = 1.0f;
    const core_api::VelocitySet flown = call<core_api::VelocitySet>("navigation/velocity_set", fly);
    EXPECT_FALSE(flown.response.success);
    EXPECT_EQ(0u, flown.response.message.find(refusal + "Velocity Set command")) << flown.response.message;
    EXPECT_EQ(pos_goals, tap_->pos_count());
    EXPECT_EQ(vel_goals, tap_->vel_goals().size());
  }
};

TEST_F(InFlightRefusal, DisarmedVehicleReportedInTheAir)
{
  expect_refused(true, "[ERROR] System NOT ARMED!!! Rejecting ");
}

TEST_F(InFlightRefusal, ArmedVehicleOnTheGround)
{
  expect_refused(false, "[ERROR] Vehicle takeoff not detected. Rejecting ");
}

// A newer command ends a synchronous landing: the hold is answered at once,
// and the landing answers the override text instead of waiting for the ground.
TEST_F(FlightTest, PositionHoldDuringASynchronousLandOverridesIt)
{
  vs::Config config = px4(true);
  config.max_vertical_speed_mps = 0.05;  // 3 m take a minute: far longer than the test
  start_world(config);
  grant_access();

  auto landing =
      std::async(std::launch::async, [] { return call<core_api::Land>("navigation/land", core_api::Land::Request()); });
  ASSERT_TRUE(vehicle_->wait_for_commands(21, 1, 10.0));
  ASSERT_TRUE(vs::wait_until([this] { return vehicle_->mode() == "AUTO.LAND"; }, 10.0));

  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  EXPECT_TRUE(held.response.success) << held.response.message;
  EXPECT_EQ("[INFO] PositionHold service initiated successfully", held.response.message);
  ASSERT_EQ(std::future_status::ready, landing.wait_for(std::chrono::seconds(10)));
  const core_api::Land land = landing.get();
  EXPECT_FALSE(land.response.success);
  EXPECT_EQ("[WARN] Vehicle Land override called. Received a navigation request from user. Aborting Land.",
            land.response.message);
  EXPECT_FALSE(vehicle_->landed());
}

// A synchronous landing asked 1 m into a REST take-off's climb, with the
// landed state relayed (rest_takeoff_landing.h).
class LandAskedJustAfterRestTakeOff : public LandDuringRestTakeOff
{
 protected:
  static constexpr int ROUNDS = 2;
  static constexpr double CLIMBED_M = 1.0;  // up when the landing is asked

  void expect_answer_once_landed(const vs::Config& config, const std::string& landed_text)
  {
    start_world(config);
    grant_access();
    for (int round = 1; round <= ROUNDS && !HasFatalFailure(); ++round)
    {
      SCOPED_TRACE("round " + std::to_string(round));
      land_during_climb(CLIMBED_M, landed_text, [this] {
        ASSERT_TRUE(helmsman_sees_on_ground()) << "a heartbeat showed the climb before the landing was asked";
      });
    }
  }
};

TEST_F(LandAskedJustAfterRestTakeOff, Px4AnswersOnlyOnceLanded)
{
  expect_answer_once_landed(
      px4(false),
      "[INFO] Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND parameter");
}

TEST_F(LandAskedJustAfterRestTakeOff, ArduPilotAnswersOnlyOnceLanded)
{
  expect_answer_once_landed(
      apm(false),
      "[INFO] Vehicle Landed successfully. To enable AUTO-DISARM on land in APM set DISARM_DELAY parameter");
}

// ---------------------------------------------------------------------------
// Take-off.

TEST_F(FlightTest, TakeOffOnDisarmedPx4ArmsFirstClimbsInAutoTakeoffThenHolds)
{
  vs::Config config = px4(false);
  config.start_yaw_rad = 0.3;
  start_world(config);
  grant_access();
  const double fix_altitude_m = helmsman_->global_fix()->altitude;
  const double ground_z = vehicle_->position().down;

  core_api::TakeOff::Request request;
  request.takeoff_alt = 3.0f;
  const core_api::TakeOff answer = call<core_api::TakeOff>("navigation/take_off", request);
  EXPECT_TRUE(answer.response.success);
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", answer.response.message);
  // The answer comes once PX4 has ended its take-off, within its altitude
  // acceptance radius below the asked height; it climbs on to it and holds
  // there by itself.
  EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
  EXPECT_LT(vehicle_->position().down, ground_z - 3.0 + PX4_TAKEOFF_ALT_RADIUS_M + 0.05);
  EXPECT_TRUE(vehicle_->wait_for_position_near(0.0, 0.0, ground_z - 3.0, 0.05, wall_for(5)));

  EXPECT_EQ("2.500000", knobkeeper_->value("MIS_TAKEOFF_ALT").value_or("not written"));

  const auto takeoffs = vehicle_->commands(22);
  ASSERT_EQ(1u, takeoffs.size());
  EXPECT_FLOAT_EQ(static_cast<float>(fix_altitude_m + 3.0), takeoffs[0].msg.param7);
  EXPECT_NEAR(0.3, takeoffs[0].msg.param4, 1e-3);
  EXPECT_TRUE(std::isnan(takeoffs[0].msg.param5));
  EXPECT_TRUE(std::isnan(takeoffs[0].msg.param6));
  ASSERT_EQ(1u, vehicle_->commands(400).size());

  // Armed first, then the take-off command; nothing asks for OFFBOARD after it.
  const auto calls = vehicle_->service_calls();
  size_t arm_at = calls.size();
  size_t takeoff_at = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
  {
    if (calls[i].service == "mavros/cmd/command" && calls[i].detail == "400")
    {
      arm_at = i;
    }
    if (calls[i].service == "mavros/cmd/command" && calls[i].detail == "22")
    {
      takeoff_at = i;
    }
  }
  ASSERT_LT(takeoff_at, calls.size());
  EXPECT_LT(arm_at, takeoff_at);
  for (size_t i = takeoff_at; i < calls.size(); ++i)
  {
    EXPECT_FALSE(calls[i].service == "mavros/set_mode" && calls[i].detail == "OFFBOARD")
        << "a sub-step of the take-off switched back to OFFBOARD";
  }

  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("takeoff", 0, goal));
  EXPECT_NEAR(ground_z - 3.0, goal.pose.pose.position.z, 0.05);
  EXPECT_FLOAT_EQ(1.5f, goal.tolerance);
  EXPECT_FALSE(goal.xy_valid);
  EXPECT_NEAR(0.3, yaw_of(goal.pose.pose.orientation), 1e-3);

  // PX4 flew the whole climb in AUTO.TAKEOFF and went to AUTO.LOITER by
  // itself; no setpoint of the take-off (or of a hold on the way up) reached
  // it meanwhile: only the hold on the ground may still have been streaming
  // until goalrunner took the take-off goal.
  const auto modes = vehicle_->mode_changes();
  size_t entered = modes.size();
  for (size_t i = 0; i < modes.size(); ++i)
  {
    if (modes[i].msg == "AUTO.TAKEOFF")
    {
      entered = i;
    }
  }
  ASSERT_LT(entered + 1, modes.size()) << "never left AUTO.TAKEOFF";
  EXPECT_EQ("AUTO.LOITER", modes[entered + 1].msg);
  for (const auto& setpoint : vehicle_->position_setpoints())
  {
    if (setpoint.ros_time > modes[entered].ros_time && setpoint.ros_time < modes[entered + 1].ros_time)
    {
      EXPECT_NEAR(ground_z, setpoint.msg.pose.position.z, 0.05) << "setpoint streamed during the climb";
    }
  }
  EXPECT_EQ(0u, vehicle_->offboard_losses());
}

// A climb too short for the heartbeat to show it: PX4 has climbed and holds
// by itself before any state since the command has come, and the last state
// still shows OFFBOARD from before it. The take-off does not end on that
// stale state (whose mode would have the final hold send a position set): it
// ends on the next state, which finds PX4 holding, and holds nothing itself.
TEST_F(FlightTest, Px4ClimbOverBeforeTheNextStateEndsOnThatState)
{
  start_world(px4(false));
  grant_access();
  const double ground_z = vehicle_->position().down;
  ASSERT_TRUE(call<core_api::Arm>("navigation/arm", core_api::Arm::Request()).response.success);
  vehicle_->stop_stream(vs::Stream::State);

  vs::LogRecorder log(false);
  core_api::TakeOff::Request request;
  request.takeoff_alt = 1.5f;
  auto pending =
      std::async(std::launch::async, [&request] { return call<core_api::TakeOff>("navigation/take_off", request); });
  ASSERT_TRUE(vehicle_->wait_for(
      [this] { return vehicle_->mode() == "AUTO.LOITER" && vehicle_->snapshot().vz_mps == 0.0; }, wall_for(10)));
  ASSERT_TRUE(vs::wait_until([this] { return !tap_->result_time("takeoff").isZero(); }, wall_for(5)));
  const ros::Time climbed = ros::Time::now();
  ASSERT_TRUE(vs::wait_until([&] { return ros::Time::now() > climbed + ros::Duration(1.0); }, wall_for(2)));
  vehicle_->start_stream(vs::Stream::State);

  const core_api::TakeOff answer = pending.get();
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", answer.response.message);
  EXPECT_NEAR(ground_z - 1.5, vehicle_->position().down, 0.05);
  EXPECT_EQ(0u, log.count("Nav: Position Hold command received"));
  EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
}

// PX4 from the ground, again and again, its state coming with the 1 Hz
// heartbeat: every take-off ends within 15 s, when PX4 ends it within its
// altitude acceptance radius, and PX4 climbs on to the asked height and holds
// there by itself (no warning about it, no hold of helmsman's); then every
// kind of command flies, with the setpoints streaming whenever the vehicle is
// in OFFBOARD.
TEST_F(FlightTest, Px4TakesOffToTheAskedHeightAgainAndAgainThenEveryCommandFlies)
{
  start_world(px4(false));
  grant_access();
  const double ground_z = vehicle_->position().down;

  const float heights_m[] = {1.5f, 3.0f, 1.5f, 3.0f};
  for (size_t round = 0; round < 4; ++round)
  {
    SCOPED_TRACE("take-off " + std::to_string(round + 1) + " to " + std::to_string(heights_m[round]) + " m");
    vs::LogRecorder log(false);
    core_api::TakeOff::Request takeoff;
    takeoff.takeoff_alt = heights_m[round];
    const ros::Time asked = ros::Time::now();
    const core_api::TakeOff up = call<core_api::TakeOff>("navigation/take_off", takeoff);
    EXPECT_TRUE(up.response.success) << up.response.message;
    EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", up.response.message);
    EXPECT_LT((ros::Time::now() - asked).toSec(), 15.0);
    EXPECT_LT(vehicle_->position().down, ground_z - heights_m[round] + PX4_TAKEOFF_ALT_RADIUS_M + 0.05);
    EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
    EXPECT_TRUE(vehicle_->wait_for_position_near(0.0, 0.0, ground_z - heights_m[round], 0.05, wall_for(5)));
    EXPECT_EQ(0u, vehicle_->offboard_losses());
    EXPECT_EQ(0u, log.count(ros::console::levels::Warn, "Nav: "));
    EXPECT_EQ(0u, log.count("Nav: Position Hold command received"));
    if (round == 3)
    {
      break;
    }
    const core_api::Land down = call<core_api::Land>("navigation/land", core_api::Land::Request());
    EXPECT_TRUE(down.response.success) << down.response.message;
    ASSERT_TRUE(vehicle_->wait_for_landed(true, wall_for(10)));
    ASSERT_TRUE(vehicle_->wait_for_armed(false, wall_for(10)));
    ASSERT_TRUE(vs::wait_until([this] { return helmsman_sees_on_ground(); }, wall_for(10)));
  }
  EXPECT_EQ(4u, vehicle_->commands(22).size());

  const vs::Ned before = vehicle_->position();
  const core_api::PositionSet moved =
      call<core_api::PositionSet>("navigation/position_set", relative_move(1.0f, 0.0f, 0.0f, false));
  EXPECT_EQ("[INFO] Position Set service finished with state SUCCEEDED", moved.response.message);
  EXPECT_TRUE(vehicle_->wait_for_position_near(before.north + 1.0, before.east, before.down, 0.1, wall_for(10)));

  core_api::VelocitySet::Request fly;
  fly.vx = 1.0f;
  const core_api::VelocitySet flown = call<core_api::VelocitySet>("navigation/velocity_set", fly);
  EXPECT_EQ("[INFO] Velocity Set service finished with state SUCCEEDED", flown.response.message);

  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  EXPECT_EQ("[INFO] PositionHold service initiated successfully", held.response.message);
  EXPECT_TRUE(vehicle_->wait_for_mode("AUTO.LOITER", wall_for(5)));

  const vs::Ned held_at = vehicle_->position();
  const core_api::PositionSet later =
      call<core_api::PositionSet>("navigation/position_set", relative_move(0.0f, 2.0f, 0.0f, true));
  EXPECT_TRUE(starts_with(later.response.message, "[INFO] Position Set service initiated successfully. async=true"))
      << later.response.message;
  EXPECT_TRUE(vehicle_->wait_for_position_near(held_at.north, held_at.east + 2.0, held_at.down, 0.1, wall_for(10)));
  EXPECT_EQ("OFFBOARD", vehicle_->mode());
  EXPECT_EQ(0u, vehicle_->offboard_losses());
}

// ArduPilot climbs in GUIDED, armed first, and stays in GUIDED at the
// height: the final hold waits for the height, then brakes there.
TEST_F(FlightTest, ArduPilotTakeOffClimbsInGuidedToTheAskedHeightThenHolds)
{
  vs::Config config = apm(false);
  config.max_vertical_speed_mps = 0.5;  // the climb outlasts the steps of a hold taken halfway up
  start_world(config);
  grant_access();
  const double ground_z = vehicle_->position().down;

  core_api::TakeOff::Request request;
  request.takeoff_alt = 3.0f;
  const ros::Time asked = ros::Time::now();
  const core_api::TakeOff up = call<core_api::TakeOff>("navigation/take_off", request);
  EXPECT_TRUE(up.response.success) << up.response.message;
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", up.response.message);
  EXPECT_LT((ros::Time::now() - asked).toSec(), 15.0);
  const auto arms = vehicle_->commands(400);
  const auto takeoffs = vehicle_->commands(22);
  ASSERT_EQ(1u, arms.size());
  ASSERT_EQ(1u, takeoffs.size());
  EXPECT_LT(arms[0].ros_time, takeoffs[0].ros_time) << "ArduPilot takes off only once armed";
  EXPECT_NEAR(3.0, takeoffs[0].msg.param7, 0.05) << "metres above home";
  EXPECT_TRUE(vehicle_->wait_for_mode("BRAKE", wall_for(5)));
  EXPECT_NEAR(ground_z - 3.0, vehicle_->position().down, 0.05);
}

// A take-off asked just as the vehicle disarmed itself (armed on the ground
// for too long), while its last state still shows it armed: helmsman does not
// arm it again and sends the command; the next state shows the vehicle
// disarmed. The take-off ends there instead of waiting 30 s on a vehicle that
// cannot climb, and nothing holds or arms it behind its pilot's back.
class SelfDisarmedTakeOff : public FlightTest
{
 protected:
  void expect_ends_at_once(const vs::Config& config, const std::string& expected)
  {
    start_world(config);
    grant_access();
    ASSERT_TRUE(call<core_api::Arm>("navigation/arm", core_api::Arm::Request()).response.success);
    // The heartbeat that would show the disarm has not come yet.
    vehicle_->stop_stream(vs::Stream::State);
    ASSERT_TRUE(vehicle_->wait_for([this] { return vehicle_->self_disarms() == 1; }, wall_for(15)));
    ASSERT_TRUE(helmsman_->vehicle_state()->armed);
    const size_t modes_before = vehicle_->set_mode_requests().size();

    vs::LogRecorder log(false);
    core_api::TakeOff::Request request;
    request.takeoff_alt = 3.0f;
    const ros::Time asked = ros::Time::now();
    auto pending =
        std::async(std::launch::async, [&request] { return call<core_api::TakeOff>("navigation/take_off", request); });
    ASSERT_TRUE(vehicle_->wait_for_commands(22, 1, wall_for(10)));
    vehicle_->start_stream(vs::Stream::State);
    ASSERT_EQ(std::future_status::ready, pending.wait_for(std::chrono::duration<double>(wall_for(30))));
    const core_api::TakeOff answer = pending.get();
    EXPECT_LT((ros::Time::now() - asked).toSec(), 10.0) << "the take-off waited on a disarmed vehicle";
    EXPECT_FALSE(answer.response.success);
    EXPECT_EQ(expected, answer.response.message);
    EXPECT_FALSE(vehicle_->armed());
    EXPECT_EQ(1u, vehicle_->commands(400).size()) << "armed again";
    EXPECT_EQ(0u, log.count("Nav: Position Hold command received"));
    EXPECT_EQ(modes_before, vehicle_->set_mode_requests().size());
  }
};

TEST_F(SelfDisarmedTakeOff, Px4AcceptsTheCommandAndTheNextStateEndsTheTakeOff)
{
  expect_ends_at_once(px4(false),
                      "[WARN] Takeoff service not finished before timeout of 30s. Seems like vehicle is still in "
                      "disarmed state. Try arming with RC.");
}

TEST_F(SelfDisarmedTakeOff, ArduPilotRefusesTheCommand)
{
  expect_ends_at_once(apm(false), "[FATAL] Autopilot rejected TakeOff command");
}

// A synchronous take-off whose goal is not reached within the 30 s: with an
// armed vehicle it says so and holds; with a vehicle still disarmed it gives
// the autopilot's advice and holds nothing.
class TakeOffTimeout : public FlightTest
{
 protected:
  void expect_timeout(const vs::Config& config, float takeoff_alt, const std::string& expected, size_t holds)
  {
    start_world(config);
    if (config.flavour != vs::Flavour::Dji)
    {
      grant_access();
    }
    vs::LogRecorder log(false);
    core_api::TakeOff::Request request;
    request.takeoff_alt = takeoff_alt;
    const ros::Time asked = ros::Time::now();
    const core_api::TakeOff answer = call<core_api::TakeOff>("navigation/take_off", request);
    EXPECT_GE((ros::Time::now() - asked).toSec(), 30.0);
    EXPECT_FALSE(answer.response.success);
    EXPECT_EQ(expected, answer.response.message);
    EXPECT_EQ(holds, log.count("Nav: Position Hold command received"));
  }
};

TEST_F(TakeOffTimeout, ArmedPx4ClimbingTooSlowlyIsHeld)
{
  vs::Config config = px4(false);
  config.max_vertical_speed_mps = 0.2;  // 6 m in 30 s; for 10 m the goal is reached at 8 m
  expect_timeout(config, 10.0f,
                 "[WARN] Takeoff service not finished before timeout of 30s. Triggering position hold command", 1);
  EXPECT_EQ("AUTO.LOITER", vehicle_->set_mode_requests().back().msg.custom_mode);
  EXPECT_TRUE(vehicle_->wait_for_mode("AUTO.LOITER", wall_for(5)));
}

TEST_F(TakeOffTimeout, DjiWhoseMotorsNeverStartIsNotHeld)
{
  vs::Config config;
  config.flavour = vs::Flavour::Dji;
  config.dji_takeoff_height_m = 0.0;  // the take-off task never lifts off
  expect_timeout(config, 3.0f,
                 "[WARN] Takeoff service not finished before timeout of 30s. Seems like vehicle is still in disarmed "
                 "state. Make sure throttle stick is exactly at center.",
                 0);
}

// The pilot, a failsafe or a ground station may take the vehicle over while
// it climbs. A pilot mode ends the take-off at once (the vehicle-state rules
// take it over); a return or a landing lets it end as it would, but its own
// hold then leaves the vehicle in that mode: no mode request follows, and the
// vehicle stays there.
class TakeOffTakenOver : public FlightTest
{
 protected:
  // A PX4 take-off to `takeoff_alt`, switched to AUTO.RTL once `switch_now`
  // holds; answers the take-off's answer. Home is placed at the local origin
  // first, as a ground station does, so that arming does not move it.
  core_api::TakeOff take_off_then_return(const vs::Config& config, float takeoff_alt,
                                         const std::function<bool()>& switch_now)
  {
    start_world(config);
    vehicle_->set_home(config.home_latitude_deg, config.home_longitude_deg, config.home_altitude_m);
    grant_access();
    core_api::TakeOff::Request request;
    request.takeoff_alt = takeoff_alt;
    auto pending =
        std::async(std::launch::async, [request] { return call<core_api::TakeOff>("navigation/take_off", request); });
    EXPECT_TRUE(vs::wait_until(switch_now, wall_for(30)));
    EXPECT_EQ("AUTO.TAKEOFF", vehicle_->mode());
    modes_at_switch_ = vehicle_->set_mode_requests().size();
    vehicle_->set_mode("AUTO.RTL");
    return pending.get();
  }

  void expect_left_in_return_mode()
  {
    // Two heartbeats later nothing has taken the vehicle back.
    const ros::Time answered = ros::Time::now();
    ASSERT_TRUE(vs::wait_until([&] { return ros::Time::now() > answered + ros::Duration(2.5); }, wall_for(3)));
    EXPECT_EQ("AUTO.RTL", vehicle_->mode());
    EXPECT_EQ(modes_at_switch_, vehicle_->set_mode_requests().size()) << "helmsman switched the vehicle back";
    EXPECT_EQ(0u, log_.count("Nav: Position Hold command received"));
  }

  vs::LogRecorder log_{false};
  size_t modes_at_switch_ = 0;
};

TEST_F(TakeOffTakenOver, ReturnModeAfterTheGoalIsReachedStays)
{
  // The goal of a 4 m take-off is reached 2 m up; PX4 climbs on in
  // AUTO.TAKEOFF, slowly enough to be switched on the way.
  vs::Config config = px4(false);
  config.max_vertical_speed_mps = 0.5;
  const core_api::TakeOff answer =
      take_off_then_return(config, 4.0f, [this] { return !tap_->result_time("takeoff").isZero(); });
  EXPECT_TRUE(answer.response.success);
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", answer.response.message);
  expect_left_in_return_mode();
  EXPECT_EQ(1u,
            log_.count(ros::console::levels::Warn,
                       "Nav: Vehicle switched to AUTO.RTL during the take-off, not triggering position hold command"));
}

TEST_F(TakeOffTakenOver, LongReturnBeforeTheGoalIsReachedStaysAfterTheWait)
{
  // 200 m from home: the return flies home at 5 m/s for 40 s, 1 m up, and
  // the take-off's goal (8 m up) is never reached.
  vs::Config config = px4(false);
  config.start_x_m = 200.0;
  const double ground_z = config.ground_z_m;
  const core_api::TakeOff answer =
      take_off_then_return(config, 10.0f, [&] { return vehicle_->position().down < ground_z - 1.0; });
  EXPECT_FALSE(answer.response.success);
  EXPECT_EQ(
      "[WARN] Takeoff service not finished before timeout of 30s. Vehicle switched to AUTO.RTL during the "
      "take-off, not triggering position hold command",
      answer.response.message);
  expect_left_in_return_mode();
}

// ---------------------------------------------------------------------------
// Take-offs with real sensors: local positions noisy by a tenth of a metre,
// a barometric altitude off the local z, a heartbeat lost on the link. The
// answer comes once the climb is over, not only after the 30 s wait
// (flown and measured by takeoff_flight.h).

// ArduPilot's take-off climbs to h + the relative altitude at the command,
// which is noisy and here 0.3 m below the local height: it stops about 0.3 m
// short of the local take-off height, where helmsman's take-off ends and its
// final hold keeps the vehicle (in the local frame, as every position goal).
TEST_F(TakeOffWithRealSensors, ArduPilotWithNoiseAndALowBarometerAnswersOnceTheClimbIsOver)
{
  vs::Config config = apm(false);
  config.position_noise_m = 0.05;
  config.baro_offset_m = -0.3;
  start_world(config);
  grant_access();
  for (int round = 1; round <= 3; ++round)
  {
    SCOPED_TRACE("take-off " + std::to_string(round));
    const Flown up = take_off(3.0f);
    EXPECT_GE(up.top_m, 2.5);
    // The final hold keeps the height (it moves by the noise of the one
    // local position report it is placed by, not by the offset).
    EXPECT_NEAR(up.height_m, autopilot_takeoff_height_m(), 0.25) << "the final hold moved the vehicle";
    expect_climbed(up, 12.0, "round" + std::to_string(round));
    land();
  }
  EXPECT_EQ(3u, vehicle_->commands(22).size());
}

// PX4 with noise whose one heartbeat in AUTO.TAKEOFF is lost: helmsman never
// sees the take-off mode, and the take-off ends once the vehicle has stopped
// climbing at the asked height (in AUTO.LOITER, which holds it there).
TEST_F(TakeOffWithRealSensors, Px4WithNoiseWhoseTakeOffHeartbeatIsLostAnswersOnceTheClimbIsOver)
{
  vs::Config config = px4(false);
  config.position_noise_m = 0.1;
  start_world(config);
  grant_access();
  vehicle_->lose_heartbeats_in_mode("AUTO.TAKEOFF");
  vs::LogRecorder log(false);
  const Flown up = take_off(3.0f);
  // PX4 holds the top of its climb by itself.
  EXPECT_NEAR(up.top_m, up.height_m, 0.01);
  expect_climbed(up, 8.0, "px4");
  EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
  EXPECT_EQ(0u, log.count("Nav: Position Hold command received"));
  EXPECT_EQ(0u, log.count(ros::console::levels::Warn, "Nav: "));
}

// On the wall clock, where a wait sleeps until it is woken: an ArduPilot
// take-off whose heartbeats stop once a state has shown the vehicle after the
// command ends on its local positions alone, soon after the climb is over,
// not at the end of the 30 s wait.
class TakeOffOnTheWallClock : public TakeOffWithRealSensors
{};

TEST_F(TakeOffOnTheWallClock, ArduPilotWhoseHeartbeatsStopEndsOnItsPositions)
{
  ASSERT_FALSE(ros::Time::isSimTime()) << "run through helmsman_flight_wall_clock.test";
  vs::Config config = apm(false);
  config.position_noise_m = 0.05;
  config.baro_offset_m = -0.3;
  start_world(config);
  grant_access();
  auto heartbeats_stop = std::async(std::launch::async, [this] {
    if (!vehicle_->wait_for_commands(22, 1, 10.0))
    {
      return false;
    }
    const ros::Time commanded = vehicle_->commands(22).back().ros_time;
    const bool seen = vs::wait_until(
        [&] {
          const mavros_msgs::StateConstPtr state = helmsman_->vehicle_state();
          return state && state->header.stamp > commanded;
        },
        5.0);
    vehicle_->lose_heartbeats(1000);
    return seen;
  });
  const Flown up = take_off(3.0f);
  EXPECT_TRUE(heartbeats_stop.get()) << "no state after the command";
  expect_climbed(up, 12.0, "wall_clock");
}

// ---------------------------------------------------------------------------
// Position set.

TEST_F(FlightTest, PositionSetThatNeverArrivesTimesOutAndHolds)
{
  vs::Config config = px4(true);
  config.max_speed_mps = 0.05;  // 100 m take far longer than 30 s
  start_world(config);
  grant_access();

  const ros::Time asked = ros::Time::now();
  const core_api::PositionSet answer =
      call<core_api::PositionSet>("navigation/position_set", relative_move(100.0f, 0.0f, 0.0f, false));
  EXPECT_FALSE(answer.response.success);
  EXPECT_EQ("[FATAL] Position Set service not finished within timeout of 30s. Triggering position hold command",
            answer.response.message);
  EXPECT_GE((ros::Time::now() - asked).toSec(), 30.0);
  EXPECT_EQ("AUTO.LOITER", vehicle_->set_mode_requests().back().msg.custom_mode);
  // The hold replaced the far target with one at the vehicle.
  const navigation_util::NavigationPosGoal hold = tap_->pos_goals().back();
  EXPECT_LT(hold.pose.pose.position.x, 5.0);
}

TEST_F(FlightTest, NewerCommandPreemptsTheWaitingOne)
{
  vs::Config config = px4(true);
  config.max_speed_mps = 0.2;
  start_world(config);
  grant_access();

  const size_t goals_before = tap_->pos_count();
  auto first = std::async(std::launch::async, [this] {
    return call<core_api::PositionSet>("navigation/position_set", relative_move(30.0f, 0.0f, 0.0f, false));
  });
  ASSERT_TRUE(vs::wait_until(
      [&] { return tap_->pos_count() > goals_before && tap_->pos_goals().back().pose.pose.position.x > 20.0; }, 10.0));
  const core_api::PositionSet second =
      call<core_api::PositionSet>("navigation/position_set", relative_move(0.0f, 1.0f, 0.0f, true));
  const core_api::PositionSet first_answer = first.get();
  EXPECT_FALSE(first_answer.response.success);
  EXPECT_EQ("[INFO] Position Set service finished with state PREEMPTED", first_answer.response.message);
  EXPECT_TRUE(second.response.success) << second.response.message;
  // The second goal can succeed within a few cycles; the tap may see it a
  // moment after the answer.
  EXPECT_TRUE(vs::wait_until([&] { return tap_->pos_goals().back().pose.pose.position.x < 5.0; }, 10.0))
      << "the newer goal never reached goalrunner";
}

// ArduPilot gets its heading as a command of its own, and its position goal
// in the local frame, as PX4 does: a relative altitude off the local height
// does not move it.
TEST_F(FlightTest, ArduPilotHeadingCommandAndGoalInTheLocalFrame)
{
  vs::Config config = apm(true);
  config.max_vertical_speed_mps = 0.001;  // local z stays at -3 throughout
  start_world(config);
  grant_access();

  // A relative altitude of 5 m while the local z is -3.
  vehicle_->stop_stream(vs::Stream::RelAlt);
  ros::Publisher rel_alt = test_nh_.advertise<std_msgs::Float64>("mavros/global_position/rel_alt", 1, true);
  std_msgs::Float64 five;
  five.data = 5.0;
  rel_alt.publish(five);
  ASSERT_TRUE(vs::wait_until(
      [this] { return helmsman_->relative_altitude() && helmsman_->relative_altitude()->data == 5.0; }, 10.0));
  ASSERT_TRUE(vs::wait_until([this] { return std::fabs(vehicle_->position().down + 3.0) < 0.05; }, 10.0));

  struct Case
  {
    float yaw;
    float param1;
  } cases[] = {{0.0f, 360.0f}, {static_cast<float>(-M_PI / 2), 270.0f}, {static_cast<float>(M_PI / 2), 90.0f}};
  for (const Case& c : cases)
  {
    core_api::PositionSet::Request request;
    request.z = -10.0f;
    request.yaw = c.yaw;
    request.yaw_valid = true;
    request.async = true;
    const size_t commands_before = vehicle_->commands(115).size();
    const size_t goals_before = tap_->pos_count();
    const core_api::PositionSet answer = call<core_api::PositionSet>("navigation/position_set", request);
    EXPECT_TRUE(answer.response.success) << answer.response.message;
    EXPECT_NE(std::string::npos, answer.response.message.find("m, z: -10.000000m, yaw: ")) << answer.response.message;
    const auto headings = vehicle_->commands(115);
    ASSERT_EQ(commands_before + 1, headings.size());
    EXPECT_NEAR(c.param1, headings.back().msg.param1, 1e-3) << "yaw " << c.yaw;
    EXPECT_EQ(1.0f, headings.back().msg.param3);
    navigation_util::NavigationPosGoal goal;
    ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals_before, goal));
    goal = tap_->pos_goals().back();
    EXPECT_NEAR(-10.0, goal.pose.pose.position.z, 0.01);  // the target, not -10 - (-3) - 5
  }
}

// ---------------------------------------------------------------------------
// Global position set.

TEST_F(FlightTest, GlobalPositionSetBecomesARelativeGoalInMetres)
{
  start_world(px4(true));
  grant_access();
  ASSERT_TRUE(vs::wait_until([this] { return std::fabs(vehicle_->snapshot().vx_mps) < 1e-3; }, 10.0));
  const sensor_msgs::NavSatFixConstPtr fix = helmsman_->global_fix();
  const vs::Ned here = vehicle_->position();

  const core_api::PositionSetGlobal::Request request = global_move_north(*fix, here, true);
  const size_t goals_before = tap_->pos_count();
  const core_api::PositionSetGlobal answer =
      call<core_api::PositionSetGlobal>("navigation/position_set_global", request);
  EXPECT_TRUE(answer.response.success) << answer.response.message;
  EXPECT_EQ("[INFO] Position Set Global service executed successfully", answer.response.message);
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals_before, goal));
  goal = tap_->pos_goals().back();
  // float32 degrees: the request's latitude itself moves by up to ~0.2 m.
  const double north_m = (static_cast<double>(request.lat_x) - fix->latitude) * 111194.9;
  EXPECT_NEAR(111.19, north_m, 0.5);
  EXPECT_NEAR(here.north + north_m, goal.pose.pose.position.x, 0.3);
  EXPECT_NEAR(here.east, goal.pose.pose.position.y, 0.3);
  EXPECT_NEAR(here.down, goal.pose.pose.position.z, 0.1);
}

TEST_F(FlightTest, GlobalPositionSetOnAFixedWingIsOneRepositionCommand)
{
  vs::Config config = apm(true);
  config.mav_type = 1;
  start_world(config);
  grant_access();

  core_api::PositionSetGlobal::Request request;
  request.lat_x = 47.5f;
  request.long_y = 8.25f;
  request.rel_alt_z = 50.0f;
  const size_t goals_before = tap_->pos_count();
  const core_api::PositionSetGlobal answer =
      call<core_api::PositionSetGlobal>("navigation/position_set_global", request);
  EXPECT_TRUE(answer.response.success) << answer.response.message;
  EXPECT_EQ("[INFO] Position Set Global service executed successfully", answer.response.message);
  const auto repositions = vehicle_->command_ints();
  ASSERT_EQ(1u, repositions.size());
  EXPECT_EQ(192, repositions[0].msg.command);
  EXPECT_EQ(475000000, repositions[0].msg.x);
  EXPECT_EQ(82500000, repositions[0].msg.y);
  EXPECT_EQ(0, repositions[0].msg.frame);
  EXPECT_EQ(goals_before, tap_->pos_count());
}

// A global target the vehicle cannot reach within the wait: the position set
// inside times out and holds, and the global set says so with its own text.
TEST_F(FlightTest, GlobalPositionSetThatNeverArrivesTimesOutAndHolds)
{
  vs::Config config = px4(true);
  config.max_speed_mps = 0.05;  // 111 m take far longer than 30 s
  start_world(config);
  grant_access();
  ASSERT_TRUE(vs::wait_until([this] { return std::fabs(vehicle_->snapshot().vx_mps) < 1e-3; }, 10.0));
  const sensor_msgs::NavSatFixConstPtr fix = helmsman_->global_fix();
  const vs::Ned here = vehicle_->position();

  const core_api::PositionSetGlobal::Request request = global_move_north(*fix, here, false);
  const size_t modes_before = vehicle_->set_mode_requests().size();
  const ros::Time asked = ros::Time::now();
  const core_api::PositionSetGlobal answer =
      call<core_api::PositionSetGlobal>("navigation/position_set_global", request);
  EXPECT_FALSE(answer.response.success);
  EXPECT_EQ("[FATAL] Position Set Global service not finished within timeout of 30s. Triggering position hold command",
            answer.response.message);
  EXPECT_GE((ros::Time::now() - asked).toSec(), 30.0);
  // Held: the hold mode was asked for, and the last goal is at the vehicle,
  // not at the far target.
  const auto modes = vehicle_->set_mode_requests();
  ASSERT_GT(modes.size(), modes_before);
  EXPECT_EQ("AUTO.LOITER", modes.back().msg.custom_mode);
  const navigation_util::NavigationPosGoal hold = tap_->pos_goals().back();
  EXPECT_LT(std::fabs(hold.pose.pose.position.x - vehicle_->position().north), 5.0);
  EXPECT_TRUE(vehicle_->wait_for_mode("AUTO.LOITER", 10.0));
}

// ---------------------------------------------------------------------------
// Hold and return.

TEST_F(FlightTest, PositionHoldWhoseModeSwitchIsRefusedFails)
{
  start_world(px4(true));
  grant_access();
  vehicle_->set_service_answer("mavros/set_mode", vs::Answer::Refuse);
  const size_t goals_before = tap_->pos_count();
  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  EXPECT_FALSE(held.response.success);
  EXPECT_EQ("[FATAL] PositionHold service Failed", held.response.message);
  navigation_util::NavigationPosGoal goal;
  EXPECT_TRUE(tap_->wait_for_pos_goal("world", goals_before, goal)) << "the hold goal goes out all the same";
}

TEST_F(FlightTest, ReturnToLaunchOnPx4IsAutoRtl)
{
  start_world(px4(true));
  grant_access();
  const core_api::RTL rtl = call<core_api::RTL>("navigation/rtl", core_api::RTL::Request());
  EXPECT_TRUE(rtl.response.success) << rtl.response.message;
  EXPECT_EQ("[INFO] RTL Triggered by ZarlAPI", rtl.response.message);
  EXPECT_EQ("AUTO.RTL", vehicle_->set_mode_requests().back().msg.custom_mode);
}

TEST_F(FlightTest, ReturnToLaunchOnArduPilotIsRtl)
{
  start_world(apm(true));
  grant_access();
  const core_api::RTL rtl = call<core_api::RTL>("navigation/rtl", core_api::RTL::Request());
  EXPECT_TRUE(rtl.response.success) << rtl.response.message;
  EXPECT_EQ("RTL", vehicle_->set_mode_requests().back().msg.custom_mode);
}

// ---------------------------------------------------------------------------
// DJI: task control instead of MAVLink, no arming, velocity never awaited.

TEST_F(FlightTest, DjiFlightThroughTaskControl)
{
  vs::Config config;
  config.flavour = vs::Flavour::Dji;
  start_world(config);

  const core_api::Arm arm = call<core_api::Arm>("navigation/arm", core_api::Arm::Request());
  EXPECT_FALSE(arm.response.success);
  EXPECT_EQ("[ERROR] Vehicle could not be armed. API not supported for DJI", arm.response.message);

  // Take-off: task 4, a goal 1 m up with tolerance 0.5, whatever the height asked.
  const double ground_z = vehicle_->position().down;
  core_api::TakeOff::Request takeoff;
  takeoff.takeoff_alt = 10.0f;
  const core_api::TakeOff up = call<core_api::TakeOff>("navigation/take_off", takeoff);
  EXPECT_TRUE(up.response.success) << up.response.message;
  EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", up.response.message);
  ASSERT_EQ(1u, vehicle_->dji_task_requests().size());
  EXPECT_EQ(4, vehicle_->dji_task_requests()[0].msg.task);
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("takeoff", 0, goal));
  EXPECT_NEAR(ground_z - 1.0, goal.pose.pose.position.z, 0.05);
  EXPECT_FLOAT_EQ(0.5f, goal.tolerance);
  EXPECT_TRUE(vehicle_->commands().empty()) << "no MAVLink on DJI";

  // Velocity: answered at once, a goal that is never reached (tolerance -1).
  core_api::VelocitySet::Request fly;
  fly.vy = 1.0f;
  fly.vz = -0.1f;
  const core_api::VelocitySet flown = call<core_api::VelocitySet>("navigation/velocity_set", fly);
  EXPECT_TRUE(flown.response.success);
  EXPECT_TRUE(starts_with(flown.response.message, "[INFO] Velocity Set service initiated successfully. async=true"))
      << flown.response.message;
  navigation_util::NavigationVelGoal vel_goal;
  ASSERT_TRUE(tap_->wait_for_vel_goal(0, vel_goal));
  EXPECT_FLOAT_EQ(-1.0f, vel_goal.tolerance);
  EXPECT_TRUE(vehicle_->wait_for([this] { return vehicle_->position().east > 0.5; }, wall_for(10)));
  EXPECT_FALSE(vehicle_->dji_velocity_setpoints().empty());

  // Hold: cancelling the goals is all it takes.
  const size_t goals_before = tap_->count();
  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  EXPECT_TRUE(held.response.success);
  EXPECT_EQ("[INFO] PositionHold service initiated successfully", held.response.message);
  EXPECT_EQ(goals_before, tap_->count());

  // Land: task 6, waiting for the flight status to show the vehicle down.
  const core_api::Land down = call<core_api::Land>("navigation/land", core_api::Land::Request());
  EXPECT_TRUE(down.response.success) << down.response.message;
  EXPECT_EQ("[INFO] Vehicle Landed successfully.", down.response.message);
  EXPECT_EQ(6, vehicle_->dji_task_requests().back().msg.task);
  EXPECT_TRUE(vehicle_->landed());

  // Up again, then home: task 1.
  call<core_api::TakeOff>("navigation/take_off", takeoff);
  const core_api::RTL home = call<core_api::RTL>("navigation/rtl", core_api::RTL::Request());
  EXPECT_TRUE(home.response.success) << home.response.message;
  EXPECT_EQ("[INFO] RTH command accepted by DJI", home.response.message);
  EXPECT_EQ(1, vehicle_->dji_task_requests().back().msg.task);
}

// ---------------------------------------------------------------------------
// The REST bridge never waits. Runs in a process whose node name is
// "rostful" (helmsman_flight_rest.test), so its calls carry that caller id.

TEST_F(FlightTest, RestBridgeGetsAsynchronousAnswers)
{
  ASSERT_EQ("rostful", ros::this_node::getName().substr(ros::this_node::getName().rfind('/') + 1))
      << "run through helmsman_flight_rest.test";
  start_world(px4(false));
  grant_access();

  core_api::TakeOff::Request takeoff;
  takeoff.takeoff_alt = 3.0f;
  const core_api::TakeOff up = call<core_api::TakeOff>("navigation/take_off", takeoff);
  EXPECT_TRUE(up.response.success);
  EXPECT_EQ(
      "[INFO] Takeoff called by REST API, not waiting for takeoff to complete. Returning success=true even "
      "though vehicle has not reached provided takeoff height",
      up.response.message);
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("takeoff_rostful", 0, goal));
  const size_t goals_after_takeoff = tap_->pos_count();
  // Its own success ends the take-off: PX4 climbs to the asked height and
  // holds there.
  ASSERT_TRUE(vs::wait_until([this] { return !tap_->result_time("takeoff_rostful").isZero(); }, wall_for(10)));
  ASSERT_TRUE(vehicle_->wait_for_mode("AUTO.LOITER", wall_for(10)));
  EXPECT_TRUE(vehicle_->wait_for_position_near(0.0, 0.0, -3.0, 0.05, wall_for(5)));
  // And the take-off is over for the node: out of the API mode, the
  // vehicle-state rules keep a hold goal again.
  navigation_util::NavigationPosGoal hold;
  EXPECT_TRUE(tap_->wait_for_pos_goal("world", goals_after_takeoff, hold, wall_for(5)));

  const vs::Ned before = vehicle_->position();
  const core_api::PositionSet moved =
      call<core_api::PositionSet>("navigation/position_set", relative_move(1.0f, 0.0f, 0.0f, false));
  EXPECT_TRUE(moved.response.success);
  EXPECT_TRUE(starts_with(moved.response.message, "[INFO] Position Set service initiated successfully. async=true"))
      << moved.response.message;
  EXPECT_TRUE(vehicle_->wait_for_position_near(before.north + 1.0, before.east, before.down, 0.1, wall_for(10)));
  EXPECT_EQ(0u, vehicle_->offboard_losses());

  core_api::PositionSetGlobal::Request global;
  global.lat_x = static_cast<float>(helmsman_->global_fix()->latitude);
  global.long_y = static_cast<float>(helmsman_->global_fix()->longitude);
  global.rel_alt_z = 3.0f;
  const core_api::PositionSetGlobal flown = call<core_api::PositionSetGlobal>("navigation/position_set_global", global);
  EXPECT_TRUE(flown.response.success) << flown.response.message;

  core_api::VelocitySet::Request velocity;
  velocity.vx = 0.5f;
  const core_api::VelocitySet sped = call<core_api::VelocitySet>("navigation/velocity_set", velocity);
  EXPECT_TRUE(sped.response.success);
  EXPECT_TRUE(starts_with(sped.response.message, "[INFO] Velocity Set service initiated successfully. async=true"))
      << sped.response.message;

  const core_api::Land down = call<core_api::Land>("navigation/land", core_api::Land::Request());
  EXPECT_TRUE(down.response.success);
  EXPECT_EQ(
      "[WARN] Asynchronous Land called, not waiting for land to complete. Returning success=true even though "
      "vehicle land completion not verified",
      down.response.message);
}

// A REST take-off that never reaches its height still ends: after the
// take-off wait its goal is cancelled and the take-off is over for the node:
// the vehicle-state rules keep a hold goal again, and a later command flies.
TEST_F(FlightTest, RestBridgeTakeOffThatNeverClimbsEndsAfterTheWait)
{
  vs::Config config = px4(false);
  config.max_vertical_speed_mps = 0.01;  // 0.3 m in 30 s: the goal is never reached
  start_world(config);
  grant_access();

  vs::LogRecorder log(false);
  core_api::TakeOff::Request takeoff;
  takeoff.takeoff_alt = 3.0f;
  const ros::Time asked = ros::Time::now();
  const core_api::TakeOff up = call<core_api::TakeOff>("navigation/take_off", takeoff);
  EXPECT_TRUE(up.response.success) << up.response.message;
  navigation_util::NavigationPosGoal climb;
  ASSERT_TRUE(tap_->wait_for_pos_goal("takeoff_rostful", 0, climb));
  const size_t goals_before = tap_->pos_count();
  ASSERT_TRUE(log.wait_for_line(ros::console::levels::Warn,
                                "Nav: Takeoff service not finished before timeout of 30s. Ending the REST API takeoff",
                                wall_for(40)));
  EXPECT_GE((ros::Time::now() - asked).toSec(), 30.0) << "the take-off ended before its wait";
  navigation_util::NavigationPosGoal hold;
  EXPECT_TRUE(tap_->wait_for_pos_goal("world", goals_before, hold, wall_for(5)))
      << "the vehicle-state rules sent no hold goal";

  const core_api::Land down = call<core_api::Land>("navigation/land", core_api::Land::Request());
  EXPECT_TRUE(down.response.success) << down.response.message;
  EXPECT_TRUE(vehicle_->wait_for_landed(true, wall_for(30)));
}

// A REST take-off cut short by a newer command is over for the node. When a
// pilot or a failsafe then switches the vehicle to its return mode, the
// vehicle-state rules end helmsman's running position set at once (a hold
// goal where the vehicle is replaces it), and nothing takes the vehicle out
// of the return mode, not even once the take-off wait has passed.
TEST_F(FlightTest, RestBridgeTakeOffCutShortLeavesTheVehicleToItsReturnMode)
{
  start_world(px4(false));
  grant_access();

  core_api::TakeOff::Request takeoff;
  takeoff.takeoff_alt = 10.0f;  // the goal is reached 8 m up; airborne for helmsman from 1 m up
  const ros::Time asked = ros::Time::now();
  ASSERT_TRUE(call<core_api::TakeOff>("navigation/take_off", takeoff).response.success);
  ASSERT_TRUE(vs::wait_until(
      [this] {
        NavigationAPI::TelemetrySnapshot snapshot;
        helmsman_->take_snapshot(snapshot, false);
        return snapshot.lpos && snapshot.lpos->twist.linear.z < -2.0;
      },
      wall_for(10)));
  ASSERT_TRUE(tap_->result_time("takeoff_rostful").isZero()) << "the take-off goal must still be running";

  const size_t goals_before = tap_->pos_count();
  const core_api::PositionSet moved =
      call<core_api::PositionSet>("navigation/position_set", relative_move(50.0f, 0.0f, 0.0f, true));
  ASSERT_TRUE(moved.response.success) << moved.response.message;
  ASSERT_TRUE(vs::wait_until(
      [&] { return tap_->pos_count() > goals_before && tap_->pos_goals().back().pose.pose.position.x > 40.0; },
      wall_for(5)));

  const size_t goals_at_switch = tap_->pos_count();
  const size_t modes_at_switch = vehicle_->set_mode_requests().size();
  vehicle_->set_mode("AUTO.RTL");
  navigation_util::NavigationPosGoal hold;
  ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals_at_switch, hold, wall_for(3)))
      << "the return mode did not end the running position set";
  EXPECT_LT(hold.pose.pose.position.x, 40.0);

  ASSERT_TRUE(vs::wait_until([&] { return ros::Time::now() > asked + ros::Duration(32.0); }, wall_for(35)));
  EXPECT_EQ("AUTO.RTL", vehicle_->mode());
  EXPECT_EQ(modes_at_switch, vehicle_->set_mode_requests().size()) << "helmsman switched the vehicle out of RTL";
}

// A REST take-off that the pilot or a failsafe switches to the return mode
// before its goal is reached ends after the take-off wait, and leaves the
// vehicle returning: no mode request and no hold after the switch, also once
// the wait is over. 200 m from home (placed at the local origin, so that
// arming does not move it), the return flies home at 5 m/s for 40 s.
TEST_F(FlightTest, RestBridgeTakeOffSwitchedToItsReturnModeIsLeftThereAfterTheWait)
{
  vs::Config config = px4(false);
  config.start_x_m = 200.0;
  start_world(config);
  vehicle_->set_home(config.home_latitude_deg, config.home_longitude_deg, config.home_altitude_m);
  grant_access();

  vs::LogRecorder log(false);
  core_api::TakeOff::Request takeoff;
  takeoff.takeoff_alt = 10.0f;  // the goal is reached 8 m up
  const ros::Time asked = ros::Time::now();
  ASSERT_TRUE(call<core_api::TakeOff>("navigation/take_off", takeoff).response.success);
  ASSERT_TRUE(vs::wait_until([this] { return vehicle_->position().down < -1.0; }, wall_for(10)));
  ASSERT_EQ("AUTO.TAKEOFF", vehicle_->mode());
  const size_t modes_at_switch = vehicle_->set_mode_requests().size();
  const size_t holds_at_switch = log.count("Nav: Position Hold command received");
  vehicle_->set_mode("AUTO.RTL");
  ASSERT_TRUE(tap_->result_time("takeoff_rostful").isZero()) << "the take-off goal must still be running";

  ASSERT_TRUE(log.wait_for_line(ros::console::levels::Warn,
                                "Nav: Takeoff service not finished before timeout of 30s. Ending the REST API takeoff",
                                wall_for(40)));
  const ros::Time ended = ros::Time::now();
  EXPECT_GE((ended - asked).toSec(), 30.0);
  // Two heartbeats later: still returning, armed, in the air.
  ASSERT_TRUE(vs::wait_until([&] { return ros::Time::now() > ended + ros::Duration(2.5); }, wall_for(3)));
  EXPECT_EQ("AUTO.RTL", vehicle_->mode());
  EXPECT_TRUE(vehicle_->armed());
  EXPECT_FALSE(vehicle_->landed());
  EXPECT_EQ(modes_at_switch, vehicle_->set_mode_requests().size()) << "helmsman switched the vehicle out of RTL";
  EXPECT_EQ(holds_at_switch, log.count("Nav: Position Hold command received"));
}

// ---------------------------------------------------------------------------
// Until goalrunner is up, a command that would fly a goal is refused, and
// nothing reaches goalrunner's topics.

TEST_F(FlightTest, GoalCommandsAreRefusedUntilGoalrunnerIsUp)
{
  device_type = "native-zarlsim";  // no RC switch: no access request needed
  start_world(apm(true), false);
  // Already in the API mode: a mode switch would need a hold goal first.
  vehicle_->set_mode("GUIDED");
  ASSERT_TRUE(vs::wait_until([this] { return helmsman_->vehicle_state()->mode == "GUIDED"; }, 10.0));

  const core_api::PositionSet moved =
      call<core_api::PositionSet>("navigation/position_set", relative_move(1.0f, 0.0f, 0.0f, false));
  EXPECT_FALSE(moved.response.success);
  EXPECT_EQ("[ERROR] Goal execution server (goalrunner) is not connected yet. Rejecting Position Set command",
            moved.response.message);
  core_api::VelocitySet::Request fly;
  fly.vx = 1.0f;
  const core_api::VelocitySet flown = call<core_api::VelocitySet>("navigation/velocity_set", fly);
  EXPECT_FALSE(flown.response.success);
  EXPECT_EQ("[ERROR] Goal execution server (goalrunner) is not connected yet. Rejecting Velocity Set command",
            flown.response.message);
  EXPECT_EQ(0u, tap_->count()) << "a goal went out";
}

// ---------------------------------------------------------------------------
// Bad numbers never reach the autopilot.

TEST_F(FlightTest, BadNumbersAreRefusedAndNothingIsSent)
{
  start_world(px4(true));
  grant_access();
  ASSERT_TRUE(vs::wait_until([this] { return tap_->count() > 0; }, 10.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  struct Case
  {
    const char* name;
    std::function<std::string()> call;
    const char* field;
  };
  auto position = [](std::function<void(core_api::PositionSet::Request&)> set) {
    return [set] {
      core_api::PositionSet::Request request;
      request.relative = true;
      set(request);
      return call<core_api::PositionSet>("navigation/position_set", request).response.message;
    };
  };
  auto global = [this](std::function<void(core_api::PositionSetGlobal::Request&)> set) {
    return [this, set] {
      core_api::PositionSetGlobal::Request request;
      request.lat_x = static_cast<float>(helmsman_->global_fix()->latitude);
      request.long_y = static_cast<float>(helmsman_->global_fix()->longitude);
      request.rel_alt_z = 3.0f;
      set(request);
      return call<core_api::PositionSetGlobal>("navigation/position_set_global", request).response.message;
    };
  };
  auto velocity = [](std::function<void(core_api::VelocitySet::Request&)> set) {
    return [set] {
      core_api::VelocitySet::Request request;
      set(request);
      return call<core_api::VelocitySet>("navigation/velocity_set", request).response.message;
    };
  };
  const Case cases[] = {
      {"take-off height",
       [] {
         core_api::TakeOff::Request request;
         request.takeoff_alt = NaNf;
         return call<core_api::TakeOff>("navigation/take_off", request).response.message;
       },
       "takeoff_alt"},
      {"position x", position([](core_api::PositionSet::Request& r) { r.x = NaNf; }), "x"},
      {"position z infinite", position([](core_api::PositionSet::Request& r) { r.z = -INFf; }), "z"},
      {"position yaw", position([](core_api::PositionSet::Request& r) { r.yaw = NaNf; }), "yaw"},
      {"position tolerance", position([](core_api::PositionSet::Request& r) { r.tolerance = INFf; }), "tolerance"},
      {"legacy twist", position([](core_api::PositionSet::Request& r) { r.twist.twist.linear.y = NaN; }), "y"},
      {"latitude NaN", global([](core_api::PositionSetGlobal::Request& r) { r.lat_x = NaNf; }), "lat_x"},
      {"latitude 90.5", global([](core_api::PositionSetGlobal::Request& r) { r.lat_x = 90.5f; }), "lat_x"},
      {"longitude -181", global([](core_api::PositionSetGlobal::Request& r) { r.long_y = -181.0f; }), "long_y"},
      {"global altitude", global([](core_api::PositionSetGlobal::Request& r) { r.rel_alt_z = INFf; }), "rel_alt_z"},
      {"global yaw", global([](core_api::PositionSetGlobal::Request& r) { r.yaw = NaNf; }), "yaw"},
      {"velocity vx", velocity([](core_api::VelocitySet::Request& r) { r.vx = NaNf; }), "vx"},
      {"velocity vz", velocity([](core_api::VelocitySet::Request& r) { r.vz = INFf; }), "vz"},
      {"yaw rate", velocity([](core_api::VelocitySet::Request& r) { r.yaw_rate = NaNf; }), "yaw_rate"},
      {"velocity tolerance", velocity([](core_api::VelocitySet::Request& r) { r.tolerance = NaNf; }), "tolerance"},
  };
  for (const Case& c : cases)
  {
    const size_t calls_before = vehicle_->service_calls().size();
    const size_t goals_before = tap_->count();
    const std::string message = c.call();
    EXPECT_TRUE(starts_with(message, "[ERROR] ")) << c.name << ": " << message;
    EXPECT_NE(std::string::npos, message.find(std::string(" as ") + c.field + " ")) << c.name << ": " << message;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls_before, vehicle_->service_calls().size()) << c.name << ": the bridge received a request";
    EXPECT_EQ(goals_before, tap_->count()) << c.name << ": goalrunner received a goal";
  }

  // A streamed set-point with a NaN is dropped too.
  ros::Publisher stream = test_nh_.advertise<geometry_msgs::TwistStamped>("navigation/position_set_topic", 1);
  ASSERT_TRUE(vs::wait_until([&] { return stream.getNumSubscribers() > 0; }, 10.0));
  const size_t goals_before = tap_->count();
  geometry_msgs::TwistStamped bad;
  bad.header.frame_id = "world";
  bad.twist.linear.x = NaN;
  stream.publish(bad);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(goals_before, tap_->count());
}

// ---------------------------------------------------------------------------
// Absurd numbers, finite as they are, are refused like non-finite ones before
// anything happens; the numbers of real flights stay accepted.

// An absurd request: the call (its answer's text) and what the refusal names.
struct AbsurdCase
{
  const char* name;
  std::function<std::string()> call;
  std::string refused_as;  // "<field> <value>", or the computed value's name
};

class AbsurdNumbers : public FlightTest
{
 protected:
  // Per case: an "[ERROR] " answer naming the field and value with the range,
  // and nothing reached the vehicle's side: no bridge request (command, mode
  // switch, autopilot parameter), no parameter write through knobkeeper and,
  // with `goal_under_way`, no cancel of the goal that flies.
  void expect_refused(const std::vector<AbsurdCase>& cases, bool goal_under_way)
  {
    for (const AbsurdCase& c : cases)
    {
      const size_t bridge_calls = vehicle_->service_calls().size();
      const size_t parameter_writes = knobkeeper_->set_requests().size();
      const size_t cancels = log_.count(ros::console::levels::Debug, "Nav: Prempting prev ");
      const std::string message = c.call();
      EXPECT_TRUE(starts_with(message, "[ERROR] ")) << c.name << ": " << message;
      EXPECT_NE(std::string::npos, message.find(" " + c.refused_as + " ")) << c.name << ": " << message;
      EXPECT_NE(std::string::npos, message.find(" is outside [")) << c.name << ": " << message;
      EXPECT_NE(std::string::npos, message.find("Nothing was sent to the vehicle")) << c.name << ": " << message;
      EXPECT_EQ(bridge_calls, vehicle_->service_calls().size()) << c.name << ": the bridge received a request";
      EXPECT_EQ(parameter_writes, knobkeeper_->set_requests().size()) << c.name << ": a parameter was written";
      if (goal_under_way)
      {
        EXPECT_EQ(cancels, log_.count(ros::console::levels::Debug, "Nav: Prempting prev "))
            << c.name << ": a goal was cancelled";
      }
    }
  }

  static std::function<std::string()> take_off(float height_m)
  {
    return [height_m] {
      core_api::TakeOff::Request request;
      request.takeoff_alt = height_m;
      return call<core_api::TakeOff>("navigation/take_off", request).response.message;
    };
  }
  static std::function<std::string()> position(std::function<void(core_api::PositionSet::Request&)> set)
  {
    return [set] {
      core_api::PositionSet::Request request;
      request.relative = true;
      request.async = true;
      set(request);
      return call<core_api::PositionSet>("navigation/position_set", request).response.message;
    };
  }
  static std::function<std::string()> velocity(std::function<void(core_api::VelocitySet::Request&)> set)
  {
    return [set] {
      core_api::VelocitySet::Request request;
      request.async = true;
      set(request);
      return call<core_api::VelocitySet>("navigation/velocity_set", request).response.message;
    };
  }
  // A global set at the vehicle's fix and height, then changed by `set`.
  std::function<std::string()> global(std::function<void(core_api::PositionSetGlobal::Request&)> set)
  {
    return [this, set] {
      core_api::PositionSetGlobal::Request request;
      request.lat_x = static_cast<float>(helmsman_->global_fix()->latitude);
      request.long_y = static_cast<float>(helmsman_->global_fix()->longitude);
      request.rel_alt_z = static_cast<float>(-vehicle_->position().down);
      request.async = true;
      set(request);
      return call<core_api::PositionSetGlobal>("navigation/position_set_global", request).response.message;
    };
  }
  std::function<std::string()> set_home(double alt_m)
  {
    return [this, alt_m] { return set_home_at(alt_m).response.message; };
  }
  core_api::SetHome set_home_at(double alt_m)
  {
    core_api::SetHome::Request request;
    request.lat = helmsman_->global_fix()->latitude;
    request.lon = helmsman_->global_fix()->longitude;
    request.alt = alt_m;
    return call<core_api::SetHome>("navigation/set_home", request);
  }
  // A streamed set-point is dropped with an ERROR line: its text, as an answer.
  std::function<std::string()> streamed(const ros::Publisher& stream, double x, double y, double z)
  {
    return [this, &stream, x, y, z] {
      const size_t logged_before = log_.lines().size();
      geometry_msgs::TwistStamped setpoint;
      setpoint.header.frame_id = "world";
      setpoint.twist.linear.x = x;
      setpoint.twist.linear.y = y;
      setpoint.twist.linear.z = z;
      stream.publish(setpoint);
      return logged_refusal(log_, logged_before, "Position Set service failed as ");
    };
  }

  vs::LogRecorder log_;  // with DEBUG lines: helmsman logs every goal it cancels
};

// In the air: first holding in the autopilot's hold mode, where a command
// that got past its numbers would first ask for the API mode; then with a
// goal under way, which such a command would cancel. A move of 2 km and
// 15 m/s fly, and show that nothing absurd went out before them.
TEST_F(AbsurdNumbers, InTheAirAreRefusedAndNothingIsSentSwitchedOrCancelled)
{
  start_world(px4(true));
  grant_access();
  ros::Publisher stream = test_nh_.advertise<geometry_msgs::TwistStamped>("navigation/position_set_topic", 1);
  ASSERT_TRUE(vs::wait_until([&] { return stream.getNumSubscribers() > 0; }, 10.0));
  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  ASSERT_TRUE(held.response.success) << held.response.message;
  ASSERT_TRUE(vs::wait_until([this] { return helmsman_->vehicle_state()->mode == "AUTO.LOITER"; }, wall_for(5)));

  const std::vector<AbsurdCase> requests = {
      {"take-off 3e38 m", take_off(3e38f), "takeoff_alt 3e+38"},
      {"a step of 1e7 m", position([](core_api::PositionSet::Request& r) { r.x = 1e7f; }), "x 1e+07"},
      {"3e38 m up", position([](core_api::PositionSet::Request& r) {
         r.relative = false;
         r.z = -3e38f;
       }),
       "z -3e+38"},
      {"-1e6 m", position([](core_api::PositionSet::Request& r) {
         r.relative = false;
         r.z = -1e6f;
       }),
       "z -1e+06"},
      {"a body-frame step of 1e7 m", position([](core_api::PositionSet::Request& r) {
         r.body_frame = true;
         r.y = 1e7f;
       }),
       "y 1e+07"},
      {"9 km on every axis", position([](core_api::PositionSet::Request& r) { r.x = r.y = r.z = 9000.0f; }),
       "the length of (x, y, z) 15588.5"},
      {"legacy twist 1e7 m", position([](core_api::PositionSet::Request& r) { r.twist.twist.linear.x = 1e7; }),
       "x 1e+07"},
      {"position tolerance 3e38", position([](core_api::PositionSet::Request& r) { r.tolerance = 3e38f; }),
       "tolerance 3e+38"},
      {"position tolerance -3e38", position([](core_api::PositionSet::Request& r) { r.tolerance = -3e38f; }),
       "tolerance -3e+38"},
      {"1e4 m/s", velocity([](core_api::VelocitySet::Request& r) { r.vx = 1e4f; }), "vx 10000"},
      {"vz -3e38 m/s", velocity([](core_api::VelocitySet::Request& r) { r.vz = -3e38f; }), "vz -3e+38"},
      {"yaw rate 1000 rad/s", velocity([](core_api::VelocitySet::Request& r) { r.yaw_rate = 1000.0f; }),
       "yaw_rate 1000"},
      {"velocity tolerance 3e38", velocity([](core_api::VelocitySet::Request& r) { r.tolerance = 3e38f; }),
       "tolerance 3e+38"},
      {"rel_alt_z 1e7 m", global([](core_api::PositionSetGlobal::Request& r) { r.rel_alt_z = 1e7f; }),
       "rel_alt_z 1e+07"},
      {"global tolerance 3e38", global([](core_api::PositionSetGlobal::Request& r) { r.tolerance = 3e38f; }),
       "tolerance 3e+38"},
      {"home at -1e9 m", set_home(-1e9), "alt -1e+09"},
      {"a streamed set-point 1e7 m away", streamed(stream, 1e7, 0.0, -3.0), "x 1e+07"},
  };
  expect_refused(requests, false);

  // 2 km north, flown: the first command past its numbers asks for the API mode.
  const vs::Ned start = vehicle_->position();
  const size_t calls_before_move = vehicle_->service_calls().size();
  const size_t goals_before_move = tap_->pos_count();
  const core_api::PositionSet north =
      call<core_api::PositionSet>("navigation/position_set", relative_move(2000.0f, 0.0f, 0.0f, true));
  EXPECT_TRUE(starts_with(north.response.message, "[INFO] Position Set service initiated successfully. async=true"))
      << north.response.message;
  const auto calls = vehicle_->service_calls();
  ASSERT_GT(calls.size(), calls_before_move);
  EXPECT_EQ("OFFBOARD", calls[calls_before_move].detail);
  ASSERT_TRUE(vs::wait_until(
      [&] {
        const auto goals = tap_->pos_goals();
        return goals.size() > goals_before_move && goals.back().pose.pose.position.x > start.north + 1999.0;
      },
      10.0));
  ASSERT_TRUE(vehicle_->wait_for_position_near(start.north + 2.0, start.east, start.down, 1.0, wall_for(10)));

  // With that goal under way: a global target 111 km away, worked out from
  // the fix, is refused too.
  std::vector<AbsurdCase> under_way = requests;
  under_way.push_back({"a global target 111 km away",
                       global([](core_api::PositionSetGlobal::Request& r) { r.lat_x += 1.0f; }),
                       "the distance to the target"});
  const size_t pos_goals = tap_->pos_count();
  const size_t vel_goals = tap_->vel_goals().size();
  const size_t pos_setpoints = vehicle_->position_setpoints().size();
  const size_t vel_setpoints = vehicle_->velocity_setpoints().size();
  expect_refused(under_way, true);

  // 2 km east and then 15 m/s, flown: the only goals and set-points since
  // the refusals are theirs (each goal and set-point topic keeps its order).
  const vs::Ned here = vehicle_->position();
  const core_api::PositionSet east =
      call<core_api::PositionSet>("navigation/position_set", relative_move(0.0f, 2000.0f, 0.0f, true));
  EXPECT_TRUE(starts_with(east.response.message, "[INFO] Position Set service initiated successfully. async=true"))
      << east.response.message;
  ASSERT_TRUE(vs::wait_until([&] { return tap_->pos_count() > pos_goals; }, 10.0));
  ASSERT_TRUE(vehicle_->wait_for(
      [&] {
        const auto setpoints = vehicle_->position_setpoints();
        return !setpoints.empty() && setpoints.back().msg.pose.position.y > here.east + 1999.0;
      },
      10.0));
  core_api::VelocitySet::Request fast;
  fast.vx = 15.0f;
  fast.async = true;
  const core_api::VelocitySet flown = call<core_api::VelocitySet>("navigation/velocity_set", fast);
  EXPECT_TRUE(starts_with(flown.response.message, "[INFO] Velocity Set service initiated successfully. async=true"))
      << flown.response.message;
  ASSERT_TRUE(vs::wait_until([&] { return tap_->vel_goals().size() > vel_goals; }, 10.0));
  ASSERT_TRUE(vehicle_->wait_for(
      [&] {
        const auto setpoints = vehicle_->velocity_setpoints();
        return setpoints.size() > vel_setpoints && setpoints.back().msg.twist.linear.x == 15.0;
      },
      10.0));

  const auto goals = tap_->pos_goals();
  ASSERT_EQ(pos_goals + 1, goals.size()) << "a position goal went out for a refused request";
  EXPECT_NEAR(here.east + 2000.0, goals.back().pose.pose.position.y, 1.0);
  const auto velocity_goals = tap_->vel_goals();
  ASSERT_EQ(vel_goals + 1, velocity_goals.size()) << "a velocity goal went out for a refused request";
  EXPECT_DOUBLE_EQ(15.0, velocity_goals.back().twist.twist.linear.x);
  const auto position_setpoints = vehicle_->position_setpoints();
  for (size_t i = pos_setpoints; i < position_setpoints.size(); ++i)
  {
    const geometry_msgs::Point& p = position_setpoints[i].msg.pose.position;
    EXPECT_LT(std::hypot(p.x - start.north, p.y - start.east), 2500.0) << "position set-point " << i;
    EXPECT_NEAR(start.down, p.z, 1.0) << "position set-point " << i;
  }
  const auto velocity_setpoints = vehicle_->velocity_setpoints();
  for (size_t i = vel_setpoints; i < velocity_setpoints.size(); ++i)
  {
    EXPECT_LE(std::fabs(velocity_setpoints[i].msg.twist.linear.x), 15.0) << "velocity set-point " << i;
    EXPECT_DOUBLE_EQ(0.0, velocity_setpoints[i].msg.twist.linear.y) << "velocity set-point " << i;
  }
}

// On the ground: a take-off of 3e38 m or a home 1e9 m below sea level write
// and send nothing; a take-off to 500 m and a home 400 m below sea level go
// out (the climb is cut short by a landing).
TEST_F(AbsurdNumbers, OnTheGroundAreRefusedWhileRealTakeOffAndHomeGoOut)
{
  start_world(px4(false));
  grant_access();
  const double fix_altitude_m = helmsman_->global_fix()->altitude;
  const double ground_z = vehicle_->position().down;

  expect_refused(
      {
          {"take-off 3e38 m", take_off(3e38f), "takeoff_alt 3e+38"},
          {"take-off -1e6 m", take_off(-1e6f), "takeoff_alt -1e+06"},
          {"home at -1e9 m", set_home(-1e9), "alt -1e+09"},
          {"home at 1e5 m", set_home(1e5), "alt 100000"},
      },
      false);
  EXPECT_TRUE(vehicle_->commands(22).empty());
  EXPECT_TRUE(vehicle_->commands(400).empty());

  auto climbing = std::async(std::launch::async, take_off(500.0f));
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("takeoff", 0, goal, wall_for(10)));
  EXPECT_NEAR(ground_z - 500.0, goal.pose.pose.position.z, 0.05);
  EXPECT_EQ("499.500000", knobkeeper_->value("MIS_TAKEOFF_ALT").value_or("not written"));
  const auto takeoffs = vehicle_->commands(22);
  ASSERT_EQ(1u, takeoffs.size());
  EXPECT_FLOAT_EQ(static_cast<float>(fix_altitude_m + 500.0), takeoffs[0].msg.param7);
  core_api::Land::Request land;
  land.async = true;
  const core_api::Land landing = call<core_api::Land>("navigation/land", land);
  EXPECT_TRUE(landing.response.success) << landing.response.message;
  ASSERT_EQ(std::future_status::ready, climbing.wait_for(std::chrono::duration<double>(wall_for(30))));
  const std::string ended = climbing.get();
  EXPECT_FALSE(starts_with(ended, "[ERROR] ")) << ended;
  ASSERT_TRUE(vehicle_->wait_for_landed(true, wall_for(60)));

  const core_api::SetHome home = set_home_at(-400.0);
  EXPECT_TRUE(home.response.success) << home.response.message;
  EXPECT_EQ("[INFO] Home Position successfully sent to vehicle", home.response.message);
  const auto homes = vehicle_->commands(179);
  ASSERT_EQ(1u, homes.size());
  EXPECT_FLOAT_EQ(-400.0f, homes[0].msg.param7);
}

// ---------------------------------------------------------------------------
// Streamed set-points.

TEST_F(FlightTest, StreamedSetpointWithATakeoffFrameIsFlownAsWorld)
{
  start_world(px4(true));
  grant_access();
  ros::Publisher stream = test_nh_.advertise<geometry_msgs::TwistStamped>("navigation/position_set_topic", 1);
  ASSERT_TRUE(vs::wait_until([&] { return stream.getNumSubscribers() > 0; }, 10.0));

  for (const char* frame : {"takeoff", "takeoff_rostful"})
  {
    const vs::Ned here = vehicle_->position();
    geometry_msgs::TwistStamped setpoint;
    setpoint.header.frame_id = frame;
    setpoint.twist.linear.x = here.north + 2.0;
    setpoint.twist.linear.y = here.east;
    setpoint.twist.linear.z = here.down;
    const size_t goals_before = tap_->pos_count();
    stream.publish(setpoint);
    navigation_util::NavigationPosGoal goal;
    ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals_before, goal)) << frame;
    EXPECT_NEAR(here.north + 2.0, goal.pose.pose.position.x, 1e-9) << frame;
    EXPECT_FLOAT_EQ(2.0f, goal.tolerance);
    EXPECT_TRUE(vehicle_->wait_for_position_near(here.north + 2.0, here.east, here.down, 0.1, wall_for(10)))
        << "the set-point of a '" << frame << "' message must be streamed";
  }
  // Nothing took them for the end of a REST take-off (which would hold).
  for (const auto& mode : vehicle_->set_mode_requests())
  {
    EXPECT_NE("AUTO.LOITER", mode.msg.custom_mode);
  }
}

}  // namespace
