// helmsman kept busy by many callers at once still hears the vehicle: every
// answer rests on the vehicle's latest state, never on a state held back
// behind the command handlers. helmsman, knobkeeper's stand-in and the
// simulated vehicle share this process, goalrunner runs beside them
// (helmsman_busy.test), all on simulated time.
//
// The mixed-callers run lasts run_s wall seconds (a parameter of the test
// node; `rostest core_api_nodes helmsman_busy.test run_s:=180` for the long
// form), and prints how many calls of each kind it made.

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boardid/boardid.h>
#include <core_api/AccessRequest.h>
#include <core_api/Arm.h>
#include <core_api/Disarm.h>
#include <core_api/Land.h>
#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>
#include <core_api/TakeOff.h>
#include <gtest/gtest.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "../../knobkeeper_double.h"
#include "node/navigation_api.h"

namespace
{

using vehicle_sim::wait_until;

// Simulated seconds per wall second: the commands' own waits (2 s mode
// switches, 30 s take-offs, 60 s landings) pass quickly, while the node's
// threads keep a wall-clock margin on a loaded machine.
constexpr double SIM_SPEED = 4.0;
constexpr double WAIT_S = 20.0;  // wall seconds; events normally come far sooner
constexpr int CALLERS = 16;
// How far behind the vehicle the node's picture of it may fall (simulated
// seconds): one state report period (1 s), one landing tick (0.5 s), and
// room for a busy machine.
constexpr double STALE_LIMIT_S = 4.0;
constexpr double DEFAULT_RUN_S = 12.0;  // wall seconds of the mixed callers

// The vehicle's armed state, landed state and mode over simulated time,
// recorded on every change of the simulated vehicle.
class VehicleHistory
{
 public:
  struct Moment
  {
    ros::Time time;
    bool armed = false;
    bool landed = false;
    std::string mode;
  };
  using Condition = std::function<bool(const Moment&)>;

  explicit VehicleHistory(const vehicle_sim::SimulatedVehicle& vehicle)
  {
    // The vehicle wakes the predicate on each of its changes.
    recorder_ = std::thread([this, &vehicle] {
      vehicle.wait_for(
          [this, &vehicle] {
            record(vehicle.snapshot());
            return stopping_.load();
          },
          1e6);
    });
  }
  ~VehicleHistory()
  {
    stopping_ = true;
    recorder_.join();
  }

  // Whether `condition` held at some moment in [from, to].
  bool ever(const Condition& condition, const ros::Time& from, const ros::Time& to) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < moments_.size(); ++i)
    {
      const bool still_in_force_at_from = i + 1 == moments_.size() || moments_[i + 1].time > from;
      if (moments_[i].time <= to && still_in_force_at_from && condition(moments_[i]))
      {
        return true;
      }
    }
    return false;
  }
  bool always(const Condition& condition, const ros::Time& from, const ros::Time& to) const
  {
    return !ever([&](const Moment& m) { return !condition(m); }, from, to);
  }
  size_t changes() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return moments_.size();
  }

 private:
  void record(const vehicle_sim::VehicleSnapshot& now)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!moments_.empty() && moments_.back().armed == now.armed && moments_.back().landed == now.landed &&
        moments_.back().mode == now.mode)
    {
      return;
    }
    moments_.push_back({ros::Time::now(), now.armed, now.landed, now.mode});
  }

  mutable std::mutex mutex_;  // guards moments_
  std::vector<Moment> moments_;
  std::atomic<bool> stopping_{false};
  std::thread recorder_;
};

// One answered call: which service, when it went out and when its answer came
// (simulated time), and the answer.
struct Answer
{
  std::string service;
  ros::Time sent;
  ros::Time answered;
  bool called = false;
  bool success = false;
  std::string message;
};

template <class Srv>
Answer call(const std::string& service, Srv srv)
{
  Answer answer;
  answer.service = service;
  answer.sent = ros::Time::now();
  answer.called = ros::service::call(service, srv);
  answer.answered = ros::Time::now();
  answer.success = srv.response.success;
  answer.message = srv.response.message;
  return answer;
}

// What an answer says about the vehicle. A claim ("already armed") must have
// been true of the vehicle at some moment from STALE_LIMIT_S before the call
// to its answer; a miss ("could not land") must not have had the vehicle
// doing the thing missed for the whole STALE_LIMIT_S before the answer.
struct AnswerRule
{
  const char* answer_start;  // the answer's text, or its beginning
  bool claim;                // a claim, else a miss
  VehicleHistory::Condition vehicle;
};

