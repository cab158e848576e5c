// helmsman's yaw bound on the graph: a yaw far beyond a few turns (1e30 rad,
// -3.4e38 rad) is refused by the position set, the global position set and
// a streamed set-point before anything reaches the vehicle (no mode request,
// no ArduPilot heading command, no goal), and so is a heading worked out
// beyond the bound; real headings, also those beyond a turn, are flown.

#include "flight_world.h"

namespace flight_test
{
namespace
{

// An absurd request: the call (its answer's text) and what the refusal names.
struct YawCase
{
  const char* name;
  std::function<std::string()> call;
  std::string refused_as;  // "<field or computed value> <value>"
};

class YawBounds : public FlightTest
{
 protected:
  // In the air with access granted (the vehicle in its API mode), and a
  // stream of set-points that helmsman listens to.
  void start_in_the_air(const vs::Config& config)
  {
    start_world(config);
    grant_access();
    stream_ = test_nh_.advertise<geometry_msgs::TwistStamped>("navigation/position_set_topic", 1);
    ASSERT_TRUE(vs::wait_until([this] { return stream_.getNumSubscribers() > 0; }, 10.0));
  }

  // Per case: an "[ERROR] " answer naming the value and the yaw bound's
  // range, and no request reached the bridge (mode switch, command). Goals
  // are checked after the cases (see first_goal_facing).
  void expect_refused(const std::vector<YawCase>& cases)
  {
    for (const YawCase& c : cases)
    {
      const size_t bridge_calls = vehicle_->service_calls().size();
      const std::string message = c.call();
      EXPECT_TRUE(starts_with(message, "[ERROR] ")) << c.name << ": " << message;
      EXPECT_NE(std::string::npos,
                message.find(" " + c.refused_as + " is outside [-100, 100] rad. Nothing was sent to the vehicle"))
          << c.name << ": " << message;
      EXPECT_EQ(bridge_calls, vehicle_->service_calls().size()) << c.name << ": the bridge received a request";
    }
  }

  // A position set at the vehicle's position, turning to `yaw_rad`
  // (relative: by `yaw_rad` from the current heading).
  core_api::PositionSet position_set(float yaw_rad, bool relative)
  {
    core_api::PositionSet::Request request;
    if (!relative)
    {
      const vs::Ned here = vehicle_->position();
      request.x = static_cast<float>(here.north);
      request.y = static_cast<float>(here.east);
      request.z = static_cast<float>(here.down);
    }
    request.relative = relative;
    request.yaw = yaw_rad;
    request.yaw_valid = true;
    request.async = true;
    return call<core_api::PositionSet>("navigation/position_set", request);
  }
  std::function<std::string()> position(float yaw_rad, bool relative)
  {
    return [this, yaw_rad, relative] { return position_set(yaw_rad, relative).response.message; };
  }
  // A global position set at the vehicle's fix and height, turning to `yaw_rad`.
  core_api::PositionSetGlobal global_set(float yaw_rad)
  {
    core_api::PositionSetGlobal::Request request;
    request.lat_x = static_cast<float>(helmsman_->global_fix()->latitude);
    request.long_y = static_cast<float>(helmsman_->global_fix()->longitude);
    request.rel_alt_z = static_cast<float>(-vehicle_->position().down);
    request.yaw = yaw_rad;
    request.yaw_valid = true;
    request.async = true;
    return call<core_api::PositionSetGlobal>("navigation/position_set_global", request);
  }
  std::function<std::string()> global(float yaw_rad)
  {
    return [this, yaw_rad] { return global_set(yaw_rad).response.message; };
  }
  // A streamed set-point at the vehicle's position.
  void publish_setpoint(double yaw_rad)
  {
    const vs::Ned here = vehicle_->position();
    geometry_msgs::TwistStamped setpoint;
    setpoint.header.frame_id = "world";
    setpoint.twist.linear.x = here.north;
    setpoint.twist.linear.y = here.east;
    setpoint.twist.linear.z = here.down;
    setpoint.twist.angular.z = yaw_rad;
    stream_.publish(setpoint);
  }
  // A refused streamed set-point is dropped with an ERROR line: its text, as
  // an answer.
  std::function<std::string()> streamed(double yaw_rad)
  {
    return [this, yaw_rad] {
      const size_t logged_before = log_.lines().size();
      publish_setpoint(yaw_rad);
      return logged_refusal(log_, logged_before, "Position Set service failed as ");
    };
  }

  // The requests whose yaw field is absurd.
  std::vector<YawCase> absurd_yaws()
  {
    return {
        {"position set 1e30 rad", position(1e30f, false), "yaw 1e+30"},
        {"relative position set -3.4e38 rad", position(-3.4e38f, true), "yaw -3.4e+38"},
        {"global position set 1e30 rad", global(1e30f), "yaw 1e+30"},
        {"global position set -3.4e38 rad", global(-3.4e38f), "yaw -3.4e+38"},
        {"streamed set-point 1e30 rad", streamed(1e30), "yaw 1e+30"},
        {"streamed set-point -3.4e38 rad", streamed(-3.4e38), "yaw -3.4e+38"},
    };
  }
  // With the vehicle facing 1 rad: requests whose yaw passes but whose
  // worked-out heading does not.
  std::vector<YawCase> absurd_headings_from_one_radian()
  {
    return {
        {"a turn of 99.5 rad", position(99.5f, true), "the target heading 100.5"},
        {"a global heading of -99.5 rad", global(-99.5f), "the heading change -100.5"},
    };
  }

