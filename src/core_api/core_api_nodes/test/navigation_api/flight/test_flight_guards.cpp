// helmsman's guards where the vehicle's reports or its position leave the
// common path: a landing's end judged without an extended state, a target
// far from a vehicle that is itself far from the origin, and a fixed wing's
// reposition altitude. The real node, the real goalrunner and the simulated
// vehicle (flight_world.h).

#include <zarl_common/mavlink.h>

#include "flight_world.h"
#include "rest_takeoff_landing.h"

namespace
{

using namespace flight_test;

// ---------------------------------------------------------------------------
// A synchronous landing asked early in a REST take-off's climb
// (rest_takeoff_landing.h), on a bridge that relays no extended state, so
// that helmsman cannot wait for the landed state:
// - ArduPilot: the wait ends on the first vehicle state since the command
//   whose system status is below MAV_STATE_ACTIVE;
// - PX4: the wait ends on helmsman's on-ground flag, which the land command
//   clears and an extended state since the command raises again (here the
//   bridge relays them once the command has gone out).
// Either way the answer comes only once the vehicle is down.
class LandEarlyInARestTakeOffWithoutExtendedState : public LandDuringRestTakeOff
{
 protected:
  // About a metre into the climb, yet below the metre above which helmsman
  // counts its own take-off as airborne: the on-ground flag the take-off
  // raised still stands when the land command goes out.
  static constexpr double ASKED_AT_M = 0.8;

  static vs::Config without_extended_state(vs::Config config)
  {
    config.stopped_streams = {vs::Stream::ExtendedState};
    return config;
  }
};

TEST_F(LandEarlyInARestTakeOffWithoutExtendedState, ArduPilotAnswersOnItsSystemStatusOnlyOnceLanded)
{
  start_world(without_extended_state(apm(false)));
  grant_access();
  for (int round = 1; round <= 2 && !HasFatalFailure(); ++round)
  {
    SCOPED_TRACE("round " + std::to_string(round));
    land_during_climb(
        ASKED_AT_M,
        "[INFO] Vehicle Landed successfully. To enable AUTO-DISARM on land in APM set DISARM_DELAY parameter", [this] {
          ASSERT_FALSE(helmsman_->extended_state()) << "the bridge relayed an extended state";
          ASSERT_EQ(int{zarl_common::MAV_STATE_STANDBY}, int{helmsman_->vehicle_state()->mav_sys_status})
              << "a heartbeat showed the climb before the landing was asked";
        });
  }
}

// Once helmsman holds an extended state it waits for the landed state: one
// round per world.
TEST_F(LandEarlyInARestTakeOffWithoutExtendedState, Px4AnswersOnItsOnGroundFlagOnlyOnceLanded)
{
  start_world(without_extended_state(px4(false)));
  grant_access();
  land_during_climb(
      ASKED_AT_M,
      "[INFO] Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND parameter",
      [this] { ASSERT_FALSE(helmsman_->extended_state()) << "the bridge relayed an extended state"; },
      [this] { vehicle_->start_stream(vs::Stream::ExtendedState); });
}

// ---------------------------------------------------------------------------
// Targets that every request number allows, refused for what they add up to.

core_api::PositionSet::Request absolute_target(const vs::Ned& target)
{
  core_api::PositionSet::Request request;
  request.x = static_cast<float>(target.north);
  request.y = static_cast<float>(target.east);
  request.z = static_cast<float>(target.down);
  request.relative = false;
  request.async = true;
  return request;
}

// A vehicle 8 km from the origin: a target 5 km on the other side lies 13 km
// from it, though each of its numbers is within the 10 km bound. It is
// refused: no goal, no request to the bridge. A target 9.5 km away is flown.
// The vehicle is in the API mode by then, where helmsman sends nothing of its
// own (out of it, every heartbeat brings a hold goal of the vehicle rules).
TEST_F(FlightTest, AbsolutePositionSetFartherThan10KmFromAFarVehicleIsRefused)
{
  vs::Config config = px4(true);
  config.start_x_m = 8000.0;
  start_world(config);
  grant_access();
  ASSERT_TRUE(vs::wait_until([this] { return helmsman_->vehicle_state()->mode == "OFFBOARD"; }, wall_for(5)));
  const vs::Ned here = vehicle_->position();

  const size_t bridge_calls = vehicle_->service_calls().size();
  const size_t goals = tap_->pos_count();
  const core_api::PositionSet far =
      call<core_api::PositionSet>("navigation/position_set", absolute_target({-5000.0, here.east, here.down}));
  EXPECT_FALSE(far.response.success);
  EXPECT_TRUE(starts_with(far.response.message, "[ERROR] ")) << far.response.message;
  EXPECT_NE(std::string::npos, far.response.message.find("the distance to the target")) << far.response.message;
  EXPECT_NE(std::string::npos, far.response.message.find("Nothing was sent to the vehicle")) << far.response.message;
  EXPECT_EQ(goals, tap_->pos_count()) << "a goal went out";
  EXPECT_EQ(bridge_calls, vehicle_->service_calls().size()) << "the bridge received a request";

  const core_api::PositionSet near =
      call<core_api::PositionSet>("navigation/position_set", absolute_target({-1500.0, here.east, here.down}));
  EXPECT_TRUE(starts_with(near.response.message, "[INFO] Position Set service initiated successfully. async=true"))
      << near.response.message;
  navigation_util::NavigationPosGoal goal;
  ASSERT_TRUE(tap_->wait_for_pos_goal("world", goals, goal));
  EXPECT_NEAR(-1500.0, goal.pose.pose.position.x, 0.01);
  EXPECT_TRUE(vehicle_->wait_for(
      [this] {
        const auto setpoints = vehicle_->position_setpoints();
        return !setpoints.empty() && std::fabs(setpoints.back().msg.pose.position.x + 1500.0) < 0.01;
      },
      10.0));
}

// A fixed wing's global position set is one reposition command, whose
// altitude above sea level helmsman works out from the request's height above
// the local origin: 2 km below sea level (a height within its own bound) is
// refused, and no command goes out.
TEST_F(FlightTest, FixedWingRepositionTwoKilometresBelowSeaLevelIsRefused)
{
  vs::Config config = apm(true);
  config.mav_type = 1;
  start_world(config);
  grant_access();
  const double origin_amsl_m = helmsman_->global_fix()->altitude - helmsman_->relative_altitude()->data;

  core_api::PositionSetGlobal::Request request;
  request.lat_x = 47.5f;
  request.long_y = 8.25f;
  request.rel_alt_z = static_cast<float>(-2000.0 - origin_amsl_m);
  const size_t bridge_calls = vehicle_->service_calls().size();
  const core_api::PositionSetGlobal answer =
      call<core_api::PositionSetGlobal>("navigation/position_set_global", request);
  EXPECT_FALSE(answer.response.success);
  EXPECT_TRUE(starts_with(answer.response.message, "[ERROR] ")) << answer.response.message;
  EXPECT_NE(std::string::npos, answer.response.message.find("the reposition altitude")) << answer.response.message;
  EXPECT_TRUE(vehicle_->command_ints().empty()) << "a reposition went out";
  EXPECT_EQ(bridge_calls, vehicle_->service_calls().size()) << "the bridge received a request";
}

}  // namespace
