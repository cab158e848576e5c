// Commands act in the order they were asked: once a later command has begun,
// an earlier one sends nothing more to the vehicle (no mode request, goal or
// set-point, no goal cancel that ends the later one's wait); it stops and
// says so. And a refusal changes nothing: every number a command works out is
// checked before its switch into the API mode.
//
// The races run on a paused clock, moved on by the test: the earlier command
// is caught inside its switch into the API mode (the hold set-point, half a
// second for the stream to settle, the mode request, the wait for the
// heartbeat that shows the mode), and the later one asked right there.

#include <core_api/WaypointExecute.h>
#include <dji_sdk/DroneTaskControl.h>

#include "flight_world.h"

namespace
{

using namespace flight_test;

// What a service call answered.
struct Answer
{
  bool success = false;
  std::string message;
};

template <class Srv>
std::function<Answer()> asking(const std::string& service, const typename Srv::Request& request)
{
  return [service, request] {
    const Srv srv = call<Srv>(service, request);
    return Answer{srv.response.success != 0, srv.response.message};
  };
}

std::function<Answer()> asking_land(bool async)
{
  core_api::Land::Request request;
  request.async = async;
  return asking<core_api::Land>("navigation/land", request);
}

std::function<Answer()> asking_rtl()
{
  return asking<core_api::RTL>("navigation/rtl", core_api::RTL::Request());
}

std::function<Answer()> asking_hold()
{
  return asking<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
}

const std::string LAND_OVERRIDE =
    "[WARN] Vehicle Land override called. Received a navigation request from user. Aborting Land.";

std::string override_answer(const std::string& command)
{
  return "[WARN] " + command + " override called. Received a navigation request from user. Aborting " + command + ".";
}

// Where in the earlier command's switch into the API mode the later command
// is asked.
enum class Window
{
  SettlingStream,  // 0.2 s after its hold set-point, before its mode request
  WaitingForMode   // just after its mode request reached the vehicle, before the switch
};

class CommandsInOrder : public FlightTest
{
 protected:
  // Until helmsman holds a vehicle state in `mode`.
  bool helmsman_sees_mode(const std::string& mode, double wall_s)
  {
    return vs::wait_until(
        [this, &mode] {
          const mavros_msgs::StateConstPtr state = helmsman_->vehicle_state();
          return state && state->mode == mode;
        },
        wall_s);
  }

  // Up again after a landing, once the vehicle has disarmed after its
  // touch-down (PX4 2 s later, ArduPilot at it): a take-off to 3 m.
  void take_off_again()
  {
    ASSERT_TRUE(vehicle_->wait_for_armed(false, wall_for(5)));
    ASSERT_TRUE(vs::wait_until([this] { return !helmsman_->vehicle_state()->armed; }, wall_for(2)));
    core_api::TakeOff::Request up;
    up.takeoff_alt = 3.0f;
    const core_api::TakeOff takeoff = call<core_api::TakeOff>("navigation/take_off", up);
    ASSERT_TRUE(takeoff.response.success) << takeoff.response.message;
  }

  // PX4 hovering 3 m up in its hold mode (AUTO.LOITER), as after a take-off
  // or a hold, `north_m` north of home.
  void hover_in_px4_hold_mode(double north_m = 0.0)
  {
    vs::Config config = px4(true);
    config.start_x_m = north_m;
    start_world(config);
    grant_access();
    const core_api::PositionHold held =
        call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
    ASSERT_TRUE(held.response.success) << held.response.message;
    ASSERT_TRUE(helmsman_sees_mode("AUTO.LOITER", wall_for(5)));
  }

  // ArduPilot hovering 3 m up in LOITER, where its pilot put it. The board
  // is a simulator's: no RC switch to grant access.
  void hover_in_ardupilot_loiter()
  {
    device_type = "native-zarlsim";
    start_world(apm(true));
    vehicle_->set_mode("LOITER");
    ASSERT_TRUE(helmsman_sees_mode("LOITER", wall_for(5)));
  }

