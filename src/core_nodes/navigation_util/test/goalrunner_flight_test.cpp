// goalrunner against the simulated vehicle: goals come in through the two
// actions, setpoints go out to the bridge and to DJI's node, and goals end when
// the vehicle gets there. goalrunner is hosted in this process exactly as the
// program runs it (both instances and the 5 Hz loop, on a queue of its own).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <mavros_msgs/State.h>
#include <ros/ros.h>

#include "goalrunner_test_support.h"

namespace nu = navigation_util;
namespace vs = vehicle_sim;
using namespace goalrunner_test;

namespace
{

constexpr double PERIOD_S = 0.2;
constexpr float DJI_NORTH = 1.5708f;

void expect_axes(const std::vector<float>& axes, const std::vector<float>& expected)
{
  ASSERT_EQ(axes.size(), expected.size());
  for (size_t i = 0; i < axes.size(); ++i)
    EXPECT_NEAR(axes[i], expected[i], 1e-5) << "axis " << i;
}

bool all_finite(const geometry_msgs::PoseStamped& p)
{
  const auto& q = p.pose.orientation;
  return std::isfinite(p.pose.position.x) && std::isfinite(p.pose.position.y) && std::isfinite(p.pose.position.z) &&
         std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

class GoalrunnerFlight : public ::testing::Test
{
 protected:
  // The vehicle first, then goalrunner (which has then seen no telemetry yet).
  void start(const vs::Config& config, const std::function<void(vs::SimulatedVehicle&)>& before_goalrunner = {})
  {
    vehicle = std::make_unique<vs::SimulatedVehicle>(config);
    vehicle->start();
    if (before_goalrunner)
      before_goalrunner(*vehicle);
    goalrunner = std::make_unique<HostedGoalrunner>();
    pos_client = std::make_unique<PosClient>(nu::POS_ACTION_NAME);
    vel_client = std::make_unique<VelClient>(nu::VEL_ACTION_NAME);
    ASSERT_TRUE(pos_client->connect());
    ASSERT_TRUE(vel_client->connect());
  }

  void TearDown() override
  {
    pos_client.reset();
    vel_client.reset();
    goalrunner.reset();
    vehicle.reset();
  }

  std::unique_ptr<vs::SimulatedVehicle> vehicle;
  std::unique_ptr<HostedGoalrunner> goalrunner;
  std::unique_ptr<PosClient> pos_client;
  std::unique_ptr<VelClient> vel_client;
};

TEST_F(GoalrunnerFlight, PositionGoalStreamsAt5HzUntilReachedThenOnlyTheBridgeSetpointGoesOn)
{
  vs::LogRecorder log;
  start(hovering(vs::Flavour::Px4, -5.0));
  ASSERT_NE(vehicle->mode(), "OFFBOARD");  // holds until told to follow
  vehicle->clear_records();

  pos_client->send(position_goal(1.0, 0.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(pos_client->wait_feedback(1));
  const nu::NavigationPosFeedback first = pos_client->feedback().front();
  EXPECT_FLOAT_EQ(first.sum_sq_error, 1.0f);
  EXPECT_NEAR(first.position_error.x, 1.0, 1e-9);
  EXPECT_NEAR(first.position_error.y, 0.0, 1e-9);
  EXPECT_NEAR(first.position_error.z, 0.0, 1e-9);
  EXPECT_TRUE(log.contains(ros::console::levels::Debug,
                           "Executing Move To: frame:world, x:1.000000, y:0.000000, z:-5.000000, yaw:0.000000; "
                           "tolerance:0.500000"));
  EXPECT_TRUE(
      log.wait_for_line(ros::console::levels::Debug, "ERROR: X:1.000000 Y:0.000000, Z:0.000000, yaw:0.000000", WAIT_S));

  // Five seconds of the stream while the vehicle holds.
  const size_t before = vehicle->position_setpoints().size();
  ASSERT_TRUE(vehicle->wait_for_position_setpoints(before + 26, 10.0));
  const auto setpoints = vehicle->position_setpoints();
  const double span_s = (setpoints[before + 25].wall_time - setpoints[before].wall_time).toSec();
  EXPECT_NEAR(span_s / 25.0, PERIOD_S, 0.05 * PERIOD_S);
  for (const auto& setpoint : setpoints)
  {
    EXPECT_EQ(setpoint.msg.header.frame_id, "world");
    EXPECT_DOUBLE_EQ(setpoint.msg.pose.position.x, 1.0);
    EXPECT_DOUBLE_EQ(setpoint.msg.pose.position.z, -5.0);
  }
  // The DJI position setpoint rides along while the goal is active: one metre
  // north, 5 m up, heading north in ENU.
  const auto joys = vehicle->dji_position_setpoints();
  ASSERT_GE(joys.size(), 20u);
  expect_axes(joys.back().msg.axes, {0.0f, 1.0f, 5.0f, DJI_NORTH});
  EXPECT_TRUE(vehicle->dji_velocity_setpoints().empty());
  EXPECT_TRUE(vehicle->velocity_setpoints().empty());

  // Follow the setpoints: the vehicle flies there and the goal succeeds.
  vehicle->set_mode("OFFBOARD");
  ASSERT_TRUE(pos_client->wait_state(State::SUCCEEDED, 10.0)) << pos_client->state().toString();
  const auto result = pos_client->result();
  EXPECT_EQ(result->pose.header.frame_id, "world");
  EXPECT_NEAR(result->pose.pose.position.x, 1.0, 0.5);
  EXPECT_NEAR(result->pose.pose.orientation.w, 1.0, 1e-3);
  EXPECT_TRUE(log.contains(ros::console::levels::Debug, "goalrunner_pos: Succeeded"));

  // Afterwards the bridge setpoint keeps coming, the DJI one does not.
  const size_t joys_at_end = vehicle->dji_position_setpoints().size();
  const size_t setpoints_at_end = vehicle->position_setpoints().size();
  ASSERT_TRUE(vehicle->wait_for_position_setpoints(setpoints_at_end + 3, WAIT_S));
  EXPECT_EQ(vehicle->dji_position_setpoints().size(), joys_at_end);
  EXPECT_DOUBLE_EQ(vehicle->position_setpoints().back().msg.pose.position.x, 1.0);
}

TEST_F(GoalrunnerFlight, TakeOffGoalsStreamNothingAndEchoTheirFrame)
{
  start(hovering(vs::Flavour::Px4, -5.0));
  vehicle->clear_records();
  for (const std::string frame : {"takeoff", "takeoff_rostful"})
  {
    SCOPED_TRACE(frame);
    // At the vehicle's own position: the error is exactly zero, which counts.
    pos_client->send(position_goal(0.0, 0.0, -5.0, 0.0, 0.5, frame));
    ASSERT_TRUE(pos_client->wait_state(State::SUCCEEDED)) << pos_client->state().toString();
    EXPECT_EQ(pos_client->result()->pose.header.frame_id, frame);
    EXPECT_FLOAT_EQ(pos_client->feedback().front().sum_sq_error, 0.0f);
  }
  // Nor after the goal has ended.
  ASSERT_TRUE(goalrunner->wait_cycles(3));
  EXPECT_TRUE(vehicle->position_setpoints().empty());
  EXPECT_TRUE(vehicle->velocity_setpoints().empty());
  EXPECT_TRUE(vehicle->dji_position_setpoints().empty());
  EXPECT_TRUE(vehicle->dji_velocity_setpoints().empty());
}

// ArduPilot flies set-points in its local frame, as PX4 does: the height
// error is the local one, whatever the relative altitude (here 3 m off it).
TEST_F(GoalrunnerFlight, ArduPilotHeightErrorComesFromTheLocalPosition)
{
  vs::Config config = hovering(vs::Flavour::Apm, -9.5);
  config.baro_offset_m = 3.0;  // a relative altitude of 12.5 m
  start(config);
  // A heartbeat after the start: the vehicle has told it is an ArduPilot.
  vs::TopicLog<mavros_msgs::State> states("mavros/state");
  ASSERT_TRUE(states.wait_for_count(1, WAIT_S));
  ASSERT_EQ(states.messages().back().mav_autopilot, 3);
  ASSERT_TRUE(goalrunner->wait_cycles(2));

  pos_client->send(position_goal(0.0, 0.0, -10.0, 0.0, 0.1));
  ASSERT_TRUE(pos_client->wait_feedback(1));
  EXPECT_NEAR(pos_client->feedback().front().position_error.z, -0.5, 1e-6);

  // 3 m lower, where the relative altitude (10 m) would place the goal.
  vehicle->set_position(0.0, 0.0, -7.0);
  const size_t seen = pos_client->feedback().size();
  ASSERT_TRUE(pos_client->wait_feedback(seen + 3));
  EXPECT_NEAR(pos_client->feedback().back().position_error.z, -3.0, 1e-6);
  EXPECT_EQ(pos_client->state(), State::ACTIVE);
}

TEST_F(GoalrunnerFlight, YawErrorTakesTheShortWayRound)
{
  start(hovering(vs::Flavour::Px4, -5.0, -3.1));
  pos_client->send(position_goal(0.0, 0.0, -5.0, 3.1, 0.01));
  ASSERT_TRUE(pos_client->wait_feedback(1));
  const nu::NavigationPosFeedback feedback = pos_client->feedback().front();
  EXPECT_NEAR(feedback.yaw_error, 6.2 - 2.0 * M_PI, 1e-4);
  EXPECT_NEAR(feedback.sum_sq_error, 10.0 * (2.0 * M_PI - 6.2), 1e-3);
}

TEST_F(GoalrunnerFlight, SecondGoalPreemptsTheFirstAndTakesOverTheStream)
{
  // As another reader of it sees them: helmsman reads "goalrunner_pos/result"
  // as a plain topic.
  vs::TopicLog<nu::NavigationPosActionResult> results("goalrunner_pos/result");
  start(hovering(vs::Flavour::Px4, -5.0));
  PosClient first_client(nu::POS_ACTION_NAME);
  ASSERT_TRUE(first_client.connect());

  first_client.send(position_goal(5.0, 0.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(first_client.wait_feedback(1));
  pos_client->send(position_goal(0.0, 5.0, -5.0, 0.0, 0.5));

  ASSERT_TRUE(first_client.wait_state(State::PREEMPTED)) << first_client.state().toString();
  ASSERT_TRUE(results.wait_for_count(1, WAIT_S));
  const nu::NavigationPosActionResult preempted = results.messages().front();
  EXPECT_EQ(preempted.status.status, actionlib_msgs::GoalStatus::PREEMPTED);
  EXPECT_EQ(preempted.status.text, "");
  EXPECT_EQ(preempted.result.pose, geometry_msgs::PoseStamped());

  ASSERT_TRUE(pos_client->wait_state(State::ACTIVE));
  ASSERT_TRUE(pos_client->wait_feedback(1));
  EXPECT_NEAR(pos_client->feedback().front().position_error.y, 5.0, 1e-9);
  vehicle->clear_records();
  ASSERT_TRUE(vehicle->wait_for_position_setpoints(1, WAIT_S));
  EXPECT_DOUBLE_EQ(vehicle->position_setpoints().front().msg.pose.position.y, 5.0);
  // 5 m east, clamped to a 2 m offset.
  ASSERT_TRUE(vehicle->wait_for([&] { return !vehicle->dji_position_setpoints().empty(); }, WAIT_S));
  expect_axes(vehicle->dji_position_setpoints().back().msg.axes, {2.0f, 0.0f, 5.0f, DJI_NORTH});
}

TEST_F(GoalrunnerFlight, WithoutAttitudeGoalsAreStillJudgedAndReported)
{
  start(hovering(vs::Flavour::Px4, -5.0), [](vs::SimulatedVehicle& v) { v.stop_stream(vs::Stream::Imu); });

  vel_client->send(velocity_goal(1.0, 0.0, 0.0, 0.2, 0.1, false));
  ASSERT_TRUE(vel_client->wait_feedback(2));
  const nu::NavigationVelFeedback feedback = vel_client->feedback().front();
  EXPECT_NEAR(feedback.twist.twist.linear.x, 1.0, 1e-9);
  EXPECT_NEAR(feedback.twist.twist.angular.z, 0.2, 1e-6);  // no IMU: measured rate 0
  EXPECT_EQ(feedback.twist.twist.angular.x, 0.0);
  EXPECT_EQ(feedback.twist.twist.angular.y, 0.0);
  EXPECT_EQ(feedback.twist.header, std_msgs::Header());
  EXPECT_EQ(vel_client->state(), State::ACTIVE);

  // A position goal reached without attitude reports the identity orientation.
  pos_client->send(position_goal(0.0, 0.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(pos_client->wait_state(State::SUCCEEDED)) << pos_client->state().toString();
  const auto& orientation = pos_client->result()->pose.pose.orientation;
  EXPECT_EQ(orientation.w, 1.0);
  EXPECT_EQ(orientation.x + orientation.y + orientation.z, 0.0);
}

TEST_F(GoalrunnerFlight, AltitudeHoldingVelocityGoalIsJudgedOnHeightAndStreamedUnchanged)
{
  start(hovering(vs::Flavour::Px4, -5.0));
  vehicle->clear_records();
  const nu::NavigationVelGoal goal = velocity_goal(0.0, 0.0, -4.0, 0.0, 0.3, true);
  vel_client->send(goal);
  ASSERT_TRUE(vel_client->wait_feedback(1));
  EXPECT_NEAR(vel_client->feedback().front().twist.twist.linear.z, 1.0, 1e-9);  // -4 - (-5)
  EXPECT_FLOAT_EQ(vel_client->feedback().front().sum_sq_error, 1.0f);

  ASSERT_TRUE(vehicle->wait_for([&] { return !vehicle->dji_velocity_setpoints().empty(); }, WAIT_S));
  expect_axes(vehicle->dji_velocity_setpoints().back().msg.axes, {0.0f, 0.0f, 4.0f, 0.0f});

  vehicle->set_position(0.0, 0.0, -4.0);
  ASSERT_TRUE(vel_client->wait_state(State::SUCCEEDED)) << vel_client->state().toString();
  EXPECT_EQ(vel_client->result()->twist.header.frame_id, "world_alt_rate_invalid");

  const size_t joys_at_end = vehicle->dji_velocity_setpoints().size();
  const size_t setpoints_at_end = vehicle->velocity_setpoints().size();
  ASSERT_TRUE(vehicle->wait_for_velocity_setpoints(setpoints_at_end + 3, WAIT_S));
  EXPECT_EQ(vehicle->dji_velocity_setpoints().size(), joys_at_end);
  for (const auto& setpoint : vehicle->velocity_setpoints())
  {
    // The goal's twist and header as sent (the sequence number is the publisher's).
    EXPECT_EQ(setpoint.msg.twist, goal.twist.twist);
    EXPECT_EQ(setpoint.msg.header.frame_id, goal.twist.header.frame_id);
    EXPECT_EQ(setpoint.msg.header.stamp, goal.twist.header.stamp);
  }
  EXPECT_TRUE(vehicle->position_setpoints().empty());
  EXPECT_TRUE(vehicle->dji_position_setpoints().empty());
}

TEST_F(GoalrunnerFlight, GoalThatCannotBeFlownIsAbortedAndNeverStreamed)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vs::LogRecorder log;
  start(hovering(vs::Flavour::Px4, -5.0));

  // A sound goal streams first; none of the broken ones may replace it.
  pos_client->send(position_goal(3.0, 0.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(pos_client->wait_feedback(1));

  nu::NavigationPosGoal zero_quaternion = position_goal(0.0, 0.0, -5.0, 0.0, 0.5);
  zero_quaternion.pose.pose.orientation.w = 0.0;
  const nu::NavigationPosGoal position_cases[] = {position_goal(nan, 0.0, -5.0, 0.0, 0.5), zero_quaternion,
                                                  position_goal(0.0, 0.0, -5.0, 0.0, std::nanf(""))};
  for (const auto& goal : position_cases)
  {
    log.clear();
    pos_client->send(goal);
    ASSERT_TRUE(pos_client->wait_state(State::ABORTED)) << pos_client->state().toString();
    EXPECT_EQ(pos_client->state().getText().rfind("[ERROR] goalrunner_pos: ", 0), 0u) << pos_client->state().getText();
    EXPECT_TRUE(log.contains(ros::console::levels::Error, pos_client->state().getText()));
  }
  VelClient::Goal broken_velocity = velocity_goal(0.5, 0.0, 0.0, 0.0, 0.1, false);
  broken_velocity.twist.twist.angular.x = std::numeric_limits<double>::infinity();
  vel_client->send(broken_velocity);
  ASSERT_TRUE(vel_client->wait_state(State::ABORTED)) << vel_client->state().toString();
  EXPECT_EQ(vel_client->state().getText().rfind("[ERROR] goalrunner_vel: ", 0), 0u);

  // The stream stays on the last sound goal; no DJI setpoint without an active goal.
  ASSERT_TRUE(goalrunner->wait_cycles(2));
  vehicle->clear_records();
  ASSERT_TRUE(goalrunner->wait_cycles(3));
  ASSERT_FALSE(vehicle->position_setpoints().empty());
  for (const auto& setpoint : vehicle->position_setpoints())
  {
    EXPECT_TRUE(all_finite(setpoint.msg));
    EXPECT_DOUBLE_EQ(setpoint.msg.pose.position.x, 3.0);
  }
  EXPECT_TRUE(vehicle->velocity_setpoints().empty());
  EXPECT_TRUE(vehicle->dji_position_setpoints().empty());
  EXPECT_TRUE(vehicle->dji_velocity_setpoints().empty());
}

TEST_F(GoalrunnerFlight, NewGoalsDjiSetpointCarriesNoOffsetOfThePreviousGoal)
{
  start(hovering(vs::Flavour::Px4, -5.0));
  pos_client->send(position_goal(5.0, -5.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(pos_client->wait_feedback(1));
  ASSERT_TRUE(vehicle->wait_for(
      [&] {
        const auto joys = vehicle->dji_position_setpoints();
        return !joys.empty() && joys.back().msg.axes.size() == 4 && joys.back().msg.axes[1] == 2.0f;
      },
      WAIT_S));

  // No more evaluations: the next goal's DJI setpoint can only carry stored offsets.
  vehicle->stop_stream(vs::Stream::LocalPosition);
  ASSERT_TRUE(goalrunner->wait_cycles(2));
  vehicle->clear_records();
  pos_client->send(position_goal(0.0, 0.0, -6.0, 0.0, 0.5));
  ASSERT_TRUE(pos_client->wait_state(State::ACTIVE));
  // The old goal may still stream a cycle before the new one is accepted; its
  // setpoints hold z 5, the new goal's 6.
  const auto of_new_goal = [](const std::vector<float>& axes) { return axes.size() == 4 && axes[2] == 6.0f; };
  ASSERT_TRUE(vehicle->wait_for(
      [&] {
        for (const auto& joy : vehicle->dji_position_setpoints())
          if (of_new_goal(joy.msg.axes))
            return true;
        return false;
      },
      WAIT_S));
  for (const auto& joy : vehicle->dji_position_setpoints())
    if (of_new_goal(joy.msg.axes))
    {
      expect_axes(joy.msg.axes, {0.0f, 0.0f, 6.0f, DJI_NORTH});
      break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "goalrunner_flight_test");
  ros::NodeHandle nh;  // keeps the node up between fixtures
  ros::AsyncSpinner spinner(2);
  spinner.start();
  return RUN_ALL_TESTS();
}
