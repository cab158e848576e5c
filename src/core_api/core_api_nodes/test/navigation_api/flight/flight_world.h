// The world of helmsman's flight tests on a real ROS master: the real node,
// the real goalrunner and the simulated vehicle, all hosted in the test
// process, with a tap on the goals that reach goalrunner. Long waits run on
// simulated time (the clock is started by flight_test_main.cpp).
//
// Each test builds a fresh world: vehicle, goalrunner, helmsman. Access is
// granted the way a vehicle grants it: the board has an RC switch ("laptop"),
// no RC is connected, and an access request puts the vehicle into its API mode.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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
#include <core_api/PositionSetGlobal.h>
#include <core_api/RTL.h>
#include <core_api/SetHome.h>
#include <core_api/TakeOff.h>
#include <core_api/VelocitySet.h>
#include <core_api/WaypointExecute.h>
#include <gtest/gtest.h>
#include <mavros_msgs/ExtendedState.h>
#include <mavros_msgs/State.h>
#include <navigation_util/NavigationPosAction.h>
#include <navigation_util/NavigationVelAction.h>
#include <navigation_util/goalrunner.h>
#include <navigation_util/navigation_action_server.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/Float64.h>
#include <tf/transform_datatypes.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include <telemix/telemix.h>

#include "../../knobkeeper_double.h"
#include "node/navigation_api.h"

namespace flight_test
{

namespace vs = vehicle_sim;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float INFf = std::numeric_limits<float>::infinity();
// Simulated seconds per wall second. PX4 leaves OFFBOARD after 1 s without a
// setpoint: at this speed goalrunner may stall 250 ms of wall time on a busy
// machine before the vehicle takes it for a lost stream.
constexpr double SIM_SPEED = 4.0;
// The argument that runs the cases on the wall clock, without a simulated one.
constexpr const char* WALL_CLOCK_ARG = "--wall-clock";

inline vs::SimulatedClock* sim_clock = nullptr;  // started in main, unless the cases run on the wall clock

// The bridge answers a command once the autopilot's acknowledgement is in,
// 50 ms after the command took effect (on the autopilot's 20 ms loop).
constexpr double COMMAND_ANSWER_S = 0.08;
// The vehicle state comes with the 1 Hz heartbeat; steps of the paused clock
// while waiting for it.
constexpr double HEARTBEAT_WAIT_S = 2.0;
constexpr double CLOCK_STEP_S = 0.01;

// PX4 ends its take-off this far below the take-off altitude (NAV_MC_ALT_RAD,
// metres), and climbs on to it by itself.
constexpr double PX4_TAKEOFF_ALT_RADIUS_M = 0.8;

// Wall-clock budget for something that takes `sim_s` simulated seconds.
inline double wall_for(double sim_s)
{
  return sim_s / SIM_SPEED + 10.0;
}

// ---------------------------------------------------------------------------
// What reaches goalrunner, on a callback queue of the test's own.

class GoalTap
{
 public:
  explicit GoalTap(ros::NodeHandle& nh)
  {
    pos_sub_ = nh.subscribe("goalrunner_pos/goal", 100, &GoalTap::posCb, this);
    vel_sub_ = nh.subscribe("goalrunner_vel/goal", 100, &GoalTap::velCb, this);
    result_sub_ = nh.subscribe("goalrunner_pos/result", 100, &GoalTap::resultCb, this);
  }
  // Wall times at which the first goal / result with this frame id arrived.
  ros::WallTime goal_time(const std::string& frame) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = goal_times_.find(frame);
    return it == goal_times_.end() ? ros::WallTime() : it->second;
  }
  ros::WallTime result_time(const std::string& frame) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = result_times_.find(frame);
    return it == result_times_.end() ? ros::WallTime() : it->second;
  }
  std::vector<navigation_util::NavigationPosGoal> pos_goals() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_;
  }
  std::vector<navigation_util::NavigationVelGoal> vel_goals() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return vel_;
  }
  size_t count() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_.size() + vel_.size();
  }
  // The first position goal after `from` whose frame id is `frame`.
  bool wait_for_pos_goal(const std::string& frame, size_t from, navigation_util::NavigationPosGoal& goal,
                         double timeout_s = 10.0) const
  {
    return vs::wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t i = from; i < pos_.size(); ++i)
          {
            if (pos_[i].pose.header.frame_id == frame)
            {
              goal = pos_[i];
              return true;
            }
          }
          return false;
        },
        timeout_s);
  }
  bool wait_for_vel_goal(size_t from, navigation_util::NavigationVelGoal& goal, double timeout_s = 10.0) const
  {
    return vs::wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          if (vel_.size() <= from)
          {
            return false;
          }
          goal = vel_[from];
          return true;
        },
        timeout_s);
  }
  size_t pos_count() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_.size();
  }

 private:
  void posCb(const navigation_util::NavigationPosActionGoalConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pos_.push_back(msg->goal);
    goal_times_.emplace(msg->goal.pose.header.frame_id, ros::WallTime::now());
  }
  void resultCb(const navigation_util::NavigationPosActionResultConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_times_.emplace(msg->result.pose.header.frame_id, ros::WallTime::now());
  }
  void velCb(const navigation_util::NavigationVelActionGoalConstPtr& msg)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    vel_.push_back(msg->goal);
  }
  mutable std::mutex mutex_;  // guards pos_, vel_, goal_times_, result_times_
  std::vector<navigation_util::NavigationPosGoal> pos_;
  std::vector<navigation_util::NavigationVelGoal> vel_;
  std::map<std::string, ros::WallTime> goal_times_;
  std::map<std::string, ros::WallTime> result_times_;
  ros::Subscriber pos_sub_;
  ros::Subscriber vel_sub_;
  ros::Subscriber result_sub_;
};