bool armed(const VehicleHistory::Moment& m)
{
  return m.armed;
}
bool disarmed(const VehicleHistory::Moment& m)
{
  return !m.armed;
}
bool in_mode(const VehicleHistory::Moment& m, const char* mode)
{
  return m.mode == mode;
}

const AnswerRule ANSWER_RULES[] = {
    {"[DEBUG] Vehicle already in ARMED state", true, armed},
    {"[INFO] Vehicle already in DISARMED state", true, disarmed},
    {"[WARN] Already in Landed state, not triggering land command", true, disarmed},
    {"[ERROR] System NOT ARMED!!! Rejecting", true, disarmed},
    {"[WARN] Vehicle already IN-AIR state, REJECTING Takeoff command", true,
     [](const VehicleHistory::Moment& m) { return !m.landed || m.armed; }},
    {"[WARN] Already in Hover mode", true, [](const VehicleHistory::Moment& m) { return in_mode(m, "AUTO.LOITER"); }},
    {"[ERROR] Vehicle Land timeout called, could not land within 60sec", false,
     [](const VehicleHistory::Moment& m) { return m.landed; }},
    {"[FATAL] PositionHold service Failed", false,
     [](const VehicleHistory::Moment& m) { return in_mode(m, "AUTO.LOITER"); }},
    {"[FATAL] Vehicle could not be sent to GUIDED/OFFBOARD mode", false,
     [](const VehicleHistory::Moment& m) { return in_mode(m, "OFFBOARD"); }},
};

// Why an answer contradicts what the vehicle did around the call; empty when
// it does not.
std::string contradiction(const Answer& a, const VehicleHistory& vehicle)
{
  const ros::Duration stale(STALE_LIMIT_S);
  for (const AnswerRule& rule : ANSWER_RULES)
  {
    if (a.message.rfind(rule.answer_start, 0) != 0)
    {
      continue;
    }
    if (rule.claim && !vehicle.ever(rule.vehicle, a.sent - stale, a.answered))
    {
      return "the vehicle was never so around the call";
    }
    if (!rule.claim && vehicle.always(rule.vehicle, a.answered - stale, a.answered))
    {
      return "the vehicle had done so well before the answer";
    }
  }
  return "";
}

class HelmsmanBusy : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    device_type = "native-zarlsim";  // no RC switch on the simulator's board
    nh_.setCallbackQueue(&queue_);
    spinner_.reset(new ros::AsyncSpinner(1, &queue_));
    spinner_->start();
    params_.reset(new KnobkeeperDouble());
  }

  void TearDown() override
  {
    node_.reset();
    vehicle_.reset();
    params_.reset();
    spinner_->stop();
  }

  // A PX4 quadrotor at `z_m` (NED: -10 is 10 m up, 0 on the ground), then
  // helmsman, with its RC configuration read through knobkeeper's stand-in
  // from the vehicle's own parameters; returns once helmsman holds the
  // vehicle's state, landed state, attitude, position and fix.
  void start(double z_m)
  {
    vehicle_sim::Config config;
    config.start_x_m = 3.0;
    config.start_y_m = 4.0;
    config.start_z_m = z_m;
    vehicle_.reset(new vehicle_sim::SimulatedVehicle(config));
    vehicle_->start();
    params_->read_unknown_from(
        [this](const std::string& name, double& value) { return vehicle_->get_param(name, value); });
    node_.reset(new NavigationAPI);
    ASSERT_TRUE(node_->start()) << "goalrunner not up";
    ASSERT_TRUE(wait_until(
        [&] {
          NavigationAPI::TelemetrySnapshot snapshot;
          return node_->vehicle_state() && node_->extended_state() && node_->take_snapshot(snapshot, true);
        },
        WAIT_S));
  }

  ros::CallbackQueue queue_;
  ros::NodeHandle nh_;
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  std::unique_ptr<KnobkeeperDouble> params_;
  std::unique_ptr<vehicle_sim::SimulatedVehicle> vehicle_;
  std::unique_ptr<NavigationAPI> node_;
};

// Runs `caller(i)` on CALLERS threads released together.
void at_once(const std::function<void(int)>& caller)
{
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < CALLERS; ++i)
  {
    threads.emplace_back([&caller, released, i] {
      released.wait();
      caller(i);
    });
  }
  go.set_value();
  for (std::thread& thread : threads)
  {
    thread.join();
  }
}

