// Take-offs flown with real sensors, as helmsman's flight tests measure them:
// the answer, how long it took, the top of the climb, the height and vertical
// speed at the answer; what a climb that is over looks like; and a landing
// between take-offs.
#pragma once

#include <atomic>
#include <future>
#include <string>

#include "flight_world.h"

namespace flight_test
{

class TakeOffWithRealSensors : public FlightTest
{
 protected:
  struct Flown
  {
    core_api::TakeOff answer;
    double sim_s = 0.0;     // from the call to its answer, ROS time
    double wall_s = 0.0;    // the same in wall time
    double top_m = 0.0;     // the vehicle's exact height above the ground at the top of its climb
    double height_m = 0.0;  // ... at the answer
    double vz_mps = 0.0;    // and its exact vertical speed then (NED)
  };

  Flown take_off(float height_m)
  {
    core_api::TakeOff::Request request;
    request.takeoff_alt = height_m;
    Flown flown;
    // The top of the climb, looked at after every step of the vehicle.
    const double ground_z = vehicle_->config().ground_z_m;
    std::atomic<bool> answered{false};
    auto climb = std::async(std::launch::async, [&] {
      double top_z = ground_z;
      vehicle_->wait_for(
          [&] {
            top_z = std::min(top_z, vehicle_->position().down);
            return answered.load();
          },
          wall_for(60));
      return ground_z - top_z;
    });
    const ros::Time asked = ros::Time::now();
    const ros::WallTime asked_wall = ros::WallTime::now();
    flown.answer = call<core_api::TakeOff>("navigation/take_off", request);
    flown.sim_s = (ros::Time::now() - asked).toSec();
    flown.wall_s = (ros::WallTime::now() - asked_wall).toSec();
    const vs::VehicleSnapshot at_answer = vehicle_->snapshot();
    answered = true;
    flown.top_m = climb.get();
    flown.height_m = ground_z - at_answer.z_m;
    flown.vz_mps = at_answer.vz_mps;
    return flown;
  }

  // Where the autopilot's own take-off ends, from the last take-off command:
  // the height above the ground (m) that it climbs to.
  double autopilot_takeoff_height_m()
  {
    const vs::Config& config = vehicle_->config();
    const double param7 = vehicle_->commands(22).back().msg.param7;
    if (config.flavour == vs::Flavour::Apm)
    {
      return param7;  // above home, where it armed on the ground
    }
    return param7 - config.home_altitude_m - config.baro_offset_m;  // above sea level, in its fix's frame
  }

  // Answered success within `within_s`, once the autopilot's climb was over:
  // at its top, no longer climbing, neither at the answer nor a heartbeat later.
  void expect_climbed(const Flown& flown, double within_s, const std::string& name)
  {
    EXPECT_TRUE(flown.answer.response.success) << flown.answer.response.message;
    EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", flown.answer.response.message);
    EXPECT_LT(flown.sim_s, within_s);
    // The final hold may lift the vehicle a little above the top of the
    // climb: it is placed by one noisy local position report.
    EXPECT_GE(flown.top_m, autopilot_takeoff_height_m() - 0.05) << "the climb was cut short";
    EXPECT_GT(flown.vz_mps, -0.05) << "still climbing at the answer";
    const ros::Time answered = ros::Time::now();
    ASSERT_TRUE(vs::wait_until([&] { return ros::Time::now() > answered + ros::Duration(1.0); }, wall_for(1)));
    const double later_height_m = vehicle_->config().ground_z_m - vehicle_->position().down;
    EXPECT_LT(later_height_m, flown.height_m + 0.05) << "climbed on after the answer";
    RecordProperty(name + "_sim_s", std::to_string(flown.sim_s));
    RecordProperty(name + "_wall_s", std::to_string(flown.wall_s));
    RecordProperty(name + "_top_m", std::to_string(flown.top_m));
    RecordProperty(name + "_height_m", std::to_string(flown.height_m));
  }

  // Lands without waiting for the landing, then waits until the vehicle and
  // helmsman have it on the ground.
  void land()
  {
    core_api::Land::Request request;
    request.async = true;
    const core_api::Land down = call<core_api::Land>("navigation/land", request);
    ASSERT_TRUE(down.response.success) << down.response.message;
    ASSERT_TRUE(vehicle_->wait_for_landed(true, wall_for(10)));
    ASSERT_TRUE(vehicle_->wait_for_armed(false, wall_for(10)));
    ASSERT_TRUE(vs::wait_until([this] { return helmsman_sees_on_ground() && !helmsman_->is_armed(); }, wall_for(5)));
  }
};

}  // namespace flight_test