// goalrunner as its program runs it: two action instances and the 5 Hz loop.
class Goalrunner
{
 public:
  Goalrunner() : goalrunner_(&queue_), thread_([this] { goalrunner_.run(); }) {}
  ~Goalrunner()
  {
    goalrunner_.stop();
    thread_.join();
  }

 private:
  ros::CallbackQueue queue_;
  navigation_util::Goalrunner goalrunner_;
  std::thread thread_;
};

// Calls a helmsman service as this process's node (ROS reports the real
// node name as caller id; a client cannot claim another one).
template <class Srv>
Srv call(const std::string& name, const typename Srv::Request& request)
{
  Srv srv;
  srv.request = request;
  EXPECT_TRUE(ros::service::call(name, srv)) << name;
  return srv;
}

// The answer of a call made while the clock stands still. When none comes in
// time the clock goes on (so that the call can end) and the answer counts as
// late.
template <class Srv>
bool answered_while_paused(std::future<Srv>& pending, Srv& answer)
{
  const bool in_time = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!in_time)
  {
    sim_clock->resume();
  }
  answer = pending.get();
  return in_time;
}

inline bool starts_with(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A streamed set-point that helmsman drops is refused by an ERROR line: the
// first one logged since line `from` whose text starts with "Nav: " +
// `start`, as an answer ("[ERROR] ..."); "no refusal logged" when none came
// within 10 s.
inline std::string logged_refusal(const vs::LogRecorder& log, size_t from, const std::string& start)
{
  const std::string nav = "Nav: ";
  std::string refusal = "no refusal logged";
  vs::wait_until(
      [&] {
        const std::vector<vs::LogRecorder::Line> lines = log.lines();
        for (size_t i = from; i < lines.size(); ++i)
        {
          if (lines[i].level == ros::console::levels::Error &&
              lines[i].text.compare(0, nav.size() + start.size(), nav + start) == 0)
          {
            refusal = "[ERROR] " + lines[i].text.substr(nav.size());
            return true;
          }
        }
        return false;
      },
      10.0);
  return refusal;
}

inline double yaw_of(const geometry_msgs::Quaternion& q)
{
  return tf::getYaw(q);
}

// ---------------------------------------------------------------------------

class FlightTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    device_type = "laptop";  // a board with an RC switch: access must be granted
    if (sim_clock)
    {
      sim_clock->resume();
      sim_clock->set_speed_factor(SIM_SPEED);
    }
    test_nh_.setCallbackQueue(&test_queue_);
    tap_.reset(new GoalTap(test_nh_));
    // Reads come from the simulated autopilot's parameter table.
    knobkeeper_.reset(new KnobkeeperDouble());
    knobkeeper_->read_unknown_from([this](const std::string& id, double& value) {
      std::lock_guard<std::mutex> lock(vehicle_mutex_);
      return vehicle_ && vehicle_->get_param(id, value);
    });
    test_spinner_.reset(new ros::AsyncSpinner(2, &test_queue_));
    test_spinner_->start();
  }

  void TearDown() override
  {
    if (sim_clock)
    {
      sim_clock->resume();
    }
    helmsman_.reset();
    ros::param::del("~is_dji");
    goalrunner_.reset();
    telemix_.reset();
    {
      std::lock_guard<std::mutex> lock(vehicle_mutex_);
      if (vehicle_)
      {
        vehicle_->stop();
        vehicle_.reset();
      }
    }
    test_spinner_->stop();
    knobkeeper_.reset();
    tap_.reset();
  }

  // Vehicle, goalrunner (unless told otherwise) and helmsman, and on DJI the
  // real telemix; returns once helmsman holds the vehicle's state, attitude,
  // positions and landed state. Without goalrunner helmsman is not started
  // (its start waits for goalrunner), yet it serves and reads the vehicle.
  void start_world(const vs::Config& config, bool with_goalrunner = true)
  {
    const bool dji = config.flavour == vs::Flavour::Dji;
    if (dji)
    {
      ros::param::set("~is_dji", true);
    }
    else
    {
      ros::param::del("~is_dji");
    }
    {
      std::lock_guard<std::mutex> lock(vehicle_mutex_);
      vehicle_.reset(new vs::SimulatedVehicle(config));
      vehicle_->start();
    }
    if (dji)
    {
      // goalrunner reads DJI's telemetry under the bridge's names, from
      // telemix (which asks the vehicle for its firmware first).
      telemix_.reset(new Telemix());
    }
    if (with_goalrunner)
    {
      goalrunner_.reset(new Goalrunner());
    }
    helmsman_.reset(new NavigationAPI());
    if (with_goalrunner)
    {
      ASSERT_TRUE(helmsman_->start());
    }
    ASSERT_TRUE(vs::wait_until(
        [this, &config, dji] {
          NavigationAPI::TelemetrySnapshot snapshot;
          // DJI's node has no vehicle state and no relative altitude.
          return (dji || (helmsman_->vehicle_state() && helmsman_->relative_altitude())) &&
                 helmsman_->take_snapshot(snapshot, true) && helmsman_sees_airborne(dji) == config_airborne(config);
        },
        10.0))
        << "helmsman did not receive the vehicle's telemetry";
  }

  // The landed state helmsman holds: the bridge's last landed report, or on
  // DJI the flight status behind its armed view (DJI's node reports no armed
  // state; helmsman counts the vehicle as armed while it is in the air).
  bool helmsman_sees_airborne(bool dji)
  {
    if (dji)
    {
      return helmsman_->is_armed();
    }
    const mavros_msgs::ExtendedStateConstPtr landed = helmsman_->extended_state();
    return landed && landed->landed_state == mavros_msgs::ExtendedState::LANDED_STATE_IN_AIR;
  }
  bool helmsman_sees_on_ground()
  {
    const mavros_msgs::ExtendedStateConstPtr landed = helmsman_->extended_state();
    return landed && landed->landed_state == mavros_msgs::ExtendedState::LANDED_STATE_ON_GROUND;
  }

  // With the clock paused: moves it on in small steps, giving the nodes time
  // to take each, until `done` holds (at most `limit_s` simulated seconds),
  // and leaves it standing there.
  static bool advance_until(const std::function<bool()>& done, double limit_s)
  {
    for (double moved_s = 0.0; moved_s < limit_s; moved_s += CLOCK_STEP_S)
    {
      if (done())
      {
        return true;
      }
      sim_clock->advance(CLOCK_STEP_S);
      vs::wait_until(done, 0.02);
    }
    return done();
  }

  // With the clock paused: moves it on until helmsman holds a vehicle state
  // that `shows` (the next heartbeat, at most a second away).
  bool advance_until_helmsman_holds(const std::function<bool(const mavros_msgs::State&)>& shows)
  {
    return advance_until(
        [this, &shows] {
          const mavros_msgs::StateConstPtr state = helmsman_->vehicle_state();
          return state && shows(*state);
        },
        HEARTBEAT_WAIT_S);
  }

  // Whether helmsman lets a position hold past its pilot-switch check (with
  // no RC connected: only while it grants API access). The check comes before
  // the armed and in-air checks, so their refusals count as passed.
  bool access_granted()
  {
    const NavigationAPI::safety_response_s check = helmsman_->safety_check(NavigationAPI::POSITION_HOLD);
    return check.success || starts_with(check.message, "[ERROR] System NOT ARMED!!!") ||
           starts_with(check.message, "[ERROR] Vehicle takeoff not detected.");
  }

  static bool config_airborne(const vs::Config& config) { return config.start_z_m < config.ground_z_m; }

  static vs::Config px4(bool airborne)
  {
    vs::Config config;
    config.flavour = vs::Flavour::Px4;
    if (airborne)
    {
      config.start_z_m = -3.0;
    }
    return config;
  }

  static vs::Config apm(bool airborne)
  {
    vs::Config config = px4(airborne);
    config.flavour = vs::Flavour::Apm;
    return config;
  }

  // Access as a vehicle grants it: the access request switches to the API mode.
  void grant_access()
  {
    core_api::AccessRequest::Request request;
    request.enable_access = true;
    const core_api::AccessRequest answer = call<core_api::AccessRequest>("navigation/access_request", request);
    ASSERT_TRUE(answer.response.success) << answer.response.message;
    ASSERT_TRUE(vs::wait_until([this] { return access_granted(); }, 10.0));
  }

  core_api::PositionSet::Request relative_move(float x, float y, float z, bool async)
  {
    core_api::PositionSet::Request request;
    request.x = x;
    request.y = y;
    request.z = z;
    request.relative = true;
    request.async = async;
    return request;
  }

  // A global set 0.001 degrees (about 111 m) north of the hovering vehicle, at
  // its height.
  core_api::PositionSetGlobal::Request global_move_north(const sensor_msgs::NavSatFix& fix, const vs::Ned& here,
                                                         bool async)
  {
    core_api::PositionSetGlobal::Request request;
    request.lat_x = static_cast<float>(fix.latitude + 0.001);
    request.long_y = static_cast<float>(fix.longitude);
    request.rel_alt_z = static_cast<float>(-here.down);
    request.async = async;
    return request;
  }

  ros::NodeHandle test_nh_;
  ros::CallbackQueue test_queue_;
  std::unique_ptr<ros::AsyncSpinner> test_spinner_;
  std::unique_ptr<GoalTap> tap_;
  std::unique_ptr<KnobkeeperDouble> knobkeeper_;
  std::mutex vehicle_mutex_;  // guards vehicle_ against the double's reads (set-up and tear-down write it)
  std::unique_ptr<vs::SimulatedVehicle> vehicle_;
  std::unique_ptr<Goalrunner> goalrunner_;
  std::unique_ptr<Telemix> telemix_;
  std::unique_ptr<NavigationAPI> helmsman_;
};

}  // namespace flight_test