  // Asks `earlier`, catches it in `window` of its switch into the API mode,
  // asks `later` there, and returns both answers. The clock stands still
  // from before the earlier call until the later one has reached the
  // vehicle; then it runs on until both have answered.
  std::pair<Answer, Answer> race(const std::function<Answer()>& earlier, Window window,
                                 const std::function<Answer()>& later, uint16_t later_command = 0)
  {
    // Out of the API mode every heartbeat brings a hold goal of the vehicle
    // rules; with the heartbeats lost, the earlier command's own hold goal is
    // the next goal, and no heartbeat is on its way once one was lost.
    const size_t lost = vehicle_->lost_heartbeats();
    vehicle_->lose_heartbeats(1000000);
    EXPECT_TRUE(vs::wait_until([&] { return vehicle_->lost_heartbeats() > lost; }, wall_for(3)));
    sim_clock->pause();
    const size_t goals = tap_->pos_count();
    const size_t mode_requests = vehicle_->set_mode_requests().size();
    const size_t commands = later_command ? vehicle_->commands(later_command).size() : 0;

    auto earlier_answer = std::async(std::launch::async, earlier);
    EXPECT_TRUE(vs::wait_until([&] { return tap_->pos_count() > goals; }, 10.0))
        << "the earlier command sent no hold set-point";
    vehicle_->lose_heartbeats(0);
    if (window == Window::SettlingStream)
    {
      advance_until([] { return false; }, 0.2);
      EXPECT_EQ(mode_requests, vehicle_->set_mode_requests().size()) << "the mode request came before the window";
    }
    else
    {
      EXPECT_TRUE(advance_until([&] { return vehicle_->set_mode_requests().size() > mode_requests; }, 1.0))
          << "the earlier command asked for no mode";
      advance_until([] { return false; }, 0.05);
    }
    auto later_answer = std::async(std::launch::async, later);
    if (later_command)
    {
      // Nothing the earlier command still has to do stands in the way.
      EXPECT_TRUE(vehicle_->wait_for_commands(later_command, commands + 1, 10.0))
          << "the later command waited for the earlier one's switch";
    }
    sim_clock->resume();
    EXPECT_EQ(std::future_status::ready, earlier_answer.wait_for(std::chrono::duration<double>(wall_for(10))));
    EXPECT_EQ(std::future_status::ready, later_answer.wait_for(std::chrono::duration<double>(wall_for(60))));
    return {earlier_answer.get(), later_answer.get()};
  }

  // The earlier command stopped, saying so in its own name; the later one
  // went through.
  static void expect_later_went_through(const std::pair<Answer, Answer>& answers, const std::string& earlier_command)
  {
    EXPECT_FALSE(answers.first.success);
    EXPECT_EQ(override_answer(earlier_command), answers.first.message);
    EXPECT_TRUE(answers.second.success) << answers.second.message;
  }

  // No goal after the first `from` reached goalrunner near (north_m, east_m).
  void expect_no_goal_near(size_t from, double north_m, double east_m)
  {
    const std::vector<navigation_util::NavigationPosGoal> goals = tap_->pos_goals();
    for (size_t i = from; i < goals.size(); ++i)
    {
      const geometry_msgs::Point& p = goals[i].pose.pose.position;
      EXPECT_GT(std::hypot(p.x - north_m, p.y - east_m), 5.0) << "the earlier command's goal was sent";
    }
  }

  // Runs `seconds` of simulated time; false when `broken` held on the way
  // (or the time did not pass).
  bool holds_for(double seconds, const std::function<bool()>& broken)
  {
    const ros::Time end = ros::Time::now() + ros::Duration(seconds);
    return vs::wait_until([&] { return broken() || ros::Time::now() >= end; }, wall_for(seconds)) && !broken();
  }

  // The modes the vehicle went through and the mode requests, for failure messages.
  std::string modes_seen()
  {
    std::string text = "; modes:";
    for (const auto& m : vehicle_->mode_changes())
    {
      text += " " + m.msg + "@" + std::to_string(m.ros_time.toSec());
    }
    text += "; requests:";
    for (const auto& r : vehicle_->set_mode_requests())
    {
      text += " " + r.msg.custom_mode + "@" + std::to_string(r.ros_time.toSec());
    }
    return text;
  }

