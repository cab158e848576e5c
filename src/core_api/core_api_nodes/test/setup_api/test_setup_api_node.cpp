// rigwright on the ROS graph: the real node hosted in-process, the simulated
// vehicle in place of the autopilot bridge, a parameter service double in
// place of knobkeeper, on simulated time.
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <boardid/boardid.h>
#include <core_api/ActuatorTesting.h>
#include <core_api/AutopilotReboot.h>
#include <core_api/EscCalibration.h>
#include <core_api/GetFrameType.h>
#include <core_api/ModuleCalibration.h>
#include <mavros_msgs/State.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "core_api_nodes/setup_api/setup_api.h"
#include "../knobkeeper_double.h"

using vehicle_sim::Answer;
using vehicle_sim::call_service;
using vehicle_sim::LogRecorder;
using vehicle_sim::SimulatedVehicle;
using vehicle_sim::TopicLog;
using vehicle_sim::wait_until;

namespace
{

constexpr double WAIT_S = 10.0;
constexpr const char* OTHER_BOARD = "ODROID-XU3";

// The app command lines the vehicle received, as "app arguments".
std::vector<std::string> app_lines(const SimulatedVehicle& sim)
{
  std::vector<std::string> lines;
  for (const auto& r : sim.app_control_requests())
    lines.push_back(r.msg.app_name + " " + r.msg.arguments);
  return lines;
}

// Whether a state from the `from`-th on satisfies `match`.
bool any_from(const std::vector<mavros_msgs::State>& states, size_t from,
              const std::function<bool(const mavros_msgs::State&)>& match)
{
  for (size_t i = from; i < states.size(); ++i)
    if (match(states[i]))
      return true;
  return false;
}

// rigwright on the flight computer board with knobkeeper's PWM limits; the
// vehicle is started by each test (start_vehicle), so a test can look at the
// node before any state.
class SetupNode : public testing::Test
{
 protected:
  void SetUp() override
  {
    device_type = FLIGHT_COMPUTER_BOARD;
    knobkeeper_.set_value("PWM_MIN", "1000.000000");
    knobkeeper_.set_value("PWM_MAX", "1900.000000");
    node_ = std::make_unique<SetupAPI>();
    ASSERT_TRUE(wait_until([&] { return zarl_states_.connected(); }, WAIT_S));
  }

  void TearDown() override
  {
    node_.reset();
    sim_.reset();
  }

  // Waits for a republished state, from the `from`-th on, that satisfies `match`.
  bool wait_for_zarl(const std::function<bool(const mavros_msgs::State&)>& match, size_t from = 0)
  {
    return wait_until([&] { return any_from(zarl_states_.messages(), from, match); }, WAIT_S);
  }

  // Starts the simulated vehicle and waits until rigwright holds its state.
  void start_vehicle(uint8_t mav_autopilot = 12, uint8_t mav_type = 2)
  {
    vehicle_sim::Config config;
    config.flavour = mav_autopilot == 3 ? vehicle_sim::Flavour::Apm : vehicle_sim::Flavour::Px4;
    config.mav_type = mav_type;
    config.publish_boot_complete = false;
    config.telemetry_rate_hz = 2.0;  // rigwright reads only the state
    sim_ = std::make_unique<SimulatedVehicle>(config);
    sim_->start();
    ASSERT_TRUE(wait_for_zarl(
        [&](const mavros_msgs::State& s) { return s.mav_autopilot == mav_autopilot && s.mav_type == mav_type; }));
  }

  template <class Service>
  bool call(const std::string& name, Service& srv)
  {
    return call_service(name, srv, WAIT_S);
  }

  core_api::EscCalibration esc(int state, float pwm_min = 0, float pwm_max = 0, int num_escs = 4)
  {
    core_api::EscCalibration srv;
    srv.request.calibration_state = state;
    srv.request.pwm_min = pwm_min;
    srv.request.pwm_max = pwm_max;
    srv.request.num_escs = num_escs;
    return srv;
  }

  core_api::ActuatorTesting motor(uint8_t actuator, float duration_s)
  {
    core_api::ActuatorTesting srv;
    srv.request.actuator = actuator;
    srv.request.duration = duration_s;
    return srv;
  }

