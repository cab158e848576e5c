// ArduPilot flies the set-points it gets in its local frame (offsets from its
// EKF origin, the frame of the local position it reports), while its relative
// altitude is the height above home, which it moves to where it arms. Here the
// vehicle stands on ground 1 m above the local origin and is armed there, so
// home lies 1 m above the origin: a take-off, position sets and holds must
// keep the height asked for all the same, with an exact barometer and with
// one 0.3 m high (whose take-off, sent as h + the relative altitude, ends
// 0.3 m higher).

#include "flight_world.h"

namespace flight_test
{
namespace
{

constexpr double TAKEOFF_HEIGHT_M = 3.0;
constexpr double HEIGHT_BAND_M = 0.4;     // the height kept: 2.6-3.4 m above the ground
constexpr double ANSWER_WITHIN_S = 10.0;  // simulated seconds
constexpr int ROUNDS = 3;

class ArduPilotHomeAboveTheOrigin : public FlightTest
{
 protected:
  static vs::Config on_ground_one_metre_up()
  {
    vs::Config config = apm(false);
    config.ground_z_m = config.start_z_m = -1.0;
    return config;
  }

  double height_m() { return vehicle_->config().ground_z_m - vehicle_->position().down; }

  // The lowest and highest the vehicle has been since the last reset (its
  // exact height above the ground, looked at after every step it takes).
  class HeightWatch
  {
   public:
    explicit HeightWatch(ArduPilotHomeAboveTheOrigin& test) : test_(test) {}
    ~HeightWatch() { stop(); }
    void start()
    {
      watching_ = std::async(std::launch::async, [this] {
        test_.vehicle_->wait_for(
            [this] {
              const double h = test_.height_m();
              std::lock_guard<std::mutex> lock(mutex_);
              lowest_m_ = std::min(lowest_m_, h);
              highest_m_ = std::max(highest_m_, h);
              return done_.load();
            },
            wall_for(300));
      });
    }
    void stop()
    {
      done_ = true;
      if (watching_.valid())
      {
        watching_.get();
      }
    }
    double lowest_m() const
    {
      std::lock_guard<std::mutex> lock(mutex_);
      return lowest_m_;
    }
    double highest_m() const
    {
      std::lock_guard<std::mutex> lock(mutex_);
      return highest_m_;
    }

   private:
    ArduPilotHomeAboveTheOrigin& test_;
    std::atomic<bool> done_{false};
    std::future<void> watching_;
    mutable std::mutex mutex_;  // guards lowest_m_, highest_m_
    double lowest_m_ = std::numeric_limits<double>::infinity();
    double highest_m_ = -std::numeric_limits<double>::infinity();
  };

  // A call of a helmsman service and how long (simulated seconds) its answer took.
  template <class Srv>
  Srv timed_call(const std::string& name, const typename Srv::Request& request, double& took_s)
  {
    const ros::Time asked = ros::Time::now();
    const Srv answered = call<Srv>(name, request);
    took_s = (ros::Time::now() - asked).toSec();
    return answered;
  }

  // One simulated second later the vehicle still holds the height asked for.
  void expect_height_kept(const std::string& after)
  {
    const ros::Time now = ros::Time::now();
    ASSERT_TRUE(vs::wait_until([&] { return ros::Time::now() > now + ros::Duration(1.0); }, wall_for(1)));
    EXPECT_NEAR(TAKEOFF_HEIGHT_M, height_m(), HEIGHT_BAND_M) << "after " << after;
  }

  // Armed on the ground (by an arm call, or by the take-off itself), the
  // take-off to 3 m, then rounds of a 1 m relative position set (tolerance
  // 0.3 m) and a position hold: each answers success within 10 s and the
  // vehicle stays 2.6-3.4 m above the ground from the take-off's answer on.
  enum class Arming
  {
    ArmCallFirst,
    ByTheTakeOff
  };
  void fly(const vs::Config& config, Arming arming = Arming::ArmCallFirst)
  {
    start_world(config);
    grant_access();
    if (arming == Arming::ArmCallFirst)
    {
      const core_api::Arm arm = call<core_api::Arm>("navigation/arm", core_api::Arm::Request());
      ASSERT_TRUE(arm.response.success) << arm.response.message;
      EXPECT_NEAR(config.home_altitude_m + 1.0, vehicle_->snapshot().home_altitude_m, 1e-6)
          << "home did not move to where the vehicle armed";
    }

    core_api::TakeOff::Request up;
    up.takeoff_alt = static_cast<float>(TAKEOFF_HEIGHT_M);
    double took_s = 0.0;
    const core_api::TakeOff takeoff = timed_call<core_api::TakeOff>("navigation/take_off", up, took_s);
    ASSERT_TRUE(takeoff.response.success) << takeoff.response.message;
    EXPECT_LT(took_s, 15.0);
    HeightWatch watch(*this);
    watch.start();
    expect_height_kept("the take-off");

    for (int round = 1; round <= ROUNDS; ++round)
    {
      SCOPED_TRACE("round " + std::to_string(round));
      core_api::PositionSet::Request move = relative_move(1.0f, 0.0f, 0.0f, false);
      move.tolerance = 0.3f;
      const double north_before_m = vehicle_->position().north;
      const core_api::PositionSet set = timed_call<core_api::PositionSet>("navigation/position_set", move, took_s);
      EXPECT_TRUE(set.response.success) << set.response.message;
      EXPECT_LT(took_s, ANSWER_WITHIN_S) << "position set";
      EXPECT_NEAR(north_before_m + 1.0, vehicle_->position().north, 0.3);
      expect_height_kept("the position set");

      const core_api::PositionHold hold =
          timed_call<core_api::PositionHold>("navigation/position_hold", core_api::PositionHold::Request(), took_s);
      EXPECT_TRUE(hold.response.success) << hold.response.message;
      EXPECT_LT(took_s, ANSWER_WITHIN_S) << "position hold";
      expect_height_kept("the position hold");
    }
    watch.stop();
    EXPECT_GT(watch.lowest_m(), TAKEOFF_HEIGHT_M - HEIGHT_BAND_M);
    EXPECT_LT(watch.highest_m(), TAKEOFF_HEIGHT_M + HEIGHT_BAND_M);
    RecordProperty("lowest_m", std::to_string(watch.lowest_m()));
    RecordProperty("highest_m", std::to_string(watch.highest_m()));
  }
};

TEST_F(ArduPilotHomeAboveTheOrigin, TakeOffSetsAndHoldsKeepTheHeight)
{
  fly(on_ground_one_metre_up());
}

// Before arming, the relative altitude is the height above the old home (1 m
// here); arming moves home under the vehicle. A take-off that arms the
// vehicle itself climbs to the height above the new home.
TEST_F(ArduPilotHomeAboveTheOrigin, TakeOffThatArmsTheVehicleClimbsAboveTheNewHome)
{
  fly(on_ground_one_metre_up(), Arming::ByTheTakeOff);
}

TEST_F(ArduPilotHomeAboveTheOrigin, WithABarometerHighBy30CmTakeOffSetsAndHoldsKeepTheHeight)
{
  vs::Config config = on_ground_one_metre_up();
  config.baro_offset_m = 0.3;
  fly(config);
}

}  // namespace
}  // namespace flight_test