// Sixteen holds asked at once: each one begun overrides those that began
// before it, which stop and say so; the newest holds the vehicle.
TEST_F(HelmsmanBusy, SixteenHoldsAtOnceInTheAirHoldTheVehicle)
{
  start(-10.0);
  // In the API mode, so that the first hold has a mode switch to wait for
  // while the others queue behind it.
  core_api::AccessRequest access;
  access.request.enable_access = true;
  ASSERT_TRUE(ros::service::call("navigation/access_request", access));
  ASSERT_TRUE(access.response.success) << access.response.message;
  ASSERT_TRUE(wait_until([&] { return node_->get_vehicle_mode() == navigation_api::MODE_API; }, WAIT_S));
  ASSERT_TRUE(wait_until([&] { return node_->safety_check(NavigationAPI::POSITION_HOLD).success; }, WAIT_S));

  std::vector<Answer> answers(CALLERS);
  at_once([&](int i) { answers[i] = call("navigation/position_hold", core_api::PositionHold()); });

  const std::string overridden =
      "[WARN] Position Hold override called. Received a navigation request from user. Aborting Position Hold.";
  int succeeded = 0;
  double slowest_s = 0.0;
  for (const Answer& answer : answers)
  {
    EXPECT_TRUE(answer.called);
    EXPECT_TRUE(answer.success || answer.message == overridden)
        << answer.message << " after " << (answer.answered - answer.sent).toSec() << " s; vehicle in "
        << vehicle_->mode();
    succeeded += answer.success ? 1 : 0;
    slowest_s = std::max(slowest_s, (answer.answered - answer.sent).toSec());
  }
  EXPECT_GE(succeeded, 1) << "no hold went through";
  EXPECT_EQ("AUTO.LOITER", vehicle_->mode());
  std::cout << "holds at once: " << succeeded << " of " << CALLERS
            << " succeeded, the others were overridden; the slowest answered after " << slowest_s << " s (simulated)"
            << std::endl;
}

// One call of a mixed set, chosen by number.
Answer mixed_call(int n)
{
  switch (n % 6)
  {
    case 0:
      return call("navigation/arm", core_api::Arm());
    case 1:
    {
      core_api::TakeOff takeoff;
      takeoff.request.takeoff_alt = 3.0f;
      return call("navigation/take_off", takeoff);
    }
    case 2:
    {
      core_api::PositionSet set;
      set.request.x = 2.0f;
      set.request.relative = true;
      set.request.async = true;
      return call("navigation/position_set", set);
    }
    case 3:
      return call("navigation/position_hold", core_api::PositionHold());
    case 4:
      return call("navigation/land", core_api::Land());  // waits for the landing
    default:
      return call("navigation/disarm", core_api::Disarm());
  }
}

TEST_F(HelmsmanBusy, MixedCallersGetAnswersThatMatchTheVehicle)
{
  double run_s = DEFAULT_RUN_S;
  ros::param::param("~run_s", run_s, DEFAULT_RUN_S);
  start(0.0);
  VehicleHistory history(*vehicle_);

  // Round after round, the callers ask at once, each round's calls of every
  // kind: the one that begins last overrides the others, which stop and say
  // so, and the vehicle does what it asked. (Callers that never wait for one
  // another would override each other for ever: a vehicle told "arm", "land"
  // and "disarm" every millisecond is told to do nothing.)
  std::vector<Answer> answers;
  const ros::WallTime end = ros::WallTime::now() + ros::WallDuration(run_s);
  for (int round = 0; ros::WallTime::now() < end; ++round)
  {
    std::vector<Answer> round_answers(CALLERS);
    at_once([&](int i) { round_answers[i] = mixed_call(round + i); });
    answers.insert(answers.end(), round_answers.begin(), round_answers.end());
  }

  std::map<std::string, int> calls;
  std::map<std::string, int> succeeded;
  int overridden = 0;
  for (const Answer& a : answers)
  {
    ++calls[a.service];
    succeeded[a.service] += a.success ? 1 : 0;
    overridden += a.message.find(" override called. Received a navigation request from user.") != std::string::npos;
    EXPECT_TRUE(a.called && !a.message.empty()) << a.service << " not answered";
    const std::string why = contradiction(a, history);
    EXPECT_EQ("", why) << a.service << " answered \"" << a.message << "\" at " << a.answered << " (sent at " << a.sent
                       << ")";
  }
  std::ostringstream figures;
  for (const auto& entry : calls)
  {
    figures << " " << entry.first << " " << entry.second << " (" << succeeded[entry.first] << " succeeded)";
  }
  std::cout << "mixed callers: " << answers.size() << " calls in " << run_s << " s," << figures.str() << ", "
            << overridden << " overridden; " << history.changes() << " changes of the vehicle" << std::endl;
  // The vehicle did fly and change modes: the answers were put to the test.
  EXPECT_GT(history.changes(), 2u);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "helmsman_busy_test");
  ros::NodeHandle nh;
  vehicle_sim::SimulatedClock clock(SIM_SPEED);
  clock.start();
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
