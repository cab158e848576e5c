// An app's absurd numbers, through the library to the real helmsman (with
// goalrunner and knobkeeper beside it, each in its own process) and the
// simulated PX4 vehicle hosted here: every such call returns 1 and nothing
// reaches the vehicle, while the numbers of real flights return 0 and fly.
//
// One flight, in file order: refusals on the ground, a take-off to 500 m cut
// short by a hold, refusals while holding (where a command past its numbers
// would first ask for the API mode), a move of 2 km and 15 m/s.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <core_api/AccessRequest.h>
#include <cpp_api/navigation.h>
#include <navigation_util/NavigationPosAction.h>
#include <navigation_util/NavigationVelAction.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

namespace
{

namespace vs = vehicle_sim;

Navigation* nav = nullptr;
vs::SimulatedVehicle* vehicle = nullptr;

const double kWait_s = 60.0;

// What helmsman sends goalrunner.
std::unique_ptr<vs::TopicLog<navigation_util::NavigationPosActionGoal>> position_goals;
std::unique_ptr<vs::TopicLog<navigation_util::NavigationVelActionGoal>> velocity_goals;

// An absurd call of the library, returning its result.
struct AbsurdCall
{
  const char* name;
  std::function<int()> call;
};

// Each returns 1, and no request reaches the vehicle's bridge (command, mode
// switch, parameter write through knobkeeper) before it has returned.
void expect_refused(const std::vector<AbsurdCall>& calls)
{
  for (const AbsurdCall& c : calls)
  {
    const size_t bridge_calls = vehicle->service_calls().size();
    EXPECT_EQ(1, c.call()) << c.name;
    EXPECT_EQ(bridge_calls, vehicle->service_calls().size()) << c.name << ": the bridge received a request";
  }
}

std::vector<AbsurdCall> absurd_calls()
{
  // Where the vehicle is, for the global set.
  const double lat = vehicle->snapshot().latitude_deg;
  const double lon = vehicle->snapshot().longitude_deg;
  return {
      {"take-off 3e38 m", [] { return nav->take_off(3e38f); }},
      {"a step of 1e7 m", [] { return nav->position_set(1e7f, 0, 0, 0, 0, true, true, false, false); }},
      {"3e38 m up", [] { return nav->position_set(0, 0, -3e38f, 0, 0, false, true, false, false); }},
      {"-1e6 m", [] { return nav->position_set(0, 0, -1e6f, 0, 0, false, true, false, false); }},
      {"tolerance 3e38", [] { return nav->position_set(0, 0, 0, 0, 3e38f, true, true, false, false); }},
      {"yaw 1e30 rad", [] { return nav->position_set(0, 0, 0, 1e30f, 0, true, true, true, false); }},
      {"1e4 m/s", [] { return nav->velocity_set(1e4f, 0, 0, 0, 0, false, true, false, false); }},
      {"velocity tolerance -3e38", [] { return nav->velocity_set(1, 0, 0, 0, -3e38f, false, true, false, false); }},
      {"rel_alt_z 1e7 m",
       [lat, lon] {
         return nav->position_set_global(static_cast<float>(lat), static_cast<float>(lon), 1e7f, 0, 0, true, false);
       }},
      {"global yaw -3.4e38 rad",
       [lat, lon] {
         return nav->position_set_global(static_cast<float>(lat), static_cast<float>(lon), 3.0f, -3.4e38f, 0, true,
                                         true);
       }},
  };
}

TEST(AbsurdNumbers, OnTheGroundAreRefusedAndATakeOffTo500mFlies)
{
  const size_t parameters_before = vehicle->param_set_requests().size();
  expect_refused(absurd_calls());
  EXPECT_TRUE(vehicle->commands(22).empty());

  const double ground_altitude_m = vehicle->snapshot().altitude_m;
  auto climbing = std::async(std::launch::async, [] { return nav->take_off(500.0f); });
  ASSERT_TRUE(position_goals->wait_for(
      [](const navigation_util::NavigationPosActionGoal& g) { return g.goal.pose.header.frame_id == "takeoff"; },
      kWait_s));
  const auto takeoffs = vehicle->commands(22);
  ASSERT_EQ(1u, takeoffs.size());
  EXPECT_FLOAT_EQ(static_cast<float>(ground_altitude_m + 500.0), takeoffs[0].msg.param7);
  const auto parameters = vehicle->param_set_requests();
  ASSERT_EQ(parameters_before + 1, parameters.size());
  EXPECT_EQ("MIS_TAKEOFF_ALT", parameters.back().msg.param_id);
  EXPECT_FLOAT_EQ(499.5f, static_cast<float>(parameters.back().msg.value.real));

  // Cut short once helmsman takes the vehicle for airborne: a hold preempts
  // the climb, and the take-off returns success.
  ASSERT_TRUE(vehicle->wait_for([] { return vehicle->position().down < -3.0; }, kWait_s));
  EXPECT_TRUE(vs::wait_until([] { return nav->position_hold() == 0; }, kWait_s, 0.5));
  ASSERT_EQ(std::future_status::ready, climbing.wait_for(std::chrono::duration<double>(kWait_s)));
  EXPECT_EQ(0, climbing.get());
  EXPECT_TRUE(vehicle->wait_for_mode("AUTO.LOITER", kWait_s));
}

TEST(AbsurdNumbers, InTheAirAreRefusedWhileTwoKilometresAnd15MetresPerSecondFly)
{
  ASSERT_EQ("AUTO.LOITER", vehicle->mode());
  const size_t position_goals_before = position_goals->size();
  const size_t velocity_goals_before = velocity_goals->size();
  expect_refused(absurd_calls());

  // 2 km north, then 15 m/s: the first call past its numbers asks for the
  // API mode, and since the refusals only their goals and the holds that
  // helmsman keeps sending while the autopilot holds have gone out (each
  // goal topic keeps its order).
  const vs::Ned start = vehicle->position();
  const size_t bridge_calls = vehicle->service_calls().size();
  EXPECT_EQ(0, nav->position_set(2000.0f, 0, 0, 0, 0, true, true, false, false));
  const auto calls = vehicle->service_calls();
  ASSERT_GT(calls.size(), bridge_calls);
  EXPECT_EQ("OFFBOARD", calls[bridge_calls].detail);
  ASSERT_TRUE(position_goals->wait_for(
      [&](const navigation_util::NavigationPosActionGoal& g) {
        return g.goal.pose.pose.position.x > start.north + 1999.0;
      },
      kWait_s));
  ASSERT_TRUE(vehicle->wait_for(
      [&] {
        const auto setpoints = vehicle->position_setpoints();
        return !setpoints.empty() && setpoints.back().msg.pose.position.x > start.north + 1999.0;
      },
      kWait_s));
  EXPECT_EQ(0, nav->velocity_set(15.0f, 0, 0, 0, 0, false, true, false, false));
  ASSERT_TRUE(velocity_goals->wait_for_count(velocity_goals_before + 1, kWait_s));
  ASSERT_TRUE(vehicle->wait_for(
      [] {
        const auto setpoints = vehicle->velocity_setpoints();
        return !setpoints.empty() && setpoints.back().msg.twist.linear.x == 15.0;
      },
      kWait_s));

  const auto positions = position_goals->messages();
  ASSERT_GT(positions.size(), position_goals_before);
  for (size_t i = position_goals_before; i < positions.size(); ++i)
  {
    const navigation_util::NavigationPosGoal& goal = positions[i].goal;
    const double from_start_m =
        std::hypot(goal.pose.pose.position.x - start.north, goal.pose.pose.position.y - start.east);
    EXPECT_TRUE(from_start_m < 10.0 || std::fabs(from_start_m - 2000.0) < 1.0) << "goal " << i << " " << from_start_m;
    EXPECT_NEAR(start.down, goal.pose.pose.position.z, 1.0) << "goal " << i;
    EXPECT_LE(goal.tolerance, 2.0f) << "goal " << i;
  }
  EXPECT_NEAR(start.north + 2000.0, positions.back().goal.pose.pose.position.x, 1.0);
  const auto velocities = velocity_goals->messages();
  ASSERT_EQ(velocity_goals_before + 1, velocities.size());
  EXPECT_DOUBLE_EQ(15.0, velocities.back().goal.twist.twist.linear.x);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // The library starts ROS in the system's namespace; the vehicle serves
  // there too, on the ground at the origin (PX4).
  Navigation navigation("zarl");
  nav = &navigation;
  vs::SimulatedVehicle simulated;
  vehicle = &simulated;
  simulated.start();
  position_goals.reset(new vs::TopicLog<navigation_util::NavigationPosActionGoal>("goalrunner_pos/goal"));
  velocity_goals.reset(new vs::TopicLog<navigation_util::NavigationVelActionGoal>("goalrunner_vel/goal"));

  // helmsman grants access once it holds the vehicle's telemetry.
  core_api::AccessRequest access;
  access.request.enable_access = true;
  const bool granted = vs::wait_until(
      [&] { return ros::service::call("navigation/access_request", access) && access.response.success; }, kWait_s, 0.5);
  int result = 1;
  if (granted && ros::service::waitForService("param/param_set", ros::Duration(kWait_s)))
  {
    result = RUN_ALL_TESTS();
  }
  else
  {
    std::cerr << "helmsman or knobkeeper did not come up: " << access.response.message << std::endl;
  }
  velocity_goals.reset();
  position_goals.reset();
  simulated.stop();
  return result;
}