  double distance_from(const vs::Ned& start)
  {
    const vs::Ned here = vehicle_->position();
    return std::hypot(here.north - start.north, here.east - start.east);
  }
};

struct RaceCase
{
  const char* name;
  Window window;
};

const RaceCase WINDOWS[] = {{"settling stream", Window::SettlingStream},
                            {"waiting for the mode", Window::WaitingForMode}};

TEST_F(CommandsInOrder, LandAskedDuringAPositionSetsSwitchLandsTheVehicleAndStopsThePositionSet)
{
  hover_in_px4_hold_mode();
  for (const RaceCase& c : WINDOWS)
  {
    SCOPED_TRACE(c.name);
    const vs::Ned start = vehicle_->position();
    const size_t goals = tap_->pos_count();
    const auto answers = race(asking<core_api::PositionSet>("navigation/position_set", relative_move(15, 0, 0, true)),
                              c.window, asking_land(false), 21);
    expect_later_went_through(answers, "Position Set");
    EXPECT_EQ("[INFO] Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND parameter",
              answers.second.message);
    EXPECT_TRUE(vehicle_->landed());
    EXPECT_LT(distance_from(start), 3.0);
    expect_no_goal_near(goals, start.north + 15, start.east);
    if (HasFailure())
    {
      return;
    }
    take_off_again();
    ASSERT_TRUE(vs::wait_until([this] { return vehicle_->mode() == "AUTO.LOITER"; }, wall_for(20)));
    ASSERT_TRUE(helmsman_sees_mode("AUTO.LOITER", wall_for(5)));
  }
}

TEST_F(CommandsInOrder, ReturnAskedDuringAPositionSetsSwitchGoesOnAndThePositionSetStops)
{
  hover_in_px4_hold_mode(40.0);
  for (const RaceCase& c : WINDOWS)
  {
    SCOPED_TRACE(c.name);
    const vs::Ned start = vehicle_->position();
    const size_t goals = tap_->pos_count();
    const auto answers = race(asking<core_api::PositionSet>("navigation/position_set", relative_move(0, 15, 0, true)),
                              c.window, asking_rtl());
    expect_later_went_through(answers, "Position Set");
    EXPECT_EQ("[INFO] RTL Triggered by ZarlAPI", answers.second.message);
    const size_t requests = vehicle_->set_mode_requests().size();
    EXPECT_TRUE(vehicle_->wait_for_mode("AUTO.RTL", wall_for(2))) << modes_seen();
    EXPECT_TRUE(holds_for(5.0, [this] { return vehicle_->mode() != "AUTO.RTL"; }))
        << "the return was left for " << vehicle_->mode() << modes_seen();
    EXPECT_EQ(requests, vehicle_->set_mode_requests().size()) << "a mode was asked for after the return";
    // East of the way home: the vehicle rules' holds along that way are not near it.
    expect_no_goal_near(goals, start.north, start.east + 15);
    if (HasFailure())
    {
      return;
    }
    // Back to the hold mode where the vehicle is for the next window.
    ASSERT_TRUE(
        call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request()).response.success);
    ASSERT_TRUE(helmsman_sees_mode("AUTO.LOITER", wall_for(5)));
  }
}

TEST_F(CommandsInOrder, HoldAskedDuringAPositionSetsSwitchKeepsTheVehicleWhereItWas)
{
  hover_in_px4_hold_mode();
  for (const RaceCase& c : WINDOWS)
  {
    SCOPED_TRACE(c.name);
    const vs::Ned start = vehicle_->position();
    const size_t goals = tap_->pos_count();
    const auto answers = race(asking<core_api::PositionSet>("navigation/position_set", relative_move(15, 0, 0, true)),
                              c.window, asking_hold());
    expect_later_went_through(answers, "Position Set");
    EXPECT_TRUE(holds_for(5.0, [&] { return distance_from(start) > 3.0; }))
        << "flew " << distance_from(start) << " m away";
    if (c.window == Window::SettlingStream)
    {
      EXPECT_EQ("AUTO.LOITER", vehicle_->mode()) << modes_seen();
    }
    expect_no_goal_near(goals, start.north + 15, start.east);
  }
}

