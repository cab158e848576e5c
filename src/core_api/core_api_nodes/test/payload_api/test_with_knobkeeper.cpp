// The autopilot parameters that rigwright and cargohand use, read and written
// through the real knobkeeper (its own process) down to the simulated vehicle.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <boardid/boardid.h>
#include <core_api/ConfigADC.h>
#include <core_api/EscCalibration.h>
#include <core_api/ParamGet.h>
#include <mavros_msgs/ParamPull.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "core_api_nodes/payload_api/payload_api.h"
#include "core_api_nodes/setup_api/setup_api.h"
#include "node_test_main.h"

using vehicle_sim::Answer;
using vehicle_sim::call_service;
using vehicle_sim::SimulatedVehicle;

namespace
{

constexpr double WAIT_S = 20.0;

class WithKnobkeeper : public testing::Test
{
 protected:
  void SetUp() override
  {
    // The ADC service serves only this board, so each test starts on it.
    device_type = FLIGHT_COMPUTER_BOARD;
    vehicle_sim::Config config;
    config.publish_boot_complete = false;  // keeps knobkeeper from saving its parameter file
    config.telemetry_rate_hz = 2.0;
    sim_ = std::make_unique<SimulatedVehicle>(config);
    // PWM_MAX is 1900 on the vehicle, and ESC calibration must carry that value.
    sim_->set_param("PWM_MAX", 1900.0);
    // Both ADC channels start at 0, so setting channel 1 to rate 5 below writes 2 × 5 + 1 = 11.
    sim_->set_param("ADC_CH1_CONF", 0.0, true);
    sim_->set_param("ADC_CH2_CONF", 0.0, true);
    sim_->start();
    // The bridge's pull puts the autopilot parameters where knobkeeper looks.
    mavros_msgs::ParamPull pull;
    pull.request.force_pull = true;
    ASSERT_TRUE(call_service("mavros/param/pull", pull, WAIT_S));
    ASSERT_TRUE(pull.response.success);
    core_api::ParamGet probe;
    probe.request.param_id = "PWM_MAX";
    ASSERT_TRUE(call_service("param/param_get", probe, WAIT_S));
    // Reading PWM_MAX back through param_get confirms the pull reached knobkeeper before the nodes
    // are built; the value comes back with six decimals.
    ASSERT_EQ("1900.000000", probe.response.param_info.param_value);

    // The nodes are created only now, so their first parameter reads find the pulled values.
    setup_ = std::make_unique<SetupAPI>();
    payload_ = std::make_unique<PayloadAPI>();
  }

  void TearDown() override
  {
    // Teardown runs in reverse order of creation: the nodes first, then the vehicle they talk to.
    payload_.reset();
    setup_.reset();
    sim_.reset();
  }

  std::unique_ptr<SimulatedVehicle> sim_;
  std::unique_ptr<SetupAPI> setup_;
  std::unique_ptr<PayloadAPI> payload_;
};

TEST_F(WithKnobkeeper, EscCalibrationHoldsTheAutopilotsPwmMax)
{
  core_api::EscCalibration srv;
  srv.request.calibration_state = 1;
  srv.request.num_escs = 4;
  ASSERT_TRUE(call_service("setup/esc_calibration", srv, WAIT_S));
  EXPECT_TRUE(srv.response.success);
  const auto requests = sim_->app_control_requests();
  // Calibration sends three app-control requests, and the last one carries the autopilot's PWM_MAX
  // as "1900.000000" in its arguments.
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("start -c1234 -p 1900.000000", requests[2].msg.arguments);
}

TEST_F(WithKnobkeeper, ConfigAdcWritesTheAutopilotParameterAndPassesRefusalsOn)
{
  core_api::ConfigADC srv;
  srv.request.channel = 1;
  srv.request.stream_rate = 5;
  ASSERT_TRUE(call_service("payload/config_adc", srv, WAIT_S));
  EXPECT_TRUE(srv.response.success) << srv.response.message;
  EXPECT_EQ("", srv.response.message);
  double value = 0.0;
  ASSERT_TRUE(sim_->get_param("ADC_CH1_CONF", value));
  // 11.0 is 2 × 5 + 1 for channel 1 at rate 5 with channel 2 off, and it has gone through
  // knobkeeper down to the simulated vehicle.
  EXPECT_EQ(11.0, value);

  // This refusal comes from the vehicle's own parameter set service, two processes away. It still
  // reaches the caller as the same message a refusal by knobkeeper itself gives.
  sim_->set_service_answer("mavros/param/set", Answer::Refuse);
  ASSERT_TRUE(call_service("payload/config_adc", srv, WAIT_S));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("Cannot Set Parameter: ADC_CH1_CONF ..try again", srv.response.message);
}

}  // namespace

int main(int argc, char** argv)
{
  // Both nodes are single-threaded: one spinner on the global queue.
  return payload_test::run_node_tests(argc, argv, "test_with_knobkeeper");
}
