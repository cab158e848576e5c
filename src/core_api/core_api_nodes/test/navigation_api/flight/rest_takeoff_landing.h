// A synchronous landing asked early in a REST take-off's climb. The REST
// bridge is a program of its own (its node "/rostful"); the landing comes
// from the test, another caller (a REST landing would answer at once). The
// vehicle state and the landed state come with the heartbeat: when the land
// command is answered, the last ones still show the vehicle on the ground,
// and the answer must come only once the vehicle is down. From the arming on
// the clock moves in small steps, so the vehicle is looked at as it stood
// when the answer came.
#pragma once

#include <functional>
#include <string>

#include "flight_world.h"

namespace flight_test
{

class LandDuringRestTakeOff : public FlightTest
{
 protected:
  static constexpr double CLIMB_LIMIT_S = 3.0;  // arming (a heartbeat) and the climb asked for, simulated
  static constexpr double LANDING_LIMIT_S = 5.0;

  static vs::ProgramResult rest_takeoff()
  {
    return vs::run_program(
        {"rosservice", "call", "/zarl/navigation/take_off", "{takeoff_alt: 3.0}", "__name:=rostful", "__ns:=/"},
        wall_for(60));
  }

  // One take-off and landing, asked `asked_at_m` up. `reports_at_command`
  // checks what helmsman holds when the landing is asked;
  // `after_land_command` runs once the vehicle has the land command, before
  // the clock moves on.
  void land_during_climb(
      double asked_at_m, const std::string& landed_text, const std::function<void()>& reports_at_command,
      const std::function<void()>& after_land_command = [] {})
  {
    sim_clock->resume();
    const size_t arms = vehicle_->commands(400).size();
    const size_t lands = vehicle_->commands(21).size();
    auto takeoff = std::async(std::launch::async, &rest_takeoff);
    ASSERT_TRUE(vehicle_->wait_for_commands(400, arms + 1, wall_for(30)));
    sim_clock->pause();
    const double ground_z = vehicle_->position().down;
    ASSERT_TRUE(advance_until([&] { return vehicle_->position().down < ground_z - asked_at_m; }, CLIMB_LIMIT_S));
    reports_at_command();
    if (HasFatalFailure())
    {
      sim_clock->resume();  // the take-off's call ends
      return;
    }

    auto landing = std::async(std::launch::async,
                              [] { return call<core_api::Land>("navigation/land", core_api::Land::Request()); });
    ASSERT_TRUE(vehicle_->wait_for_commands(21, lands + 1, 10.0));
    after_land_command();
    const auto answered = [&landing] { return landing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(advance_until([&] { return answered() || vehicle_->landed(); }, LANDING_LIMIT_S));
    if (answered())
    {
      EXPECT_TRUE(vehicle_->landed()) << "answered " << ground_z - vehicle_->position().down << " m up";
    }
    sim_clock->resume();
    ASSERT_EQ(std::future_status::ready, landing.wait_for(std::chrono::duration<double>(wall_for(5))));
    const core_api::Land land = landing.get();
    EXPECT_TRUE(land.response.success);
    EXPECT_EQ(landed_text, land.response.message);
    EXPECT_TRUE(vehicle_->landed());

    const vs::ProgramResult rest = takeoff.get();
    EXPECT_EQ(0, rest.exit_code) << rest.output;
    EXPECT_NE(std::string::npos, rest.output.find("Takeoff called by REST API")) << rest.output;
    // A next round arms again: PX4 disarms 2 s after its touch-down, ArduPilot at it.
    ASSERT_TRUE(vehicle_->wait_for_armed(false, wall_for(5)));
    ASSERT_TRUE(vs::wait_until([this] { return !helmsman_->vehicle_state()->armed; }, wall_for(2)));
  }
};

}  // namespace flight_test
