// Whether the pilot's switch hands the vehicle to the API.

#include <functional>

#include <gtest/gtest.h>

#include "rules/api_switch.h"
#include "rules/mode_class.h"

using namespace navigation_api;

namespace
{

// PX4 with RC_MAP_FLTMODE 5 and COM_FLTMODE4 = 7 (OFFBOARD on the fourth position).
SwitchInputs px4_mode_switch(uint16_t channel5_us)
{
  // Checks evaluate_api_switch, which turns RC input, RC parameters and the autopilot type into a
  // switch status and a grant, revoke or no change of API access. It also checks flight_mode_slot,
  // which maps a PWM width to one of six mode-switch slots. Three builders give a PX4 vehicle with
  // a mode switch, a PX4 vehicle with only an offboard switch, and an ArduPilot vehicle. with()
  // copies one of them and applies a single change, so each table row differs from its builder in
  // one place.
  SwitchInputs in;
  in.rc_params_loaded = true;
  in.autopilot = AUTOPILOT_PX4;
  // Channel 5 is index 4 here. Per the slot table below, 1500 µs falls in slot 3 (1491 to 1620),
  // the slot that holds mode 7.
  in.rc_in = {1500, 1500, 1500, 1500, channel5_us, 1500, 1500, 1500};
  // rc_mapped is filled as well, since a PX4 case with it empty is reported as no RC.
  in.rc_mapped = std::vector<float>(8, 0.0f);
  in.config.flight_mode_channel = 5;
  in.config.api_flight_mode = 7;
  in.config.flight_modes = {{0, 1, 2, 7, 4, 5}};
  return in;
}

// PX4 with only the offboard switch on channel 7.
SwitchInputs px4_offboard_switch(double threshold, float channel7)
{
  SwitchInputs in;
  in.rc_params_loaded = true;
  in.autopilot = AUTOPILOT_PX4;
  in.rc_in = std::vector<uint16_t>(8, 1500);
  in.rc_mapped = std::vector<float>(8, 0.0f);
  // Channel 7 is index 6 of the mapped values.
  in.rc_mapped[6] = channel7;
  in.config.api_flight_mode = 7;
  // No slot holds mode 7, so only the offboard switch can select the API.
  in.config.flight_modes = {{0, 1, 2, 3, 4, 5}};
  in.config.offboard_switch_channel = 7;
  // The sign of the threshold sets the direction. With 0.75, a value of 0.6 is on and 0.4 off;
  // with -0.75, a value of -0.6 is on and 0.6 off; a threshold of zero counts as not configured.
  in.config.offboard_threshold = threshold;
  return in;
}

// ArduPilot: mode switch on channel 5, GUIDED (4) on the third position.
SwitchInputs ardupilot_switch(uint16_t channel5_us)
{
  SwitchInputs in;
  in.rc_params_loaded = true;
  in.autopilot = AUTOPILOT_ARDUPILOT;
  // Six channels only. 1400 µs on channel 5 is slot 2, which holds mode 4, the API mode.
  in.rc_in = {1500, 1500, 1500, 1500, channel5_us, 1500};
  in.config.flight_mode_channel = 5;
  in.config.api_flight_mode = 4;
  in.config.flight_modes = {{0, 5, 4, 6, 9, 2}};
  return in;
}

struct Case
{
  const char* what;
  SwitchInputs in;
  int status;
  AccessChange access;
};

// Takes the inputs by value, so only this row sees the change and the builder's result stays as it
// was.
SwitchInputs with(SwitchInputs in, const std::function<void(SwitchInputs&)>& change)
{
  change(in);
  return in;
}

TEST(ApiSwitch, DecisionTable)
{
  // Rows run from the early refusals (exempt, parameters not loaded, no RC, unknown autopilot) to
  // the switch readings. On PX4, a mode switch away from the API slot with no offboard switch
  // leaves access unchanged. On ArduPilot, a mode switch away from GUIDED revokes access.
  const Case cases[] = {
      {"simulator or DJI: no switch", with(SwitchInputs(), [](SwitchInputs& in) { in.switch_exempt = true; }),
       SWITCH_API, AccessChange::UNCHANGED},
      {"RC parameters not loaded", with(px4_mode_switch(1500), [](SwitchInputs& in) { in.rc_params_loaded = false; }),
       SWITCH_NOT_READY, AccessChange::UNCHANGED},
      {"no RC input", with(px4_mode_switch(1500), [](SwitchInputs& in) { in.rc_in.clear(); }), SWITCH_NO_RC,
       AccessChange::UNCHANGED},
      {"PX4 without mapped channels", with(px4_mode_switch(1500), [](SwitchInputs& in) { in.rc_mapped.clear(); }),
       SWITCH_NO_RC, AccessChange::UNCHANGED},
      {"unknown autopilot", with(px4_mode_switch(1500), [](SwitchInputs& in) { in.autopilot = 0; }), SWITCH_NOT_READY,
       AccessChange::UNCHANGED},
      {"PX4 mode switch on OFFBOARD (slot 3)", px4_mode_switch(1500), SWITCH_API, AccessChange::GRANT},
      {"PX4 mode switch elsewhere, no offboard switch", px4_mode_switch(1400), SWITCH_OFF, AccessChange::UNCHANGED},
      {"PX4 mode switch beyond 2500 us", px4_mode_switch(2600), SWITCH_OFF, AccessChange::UNCHANGED},
      {"PX4 neither switch configured",
       with(px4_mode_switch(1500),
            [](SwitchInputs& in) {
              // Slot 3 now holds mode 3 and no offboard channel is set, so neither switch can
              // select the API.
              in.config.flight_modes = {{0, 1, 2, 3, 4, 5}};
            }),
       SWITCH_NOT_CONFIGURED, AccessChange::UNCHANGED},
      {"PX4 offboard switch above threshold", px4_offboard_switch(0.75, 0.6f), SWITCH_API, AccessChange::GRANT},
      {"PX4 offboard switch below threshold", px4_offboard_switch(0.75, 0.4f), SWITCH_OFF, AccessChange::REVOKE},
      {"PX4 inverted offboard switch on", px4_offboard_switch(-0.75, -0.6f), SWITCH_API, AccessChange::GRANT},
      {"PX4 inverted offboard switch off", px4_offboard_switch(-0.75, 0.6f), SWITCH_OFF, AccessChange::REVOKE},
      {"PX4 offboard threshold zero", px4_offboard_switch(0.0, 0.6f), SWITCH_NOT_CONFIGURED, AccessChange::UNCHANGED},
      {"PX4 mode switch elsewhere falls through to the offboard switch",
       with(px4_offboard_switch(0.5, 0.8f),
            [](SwitchInputs& in) {
              in.config.flight_mode_channel = 5;
              in.config.flight_modes = {{0, 1, 2, 7, 4, 5}};
              // 1100 µs is slot 0, which is not the API mode, so the decision passes on to the
              // offboard switch: 0.8 against a threshold of 0.5.
              in.rc_in[4] = 1100;
            }),
       SWITCH_API, AccessChange::GRANT},
      {"PX4 mode-switch channel not received: offboard switch decides",
       with(px4_offboard_switch(0.5, 0.8f),
            [](SwitchInputs& in) {
              // Only eight channels arrive, so channel 12 cannot be read.
              in.config.flight_mode_channel = 12;
              in.config.flight_modes = {{0, 1, 2, 7, 4, 5}};
            }),
       SWITCH_API, AccessChange::GRANT},
      {"PX4 mode-switch channel not received and no offboard switch",
       with(px4_mode_switch(1500), [](SwitchInputs& in) { in.rc_in.resize(4); }), SWITCH_NOT_CONFIGURED,
       AccessChange::UNCHANGED},
      {"PX4 offboard channel beyond the mapped channels",
       with(px4_offboard_switch(0.75, 0.6f), [](SwitchInputs& in) { in.rc_mapped.resize(6); }), SWITCH_NOT_CONFIGURED,
       AccessChange::UNCHANGED},
      {"ArduPilot mode switch on GUIDED", ardupilot_switch(1400), SWITCH_API, AccessChange::GRANT},
      {"ArduPilot mode switch elsewhere", ardupilot_switch(1800), SWITCH_OFF, AccessChange::REVOKE},
      {"ArduPilot with fewer channels than the mode switch",
       with(ardupilot_switch(1400), [](SwitchInputs& in) { in.rc_in.resize(3); }), SWITCH_NOT_CONFIGURED,
       AccessChange::UNCHANGED},
      {"ArduPilot without GUIDED on the switch",
       with(ardupilot_switch(1400),
            [](SwitchInputs& in) {
              // No slot holds mode 4 any more.
              in.config.flight_modes = {{0, 1, 2, 3, 5, 6}};
            }),
       SWITCH_NOT_CONFIGURED, AccessChange::UNCHANGED},
  };
  for (const Case& c : cases)
  {
    const SwitchDecision d = evaluate_api_switch(c.in);
    EXPECT_EQ(c.status, d.status) << c.what;
    EXPECT_EQ(c.access, d.access) << c.what;
  }
}

TEST(ApiSwitch, Px4ReportsWhetherTheApiModeIsOnTheSwitch)
{
  SwitchDecision d = evaluate_api_switch(px4_mode_switch(1500));
  // log_configured is expected for both PX4 layouts, but api_mode_on_switch only where a slot of
  // the mode switch holds the API mode. ArduPilot is expected to report log_configured false.
  EXPECT_TRUE(d.log_configured);
  EXPECT_TRUE(d.api_mode_on_switch);
  d = evaluate_api_switch(px4_offboard_switch(0.75, 0.6f));
  EXPECT_TRUE(d.log_configured);
  EXPECT_FALSE(d.api_mode_on_switch);
  EXPECT_FALSE(evaluate_api_switch(ardupilot_switch(1400)).log_configured);
}

TEST(ApiSwitch, SlotBoundaries)
{
  // Slots are 130 µs wide from 1231: 1231 to 1360 is slot 1, up to 1490 slot 2, up to 1620 slot 3.
  // Slot 4 ends at 1749, and slot 5 runs from 1750 to 2500. Anything below 1231, down to 0, is
  // slot 0, and anything above 2500 is -1.
  const std::pair<uint16_t, int> cases[] = {{0, 0},    {1230, 0}, {1231, 1}, {1360, 1}, {1361, 2}, {1490, 2}, {1491, 3},
                                            {1620, 3}, {1621, 4}, {1749, 4}, {1750, 5}, {2500, 5}, {2501, -1}};
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.second, flight_mode_slot(c.first)) << c.first;
  }
}

}  // namespace