TEST_F(CommandsInOrder, LandAskedDuringAVelocityOrGlobalSetsSwitchLandsTheVehicle)
{
  hover_in_px4_hold_mode();
  const sensor_msgs::NavSatFixConstPtr fix = helmsman_->global_fix();
  ASSERT_TRUE(fix);
  core_api::VelocitySet::Request fly;
  fly.vx = 3.0f;
  fly.async = true;
  struct Earlier
  {
    const char* command;
    std::function<Answer()> ask;
  } earlier[] = {
      {"Velocity Set", asking<core_api::VelocitySet>("navigation/velocity_set", fly)},
      {"Global Position Set", asking<core_api::PositionSetGlobal>("navigation/position_set_global",
                                                                  global_move_north(*fix, vehicle_->position(), true))},
  };
  for (const Earlier& e : earlier)
  {
    SCOPED_TRACE(e.command);
    const vs::Ned start = vehicle_->position();
    const auto answers = race(e.ask, Window::SettlingStream, asking_land(true), 21);
    expect_later_went_through(answers, e.command);
    EXPECT_TRUE(vehicle_->wait_for_landed(true, wall_for(30)));
    EXPECT_LT(distance_from(start), 3.0);
    if (HasFailure())
    {
      return;
    }
    take_off_again();
    ASSERT_TRUE(helmsman_sees_mode("AUTO.LOITER", wall_for(20)));
  }
}

TEST_F(CommandsInOrder, ArduPilotInLoiterLandsWhenALandComesDuringAPositionSetsSwitch)
{
  hover_in_ardupilot_loiter();
  for (const RaceCase& c : WINDOWS)
  {
    SCOPED_TRACE(c.name);
    const vs::Ned start = vehicle_->position();
    const auto answers = race(asking<core_api::PositionSet>("navigation/position_set", relative_move(15, 0, 0, true)),
                              c.window, asking_land(false), 21);
    expect_later_went_through(answers, "Position Set");
    EXPECT_TRUE(vehicle_->landed());
    EXPECT_LT(distance_from(start), 3.0);
    if (HasFailure())
    {
      return;
    }
    take_off_again();
    vehicle_->set_mode("LOITER");
    ASSERT_TRUE(helmsman_sees_mode("LOITER", wall_for(5)));
  }
}

// A hold holds the command mutex across its own set-point, half a second and
// its mode switch: a landing asked meanwhile neither waits for that nor sees
// the hold's mode switch come after its land command.
TEST_F(CommandsInOrder, LandAskedDuringAHoldIsSentAtOnceAndTheHoldStops)
{
  start_world(px4(true));
  grant_access();  // hovering in OFFBOARD: no hold goals of the vehicle rules
  sim_clock->pause();
  const size_t goals = tap_->pos_count();
  auto hold = std::async(std::launch::async, asking_hold());
  ASSERT_TRUE(vs::wait_until([&] { return tap_->pos_count() > goals; }, 10.0));
  advance_until([] { return false; }, 0.2);
  const size_t mode_requests = vehicle_->set_mode_requests().size();

  auto landing = std::async(std::launch::async, asking_land(true));
  EXPECT_TRUE(vehicle_->wait_for_commands(21, 1, 10.0)) << "the landing waited for the hold";
  sim_clock->resume();
  ASSERT_EQ(std::future_status::ready, hold.wait_for(std::chrono::duration<double>(wall_for(10))));
  ASSERT_EQ(std::future_status::ready, landing.wait_for(std::chrono::duration<double>(wall_for(10))));
  const Answer held = hold.get();
  EXPECT_FALSE(held.success);
  EXPECT_EQ(override_answer("Position Hold"), held.message);
  EXPECT_TRUE(landing.get().success);
  EXPECT_TRUE(vehicle_->wait_for_landed(true, wall_for(30)));
  EXPECT_EQ(mode_requests, vehicle_->set_mode_requests().size()) << "the hold asked for its mode after the landing";
}

// DJI: a mission start that DJI's node answers slowly, and refuses, is tried
// again the other way (resume); a landing asked while the first try is under
// way goes out once DJI has answered it, and the second try never does.
TEST_F(CommandsInOrder, DjiLandAskedDuringAMissionStartComesBeforeTheStartsSecondTry)
{
  vs::Config config = px4(true);
  config.flavour = vs::Flavour::Dji;
  start_world(config);
  vehicle_->set_service_answer("dji_sdk/mission_waypoint_action", vs::Answer::Refuse);
  vehicle_->set_service_delay("dji_sdk/mission_waypoint_action", 0.5);
  sim_clock->pause();
  auto execute = std::async(
      std::launch::async,
      asking<core_api::WaypointExecute>("navigation/waypoint_execute", core_api::WaypointExecute::Request()));
  ASSERT_TRUE(vehicle_->wait_for_requests("dji_sdk/mission_waypoint_action", 1, 10.0));
  auto landing = std::async(std::launch::async, asking_land(true));
  sim_clock->resume();
  ASSERT_EQ(std::future_status::ready, execute.wait_for(std::chrono::duration<double>(wall_for(10))));
  ASSERT_EQ(std::future_status::ready, landing.wait_for(std::chrono::duration<double>(wall_for(10))));
  const Answer executed = execute.get();
  EXPECT_FALSE(executed.success);
  EXPECT_EQ(override_answer("Waypoint Execute"), executed.message);
  const Answer landed = landing.get();
  EXPECT_TRUE(landed.success) << landed.message;
  EXPECT_EQ(1u, vehicle_->dji_mission_action_requests().size()) << "the mission start was tried again";
  ASSERT_EQ(1u, vehicle_->dji_task_requests().size());
  EXPECT_EQ(dji_sdk::DroneTaskControl::Request::TASK_LAND, vehicle_->dji_task_requests()[0].msg.task);
}

