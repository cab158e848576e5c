// helmsman's take-off over a link that brings the local position at 1-2 Hz, as
// a radio link often does, with real sensors: the answer comes once the
// climb is over, judged on the few positions that came, long before the 30 s
// wait. The vehicle still flies continuously, its other streams at 20 Hz and
// its state with the 1 Hz heartbeat.

#include "flight_world.h"
#include "takeoff_flight.h"

namespace
{

using namespace flight_test;

// ArduPilot climbs in GUIDED and stays there; its take-off stops at h + the
// relative altitude at the command, here 0.3 m below the local height. Twice
// at 2 Hz, then twice at 1 Hz.
TEST_F(TakeOffWithRealSensors, ArduPilotWithNoisyPositionsAtOneOrTwoHertzAnswersOnceTheClimbIsOver)
{
  vs::Config config = apm(false);
  config.position_noise_m = 0.05;
  config.baro_offset_m = -0.3;
  start_world(config);
  grant_access();
  const int rates_hz[] = {2, 2, 1, 1};
  for (size_t round = 0; round < std::size(rates_hz); ++round)
  {
    const int rate_hz = rates_hz[round];
    const std::string name = "apm_round" + std::to_string(round + 1) + "_" + std::to_string(rate_hz) + "hz";
    SCOPED_TRACE(name);
    vehicle_->set_local_position_rate(rate_hz);
    const Flown up = take_off(3.0f);
    EXPECT_GE(up.top_m, 2.5);
    EXPECT_NEAR(up.height_m, autopilot_takeoff_height_m(), 0.25) << "the final hold moved the vehicle";
    expect_climbed(up, 12.0, name);
    land();
  }
}

// PX4 whose heartbeats in AUTO.TAKEOFF are lost: helmsman never sees the
// take-off mode, and judges the end of the climb (PX4 climbs on to the height
// in AUTO.LOITER) on positions at 2 Hz. A climb to 5 m spends about 2 s in
// AUTO.TAKEOFF, so that a heartbeat at least is lost.
TEST_F(TakeOffWithRealSensors, Px4AtTwoHertzWhoseTakeOffHeartbeatsAreLostAnswersWellWithinTheWait)
{
  vs::Config config = px4(false);
  config.position_noise_m = 0.1;
  config.local_position_rate_hz = 2.0;
  start_world(config);
  grant_access();
  vehicle_->lose_heartbeats_in_mode("AUTO.TAKEOFF");
  vs::LogRecorder log(false);
  const Flown up = take_off(5.0f);
  EXPECT_GE(vehicle_->lost_heartbeats(), 1u);
  EXPECT_NEAR(up.top_m, up.height_m, 0.01) << "PX4 holds the top of its climb by itself";
  expect_climbed(up, 15.0, "px4_2hz");
  EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
  EXPECT_EQ(0u, log.count("Nav: Position Hold command received"));
  EXPECT_EQ(0u, log.count(ros::console::levels::Warn, "Nav: "));
}

// A PX4 take-off to 1.5 m spends about 0.35 s in AUTO.TAKEOFF (it leaves it
// 0.8 m below the height): the 1 Hz state may show it or not. Either way the
// take-off answers soon, PX4 climbs on to the height (its noisy fix's) and
// holds it by itself, and helmsman holds nothing. Three rounds, positions at
// 1 Hz.
TEST_F(TakeOffWithRealSensors, LowPx4TakeOffWithPositionsAtOneHertzAnswersSoonAndReachesItsHeight)
{
  vs::Config config = px4(false);
  config.position_noise_m = 0.05;
  config.local_position_rate_hz = 1.0;
  start_world(config);
  grant_access();
  const double ground_z = vehicle_->position().down;
  vs::TopicLog<mavros_msgs::State> states("mavros/state", vs::own_thread);
  for (int round = 1; round <= 3; ++round)
  {
    const std::string name = "px4_low_round" + std::to_string(round);
    SCOPED_TRACE(name);
    vs::LogRecorder log(false);
    const size_t states_before = states.size();
    const Flown up = take_off(1.5f);
    const double height_m = autopilot_takeoff_height_m();
    EXPECT_TRUE(up.answer.response.success) << up.answer.response.message;
    EXPECT_EQ("[INFO] Takeoff service finished with state SUCCEEDED", up.answer.response.message);
    EXPECT_LT(up.sim_s, 12.0);
    EXPECT_GT(up.height_m, height_m - PX4_TAKEOFF_ALT_RADIUS_M - 0.05) << "answered before PX4 ended its take-off";
    const std::vector<mavros_msgs::State> seen = states.messages();
    const bool takeoff_seen = std::any_of(seen.begin() + states_before, seen.end(),
                                          [](const mavros_msgs::State& s) { return s.mode == "AUTO.TAKEOFF"; });
    if (!takeoff_seen)
    {
      // Judged on the positions: PX4 had climbed on to the height.
      EXPECT_NEAR(up.height_m, height_m, 0.05) << "answered before the climb was over";
    }
    EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
    // The height only: noisy positions placed the holds on the ground centimetres aside.
    EXPECT_TRUE(vehicle_->wait_for([&] { return std::fabs(vehicle_->position().down - (ground_z - height_m)) < 0.01; },
                                   wall_for(5)))
        << "PX4 did not climb on to the height";
    EXPECT_EQ(0u, log.count("Nav: Position Hold command received"));
    EXPECT_EQ(0u, log.count(ros::console::levels::Warn, "Nav: "));
    RecordProperty(name + "_sim_s", std::to_string(up.sim_s));
    RecordProperty(name + "_height_m", std::to_string(up.height_m));
    RecordProperty(name + "_takeoff_mode_seen", takeoff_seen ? "yes" : "no");
    land();
  }
}

}  // namespace