  KnobkeeperDouble knobkeeper_;
  // Both state topics as the test sees them, on a thread of the test's own.
  TopicLog<mavros_msgs::State> zarl_states_{"zarl/state", vehicle_sim::own_thread};
  TopicLog<mavros_msgs::State> mavros_states_{"mavros/state", vehicle_sim::own_thread};
  LogRecorder log_{false};  // WARN and FATAL lines are enough
  std::unique_ptr<SetupAPI> node_;
  std::unique_ptr<SimulatedVehicle> sim_;
};

// ---- vehicle state and frame type -------------------------------------------

TEST_F(SetupNode, FrameTypeAndZarlStateWaitForTheFirstVehicleState)
{
  core_api::GetFrameType frame;
  ASSERT_TRUE(call("setup/get_frame_type", frame));
  EXPECT_FALSE(frame.response.success);
  EXPECT_EQ(0, frame.response.frame_type);
  EXPECT_EQ("[ERROR] vehicle type NOT detected", frame.response.message);
  // The frame type answer came from the node's only thread: no state was
  // taken, and so none republished.
  EXPECT_TRUE(zarl_states_.messages().empty());

  start_vehicle(12, 2);
  ASSERT_TRUE(call("setup/get_frame_type", frame));
  EXPECT_TRUE(frame.response.success);
  EXPECT_EQ(2, frame.response.frame_type);
  EXPECT_EQ("[INFO] vehicle type detected to be  2", frame.response.message);
}

TEST_F(SetupNode, ZarlStateCarriesTheUnifiedModeAndEveryOtherFieldUnchanged)
{
  start_vehicle(12, 2);
  struct Case
  {
    uint8_t mav_type;
    const char* mode;
    const char* unified;
  };
  // Consecutive rows differ in their unified name, so a republished state of
  // the row before can never pass for the row being waited on.
  const Case cases[] = {
      {2, "AUTO.LOITER", "API|HOLD"}, {2, "LOITER", "RC|LOITER"},  {2, "ACRO", "UNMAPPED|ACRO"},
      {1, "LOITER", "API|HOLD"},      {1, "AUTO", "API|WAYPOINT"},
  };
  // The rows' states must reach the test's own "mavros/state" log too, to be
  // compared below: on a loaded machine that subscription may connect late.
  ASSERT_TRUE(wait_until([&] { return !mavros_states_.messages().empty(); }, WAIT_S));
  for (const Case& c : cases)
  {
    const size_t seen = zarl_states_.messages().size();
    sim_->set_mav_type(c.mav_type);
    sim_->set_mode(c.mode);
    ASSERT_TRUE(wait_for_zarl(
        [&](const mavros_msgs::State& s) { return s.mav_type == c.mav_type && s.mode == c.unified; }, seen))
        << c.mode << " mav_type " << int(c.mav_type);
  }

  // Every republished state is a received one with only its mode replaced
  // (those the test may have missed while it connected are left out).
  const std::vector<mavros_msgs::State> received = mavros_states_.messages();
  const std::vector<mavros_msgs::State> republished = zarl_states_.messages();
  ASSERT_FALSE(received.empty());
  size_t checked = 0;
  for (const mavros_msgs::State& z : republished)
  {
    if (z.header.stamp <= received.front().header.stamp)
      continue;
    ++checked;
    bool matched = false;
    for (const mavros_msgs::State& m : received)
    {
      matched = matched ||
                (m.header.stamp == z.header.stamp && m.header.frame_id == z.header.frame_id &&
                 m.connected == z.connected && m.armed == z.armed && m.guided == z.guided && m.mav_type == z.mav_type &&
                 m.mav_autopilot == z.mav_autopilot && m.mav_sys_status == z.mav_sys_status && m.mode != z.mode);
    }
    EXPECT_TRUE(matched) << "republished state with mode " << z.mode << " has no source";
  }
  EXPECT_GT(checked, 0u);  // the node keeps only the newest state: some may be skipped
}

// ---- sensor calibration and reboot ------------------------------------------

TEST_F(SetupNode, ModuleCalibrationOnPx4SendsOneCommand241)
{
  start_vehicle(12);
  core_api::ModuleCalibration srv;
  srv.request.module = 3;
  ASSERT_TRUE(call("setup/module_calibration", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("[INFO] calibration started", srv.response.message);
  const auto sent = sim_->commands(241);
  ASSERT_EQ(1u, sent.size());
  const auto& c = sent[0].msg;
  EXPECT_FALSE(c.broadcast);
  EXPECT_EQ(0, c.confirmation);
  const float params[] = {c.param1, c.param2, c.param3, c.param4, c.param5, c.param6, c.param7};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(i == 1 ? 1.0f : 0.0f, params[i]) << "param" << i + 1;

  sim_->set_service_answer("mavros/cmd/command", Answer::Refuse);
  ASSERT_TRUE(call("setup/module_calibration", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] vehicle rejected calibration command", srv.response.message);

  // An armed vehicle refuses to calibrate, as a real autopilot does.
  sim_->set_service_answer("mavros/cmd/command", Answer::Accept);
  sim_->set_armed(true);
  ASSERT_TRUE(call("setup/module_calibration", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] vehicle rejected calibration command", srv.response.message);
  EXPECT_EQ(3u, sim_->commands(241).size());
}

TEST_F(SetupNode, ModuleCalibrationAndRebootAreRefusedOnArduPilot)
{
  start_vehicle(3);
  device_type = OTHER_BOARD;  // the vehicle kind is answered first, whatever the board
  core_api::ModuleCalibration cal;
  cal.request.module = 1;
  ASSERT_TRUE(call("setup/module_calibration", cal));
  EXPECT_FALSE(cal.response.success);
  EXPECT_EQ("[ERROR] module_calibration service is not available for APM", cal.response.message);

  core_api::AutopilotReboot reboot;
  reboot.request.reboot_mode = core_api::AutopilotReboot::Request::REBOOT_FROM_SLEEP;
  ASSERT_TRUE(call("setup/autopilot_reboot", reboot));
  EXPECT_FALSE(reboot.response.success);
  EXPECT_EQ("[ERROR] autopilot_reboot service is not available for APM", reboot.response.message);
  EXPECT_TRUE(sim_->commands().empty());
}

TEST_F(SetupNode, RefusedRebootIsAFailureAndWaitsForNothing)
{
  start_vehicle(12);
  sim_->set_service_answer("mavros/cmd/command", Answer::Refuse);
  core_api::AutopilotReboot srv;
  srv.request.reboot_mode = core_api::AutopilotReboot::Request::REBOOT;
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] vehicle rejected reboot command", srv.response.message);
  EXPECT_EQ(1u, sim_->commands(246).size());
  EXPECT_EQ(0u, sim_->param_pull_requests().size());
}

TEST_F(SetupNode, AcceptedRebootWaitsForTheBridgeAndAnswersThePull)
{
  start_vehicle(12);
  core_api::AutopilotReboot srv;
  srv.request.reboot_mode = core_api::AutopilotReboot::Request::REBOOT;
  const ros::Time before = ros::Time::now();
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("[INFO] autopilot reboot command sent", srv.response.message);
  const auto reboot = sim_->commands(246);
  ASSERT_EQ(1u, reboot.size());
  EXPECT_EQ(1.0f, reboot[0].msg.param1);
  const auto pulls = sim_->param_pull_requests();
  ASSERT_EQ(1u, pulls.size());
  EXPECT_TRUE(pulls[0].msg.force_pull);
  EXPECT_GE((pulls[0].ros_time - before).toSec(), 5.0);  // the settle time came first

  // A pull that fails makes the reboot a failure.
  sim_->set_service_answer("mavros/param/pull", Answer::Refuse);
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[INFO] autopilot reboot command sent", srv.response.message);
}

TEST_F(SetupNode, SleepAndWakeOnlyOnTheFlightComputerBoard)
{
  start_vehicle(12);
  core_api::AutopilotReboot srv;
  srv.request.reboot_mode = core_api::AutopilotReboot::Request::REBOOT_TO_SLEEP;
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("[INFO] autopilot reboot command sent", srv.response.message);
  EXPECT_TRUE(log_.contains(ros::console::levels::Warn, "[SETUP API] System going to sleep mode"));
  srv.request.reboot_mode = core_api::AutopilotReboot::Request::REBOOT_FROM_SLEEP;
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_TRUE(srv.response.success);
  const auto sent = sim_->commands(185);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(2.0f, sent[0].msg.param1);
  EXPECT_EQ(0.0f, sent[1].msg.param1);

  device_type = OTHER_BOARD;
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ(
      "[ERROR] autopilot_reboot API with arugment reboot_mode set to REBOOT_FROM_SLEEP is only available for "
      "ZarlPOD/PRO",
      srv.response.message);
  srv.request.reboot_mode = 2;  // no action
  ASSERT_TRUE(call("setup/autopilot_reboot", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[INFO] autopilot reboot command sent", srv.response.message);
  EXPECT_EQ(2u, sim_->commands().size());
}

// ---- ESC calibration ----------------------------------------------------------

TEST_F(SetupNode, EscCalibrationWalksHighLowAndFinish)
{
  start_vehicle(12);
  auto high = esc(1, 0, 0, 4);
  ASSERT_TRUE(call("setup/esc_calibration", high));
  EXPECT_TRUE(high.response.success);
  EXPECT_EQ("", high.response.message);
  EXPECT_EQ((std::vector<std::string>{"actuator_testing stop", "mc_att_control stop",
                                      "actuator_testing start -c1234 -p 1900.000000"}),
            app_lines(*sim_));

  sim_->clear_records();
  auto low = esc(2, 1050, 0, 4);  // the request's own value wins, the read still happens
  ASSERT_TRUE(call("setup/esc_calibration", low));
  EXPECT_TRUE(low.response.success);
  EXPECT_EQ((std::vector<std::string>{"actuator_testing stop", "actuator_testing start -c1234 -p 1050.000000"}),
            app_lines(*sim_));
  EXPECT_EQ((std::vector<std::string>{"PWM_MAX", "PWM_MIN"}), knobkeeper_.get_requests());

  sim_->clear_records();
  auto finish = esc(3);
  ASSERT_TRUE(call("setup/esc_calibration", finish));
  EXPECT_TRUE(finish.response.success);
  EXPECT_EQ((std::vector<std::string>{"actuator_testing stop", "mc_att_control start"}), app_lines(*sim_));
  EXPECT_EQ(2u, knobkeeper_.get_requests().size());  // no read in state 3
}

TEST_F(SetupNode, EscCalibrationFailureRestartsTheAttitudeControllerAndFailsTheCall)
{
  start_vehicle(12);
  knobkeeper_.refuse_get("PWM_MAX");
  auto high = esc(1);
  EXPECT_FALSE(call("setup/esc_calibration", high));
  EXPECT_EQ((std::vector<std::string>{"actuator_testing stop", "mc_att_control stop", "mc_att_control start"}),
            app_lines(*sim_));
  EXPECT_TRUE(log_.contains(ros::console::levels::Fatal, "[SETUP API] must reboot the system"));

  // A bridge that refuses the very first command: nothing was started, so
  // nothing is undone.
  sim_->clear_records();
  sim_->set_service_answer("mavros/autopilot_app_control", Answer::Refuse);
  EXPECT_FALSE(call("setup/esc_calibration", high));
  EXPECT_EQ(std::vector<std::string>{"actuator_testing stop"}, app_lines(*sim_));
}

TEST_F(SetupNode, EscCalibrationRefusesBadInputBeforeSendingAnything)
{
  start_vehicle(12);
  for (float pwm : {std::nanf(""), INFINITY, -1000.0f, 70000.0f})
  {
    auto high = esc(1, 0, pwm);
    ASSERT_TRUE(call("setup/esc_calibration", high)) << pwm;
    EXPECT_FALSE(high.response.success);
    EXPECT_EQ("[ERROR] esc_calibration PWM value out of range (0 to 65535)", high.response.message);
  }
  // A PWM_MAX text that is no usable PWM stops the sequence and undoes it.
  knobkeeper_.set_value("PWM_MAX", "nan");
  auto high = esc(1);
  EXPECT_FALSE(call("setup/esc_calibration", high));
  EXPECT_EQ((std::vector<std::string>{"actuator_testing stop", "mc_att_control stop", "mc_att_control start"}),
            app_lines(*sim_));

  sim_->clear_records();
  for (int state : {0, 4})
  {
    auto bad = esc(state);
    EXPECT_FALSE(call("setup/esc_calibration", bad)) << state;
  }
  EXPECT_TRUE(sim_->app_control_requests().empty());
  EXPECT_TRUE(log_.contains(ros::console::levels::Fatal, "[SETUP API] incorrect esc calibration state"));

  device_type = OTHER_BOARD;
  auto gated = esc(1);
  ASSERT_TRUE(call("setup/esc_calibration", gated));
  EXPECT_FALSE(gated.response.success);
  EXPECT_EQ("[ERROR] esc_calibration API is only available for ZarlPOD/PRO", gated.response.message);
  EXPECT_TRUE(sim_->app_control_requests().empty());
}

// ---- motor test ---------------------------------------------------------------

TEST_F(SetupNode, MotorTestOnTheBoardSpinsForTheDurationAndRestoresControl)
{
  start_vehicle(12);
  knobkeeper_.set_value("PWM_MAX", "2000.000000");
  auto srv = motor(3, 0.3f);
  ASSERT_TRUE(call("setup/actuator_testing", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("", srv.response.message);
  const auto requests = sim_->app_control_requests();
  EXPECT_EQ((std::vector<std::string>{"mc_att_control stop", "actuator_testing start -c 3 -p 1100.000000",
                                      "actuator_testing stop reset", "mc_att_control start"}),
            app_lines(*sim_));
  ASSERT_EQ(4u, requests.size());
  EXPECT_GE((requests[2].ros_time - requests[1].ros_time).toSec(), 0.3);

  // Motor 0 spins nothing: the test app is only stopped.
  sim_->clear_records();
  auto none = motor(0, 0.0f);
  ASSERT_TRUE(call("setup/actuator_testing", none));
  EXPECT_TRUE(none.response.success);
  EXPECT_EQ((std::vector<std::string>{"mc_att_control stop", "actuator_testing stop", "actuator_testing stop reset",
                                      "mc_att_control start"}),
            app_lines(*sim_));
}

TEST_F(SetupNode, MotorTestFailureRestartsTheAttitudeControllerAndFailsTheCall)
{
  start_vehicle(12);
  knobkeeper_.refuse_get("PWM_MIN");
  auto srv = motor(3, 0.3f);
  EXPECT_FALSE(call("setup/actuator_testing", srv));
  EXPECT_EQ((std::vector<std::string>{"mc_att_control stop", "mc_att_control start"}), app_lines(*sim_));
  EXPECT_TRUE(log_.contains(ros::console::levels::Fatal, "[SETUP API] must reboot the system"));
}

TEST_F(SetupNode, MotorTestRefusesBadDurationsAndForeignBoards)
{
  start_vehicle(12);
  for (float duration : {std::nanf(""), INFINITY, -0.5f})
  {
    auto srv = motor(3, duration);
    ASSERT_TRUE(call("setup/actuator_testing", srv)) << duration;
    EXPECT_FALSE(srv.response.success);
    EXPECT_EQ("[ERROR] actuator_testing duration must be a finite number of seconds, not negative",
              srv.response.message);
  }
  EXPECT_TRUE(sim_->app_control_requests().empty());

  device_type = OTHER_BOARD;
  auto srv = motor(3, 0.3f);
  ASSERT_TRUE(call("setup/actuator_testing", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] actuator_testing API is not available for PX4 OR DJI", srv.response.message);
  EXPECT_TRUE(sim_->app_control_requests().empty());
}

TEST_F(SetupNode, MotorTestOnArduPilotIsOneMotorTestCommand)
{
  start_vehicle(3);
  device_type = OTHER_BOARD;  // ArduPilot needs no board
  auto srv = motor(2, 1.5f);
  ASSERT_TRUE(call("setup/actuator_testing", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("[INFO] actuator_testing started", srv.response.message);
  const auto sent = sim_->commands(209);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2.0f, sent[0].msg.param1);
  EXPECT_EQ(0.0f, sent[0].msg.param2);
  EXPECT_EQ(15.0f, sent[0].msg.param3);
  EXPECT_EQ(1.5f, sent[0].msg.param4);

  auto bad = motor(2, std::nanf(""));
  ASSERT_TRUE(call("setup/actuator_testing", bad));
  EXPECT_FALSE(bad.response.success);
  EXPECT_EQ(1u, sim_->commands(209).size());
  EXPECT_TRUE(sim_->app_control_requests().empty());
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "test_setup_api_node");
  vehicle_sim::SimulatedClock clock(20.0);
  clock.start();
  // rigwright's single thread: the process's global queue, one spinner.
  ros::AsyncSpinner spinner(1);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  spinner.stop();
  clock.stop();
  ros::shutdown();
  return result;
}