// A synchronous landing waits for the vehicle; a position set that was asked
// before it, still switching, must not end that wait.
TEST_F(CommandsInOrder, AnEarlierCommandNeverEndsALaterLandingsWait)
{
  hover_in_px4_hold_mode();
  const auto answers = race(asking<core_api::PositionSet>("navigation/position_set", relative_move(15, 0, 0, true)),
                            Window::SettlingStream, asking_land(false), 21);
  EXPECT_NE(LAND_OVERRIDE, answers.second.message);
  EXPECT_TRUE(answers.second.success) << answers.second.message;
}

// ---------------------------------------------------------------------------
// A refusal changes nothing: during a return, targets too far from the
// vehicle are refused before any switch, and the return goes on.

class RefusalDuringAReturn : public CommandsInOrder
{
 protected:
  void refusals_leave_the_return_alone(const vs::Config& config)
  {
    start_world(config);
    grant_access();
    const core_api::RTL rtl = call<core_api::RTL>("navigation/rtl", core_api::RTL::Request());
    ASSERT_TRUE(rtl.response.success) << rtl.response.message;
    ASSERT_TRUE(vs::wait_until(
        [this] {
          const mavros_msgs::StateConstPtr state = helmsman_->vehicle_state();
          return state && state->mode == vehicle_->mode() && vehicle_->mode() != "OFFBOARD" &&
                 vehicle_->mode() != "GUIDED";
        },
        wall_for(5)));
    const std::string return_mode = vehicle_->mode();
    const size_t mode_requests = vehicle_->set_mode_requests().size();
    const sensor_msgs::NavSatFixConstPtr fix = helmsman_->global_fix();
    ASSERT_TRUE(fix);

    core_api::PositionSetGlobal::Request far_away;
    far_away.lat_x = static_cast<float>(fix->latitude + 0.45);  // 50 km north
    far_away.long_y = static_cast<float>(fix->longitude);
    far_away.rel_alt_z = 10.0f;
    const core_api::PositionSetGlobal global =
        call<core_api::PositionSetGlobal>("navigation/position_set_global", far_away);
    EXPECT_FALSE(global.response.success);
    EXPECT_TRUE(starts_with(global.response.message, "[ERROR] ")) << global.response.message;

    core_api::PositionSet::Request eleven_km;  // within 10 km of the origin, 11 km from the vehicle
    eleven_km.x = static_cast<float>(vehicle_->position().north - 11000.0);
    eleven_km.z = -10.0f;
    const core_api::PositionSet local = call<core_api::PositionSet>("navigation/position_set", eleven_km);
    EXPECT_FALSE(local.response.success);
    EXPECT_TRUE(starts_with(local.response.message, "[ERROR] ")) << local.response.message;

    EXPECT_EQ(mode_requests, vehicle_->set_mode_requests().size()) << "a refusal asked for a mode";
    EXPECT_TRUE(holds_for(3.0, [&] { return vehicle_->mode() != return_mode; }))
        << "the return was left for " << vehicle_->mode();
  }

  static vs::Config two_km_out(vs::Config config)
  {
    config.start_x_m = 2000.0;
    return config;
  }
};

TEST_F(RefusalDuringAReturn, Px4)
{
  refusals_leave_the_return_alone(two_km_out(px4(true)));
}

TEST_F(RefusalDuringAReturn, ArduPilot)
{
  refusals_leave_the_return_alone(two_km_out(apm(true)));
}

}  // namespace
