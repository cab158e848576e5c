// goalrunner answers goals and telemetry as they arrive, not at its 5 Hz tick:
// with the simulated clock held still (no tick can run), an accepted goal's
// setpoint goes out, every local position of a 100 Hz stream is judged, and a
// goal that is reached succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <ros/ros.h>
#include <vehicle_sim/simulated_clock.h>

#include "goalrunner_test_support.h"

using namespace goalrunner_test;

namespace
{

vs::SimulatedClock* sim_clock = nullptr;  // started in main

class GoalrunnerEvents : public ::testing::Test
{
 protected:
  // A vehicle hovering at 5 m; the clock is held before goalrunner starts, so
  // its first tick is its last. The goal client comes first to hear the
  // action server's first status (later ones come with the held clock).
  void SetUp() override
  {
    sim_clock->resume();
    vehicle = std::make_unique<vs::SimulatedVehicle>(hovering(vs::Flavour::Px4, -5.0));
    vehicle->start();
    pos_client = std::make_unique<PosClient>(nu::POS_ACTION_NAME);
    vel_client = std::make_unique<VelClient>(nu::VEL_ACTION_NAME);
    sim_clock->pause();
    goalrunner = std::make_unique<HostedGoalrunner>();
    ASSERT_TRUE(pos_client->connect());
    ASSERT_TRUE(vel_client->connect());
    ASSERT_TRUE(vs::wait_until([this] { return goalrunner->cycles() >= 1; }, WAIT_S));
    ticks_when_held = goalrunner->cycles();
  }

  void TearDown() override
  {
    sim_clock->resume();
    pos_client.reset();
    vel_client.reset();
    goalrunner.reset();
    vehicle.reset();
  }

  // Setpoints received with this north coordinate.
  size_t setpoints_at_x(double x) const
  {
    size_t count = 0;
    for (const auto& setpoint : vehicle->position_setpoints())
      count += setpoint.msg.pose.position.x == x ? 1 : 0;
    return count;
  }

  std::unique_ptr<vs::SimulatedVehicle> vehicle;
  std::unique_ptr<HostedGoalrunner> goalrunner;
  std::unique_ptr<PosClient> pos_client;
  std::unique_ptr<VelClient> vel_client;
  uint64_t ticks_when_held = 0;
};

TEST_F(GoalrunnerEvents, AcceptedGoalsSetpointGoesOutWithoutWaitingForTheTick)
{
  pos_client->send(position_goal(1.0, 0.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(vehicle->wait_for([&] { return setpoints_at_x(1.0) > 0; }, WAIT_S)) << "no setpoint before the tick";
  pos_client->send(position_goal(2.0, 0.0, -5.0, 0.0, 0.5));
  ASSERT_TRUE(vehicle->wait_for([&] { return setpoints_at_x(2.0) > 0; }, WAIT_S));
  EXPECT_EQ(1u, setpoints_at_x(1.0));
  EXPECT_EQ(1u, setpoints_at_x(2.0));
  EXPECT_EQ(ticks_when_held, goalrunner->cycles());
}

TEST_F(GoalrunnerEvents, EveryLocalPositionAt100HzIsJudgedAndTheLastOneEndsTheGoal)
{
  pos_client->send(position_goal(1.0, 0.0, -5.0, 0.0, 0.05));
  ASSERT_TRUE(pos_client->wait_state(State::ACTIVE));

  // Half a second of a 100 Hz local-position stream, each at a new place.
  constexpr int MESSAGES = 50;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < MESSAGES; ++i)
  {
    vehicle->set_position(0.01 * i, 0.0, -5.0);
    vehicle->publish_telemetry();
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  ASSERT_TRUE(pos_client->wait_feedback(MESSAGES)) << pos_client->feedback().size() << " of " << MESSAGES;
  const auto feedback = pos_client->feedback();
  ASSERT_EQ(static_cast<size_t>(MESSAGES), feedback.size());
  for (int i = 0; i < MESSAGES; ++i)
    EXPECT_NEAR(1.0 - 0.01 * i, feedback[i].position_error.x, 1e-9) << "message " << i;
  EXPECT_EQ(State::ACTIVE, pos_client->state().state_);

  // At the goal: judged on the next message, no tick needed.
  vehicle->set_position(0.99, 0.0, -5.0);
  vehicle->publish_telemetry();
  vehicle->publish_telemetry();
  ASSERT_TRUE(pos_client->wait_state(State::SUCCEEDED)) << pos_client->state().toString();
  EXPECT_NEAR(0.99, pos_client->result()->pose.pose.position.x, 1e-9);
  EXPECT_EQ(ticks_when_held, goalrunner->cycles());
}

// helmsman cancels a velocity goal and holds position; the hold goal is
// reached before the next tick. The stream must carry the hold, not go on
// with the cancelled velocity.
TEST_F(GoalrunnerEvents, GoalReachedBeforeTheNextTickStillTakesOverTheStream)
{
  vel_client->send(velocity_goal(2.0, 0.0, 0.0, 0.0, 0.1, false));
  ASSERT_TRUE(vel_client->wait_state(State::ACTIVE));
  sim_clock->resume();
  ASSERT_TRUE(vehicle->wait_for_velocity_setpoints(3, WAIT_S)) << "the velocity stream runs";
  sim_clock->pause();

  vel_client->cancel();
  ASSERT_TRUE(vel_client->wait_state(State::PREEMPTED));
  pos_client->send(position_goal(0.0, 0.0, -5.0, 0.0, 1.0));
  ASSERT_TRUE(pos_client->wait_state(State::ACTIVE));
  vehicle->publish_telemetry();
  vehicle->publish_telemetry();
  ASSERT_TRUE(pos_client->wait_state(State::SUCCEEDED)) << pos_client->state().toString();

  vehicle->clear_records();
  sim_clock->resume();
  ASSERT_TRUE(goalrunner->wait_cycles(3));
  EXPECT_TRUE(vehicle->velocity_setpoints().empty()) << "the cancelled velocity is still streamed";
  ASSERT_FALSE(vehicle->position_setpoints().empty());
  EXPECT_DOUBLE_EQ(-5.0, vehicle->position_setpoints().back().msg.pose.position.z);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "goalrunner_events_test");
  vs::SimulatedClock clock(1.0);
  clock.start();
  sim_clock = &clock;
  ros::NodeHandle nh;  // keeps the node up between fixtures
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