  // Until the vehicle faces `yaw_rad` and helmsman holds an attitude that shows it.
  void wait_facing(double yaw_rad)
  {
    const double wrapped = std::atan2(std::sin(yaw_rad), std::cos(yaw_rad));
    ASSERT_TRUE(vehicle_->wait_for([&] { return std::fabs(vehicle_->yaw() - wrapped) < 1e-4; }, wall_for(10)));
    ASSERT_TRUE(vs::wait_until(
        [&] {
          NavigationAPI::TelemetrySnapshot snapshot;
          return helmsman_->take_snapshot(snapshot, true) && std::fabs(snapshot.att->twist.linear.z - wrapped) < 1e-4;
        },
        10.0));
  }

  // The index of the first position goal from `from` on, once one facing
  // `yaw_rad` (wrapped) has come; a large number when none comes.
  size_t first_goal_facing(size_t from, double yaw_rad)
  {
    const double wrapped = std::atan2(std::sin(yaw_rad), std::cos(yaw_rad));
    size_t facing = std::numeric_limits<size_t>::max();
    vs::wait_until(
        [&] {
          const std::vector<navigation_util::NavigationPosGoal> goals = tap_->pos_goals();
          for (size_t i = from; i < goals.size(); ++i)
          {
            if (std::fabs(yaw_of(goals[i].pose.pose.orientation) - wrapped) < 1e-3)
            {
              facing = i;
              return true;
            }
          }
          return false;
        },
        10.0);
    return facing;
  }

  ros::Publisher stream_;
  vs::LogRecorder log_;
};

// Holding in AUTO.LOITER, where a command past its numbers would first ask
// for OFFBOARD; then in OFFBOARD, where it would send goalrunner a goal: the
// first goal after the refusals is that of the next real command. A heading
// of 1 rad, a turn of 6 rad (to 7 rad, unwrapped), a global heading of -3 rad
// and a streamed 6 rad are flown.
TEST_F(YawBounds, Px4RefusesAbsurdYawsBeforeAnyModeRequestOrGoalAndFliesRealOnes)
{
  start_in_the_air(px4(true));
  const core_api::PositionHold held =
      call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request());
  ASSERT_TRUE(held.response.success) << held.response.message;
  ASSERT_TRUE(vs::wait_until([this] { return helmsman_->vehicle_state()->mode == "AUTO.LOITER"; }, wall_for(5)));
  expect_refused(absurd_yaws());

  size_t goals = tap_->pos_count();
  const core_api::PositionSet one_radian = position_set(1.0f, false);
  ASSERT_TRUE(one_radian.response.success) << one_radian.response.message;
  ASSERT_NE(std::numeric_limits<size_t>::max(), first_goal_facing(goals, 1.0));
  wait_facing(1.0);

  goals = tap_->pos_count();
  expect_refused(absurd_yaws());
  expect_refused(absurd_headings_from_one_radian());
  const core_api::PositionSet turned = position_set(6.0f, true);
  EXPECT_TRUE(turned.response.success) << turned.response.message;
  EXPECT_EQ(goals, first_goal_facing(goals, 7.0)) << "a goal went out before the turn's";
  wait_facing(7.0);

  goals = tap_->pos_count();
  const core_api::PositionSetGlobal global = global_set(-3.0f);
  EXPECT_TRUE(global.response.success) << global.response.message;
  EXPECT_EQ(goals, first_goal_facing(goals, -3.0));

  goals = tap_->pos_count();
  publish_setpoint(6.0);
  EXPECT_EQ(goals, first_goal_facing(goals, 6.0));
  wait_facing(6.0);
}

// In GUIDED, where a command past its numbers would send ArduPilot its
// heading command (MAV_CMD_CONDITION_YAW, absolute degrees) and goalrunner a
// goal. Real headings go out in degrees.
TEST_F(YawBounds, ArduPilotGetsNoHeadingCommandForAnAbsurdYawAndRealOnesInDegrees)
{
  constexpr uint16_t CONDITION_YAW = 115;
  start_in_the_air(apm(true));
  size_t goals = tap_->pos_count();
  const core_api::PositionSet one_radian = position_set(1.0f, false);
  ASSERT_TRUE(one_radian.response.success) << one_radian.response.message;
  ASSERT_NE(std::numeric_limits<size_t>::max(), first_goal_facing(goals, 1.0));
  wait_facing(1.0);
  ASSERT_EQ(1u, vehicle_->commands(CONDITION_YAW).size());
  EXPECT_NEAR(57.29578, vehicle_->commands(CONDITION_YAW)[0].msg.param1, 1e-4);

  goals = tap_->pos_count();
  expect_refused(absurd_yaws());
  expect_refused(absurd_headings_from_one_radian());
  EXPECT_EQ(1u, vehicle_->commands(CONDITION_YAW).size());

  const core_api::PositionSet south = position_set(-3.0f, false);
  EXPECT_TRUE(south.response.success) << south.response.message;
  EXPECT_EQ(goals, first_goal_facing(goals, -3.0)) << "a goal went out before the turn's";
  publish_setpoint(6.0);
  ASSERT_TRUE(vehicle_->wait_for_commands(CONDITION_YAW, 3, 10.0));
  const auto headings = vehicle_->commands(CONDITION_YAW);
  EXPECT_NEAR(188.11266, headings[1].msg.param1, 1e-4);  // -3 rad
  EXPECT_NEAR(343.77468, headings[2].msg.param1, 1e-4);  // 6 rad
}

}  // namespace
}  // namespace flight_test
