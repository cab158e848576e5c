#include "rules/api_switch.h"

#include <algorithm>
#include <cmath>

#include "rules/mode_class.h"

namespace navigation_api
{

int flight_mode_slot(uint16_t pulse_us)
{
  if (pulse_us <= 1230)
    return 0;
  if (pulse_us <= 1360)
    return 1;
  if (pulse_us <= 1490)
    return 2;
  if (pulse_us <= 1620)
    return 3;
  if (pulse_us <= 1749)
    return 4;
  if (pulse_us <= 2500)
    return 5;
  return -1;
}

namespace
{

SwitchDecision decided(int status, AccessChange access = AccessChange::UNCHANGED)
{
  SwitchDecision d;
  d.status = status;
  d.access = access;
  return d;
}

bool channel_received(int32_t channel, std::size_t received)
{
  return channel > 0 && static_cast<std::size_t>(channel) <= received;
}

}  // namespace

namespace
{

// Whether a switch is set up for the API: on PX4 the mode switch (with the
// API mode on it) or the offboard switch, on ArduPilot the mode switch.
bool switch_configured(const SwitchInputs& in, bool px4, bool api_mode_on_switch, bool offboard_threshold_set)
{
  const RcConfig& cfg = in.config;
  if (px4)
  {
    return (channel_received(cfg.flight_mode_channel, in.rc_in.size()) && api_mode_on_switch) ||
           (channel_received(cfg.offboard_switch_channel, in.rc_mapped.size()) && offboard_threshold_set);
  }
  return cfg.flight_mode_channel >= 0 && static_cast<std::size_t>(cfg.flight_mode_channel) <= in.rc_in.size() &&
         api_mode_on_switch;
}

// Where the configured switches stand: the flight-mode switch first, then on
// PX4 the offboard switch.
SwitchDecision switch_position(const SwitchInputs& in, bool px4, bool offboard_threshold_set)
{
  const RcConfig& cfg = in.config;
  // Flight-mode switch; a channel that was not received is not read.
  if (channel_received(cfg.flight_mode_channel, in.rc_in.size()))
  {
    const int slot = flight_mode_slot(in.rc_in[static_cast<std::size_t>(cfg.flight_mode_channel) - 1]);
    if (slot < 0)
    {
      return decided(SWITCH_OFF);
    }
    if (cfg.flight_modes[static_cast<std::size_t>(slot)] == cfg.api_flight_mode)
    {
      return decided(SWITCH_API, AccessChange::GRANT);
    }
    if (!px4)
    {  // ArduPilot
      return decided(SWITCH_OFF, AccessChange::REVOKE);
    }
  }

  // PX4 offboard switch.
  if (px4 && cfg.offboard_switch_channel > 0)
  {
    if (!channel_received(cfg.offboard_switch_channel, in.rc_mapped.size()) || !offboard_threshold_set)
    {
      return decided(SWITCH_NOT_CONFIGURED);
    }
    // From [-1, 1] to [0, 1], float32.
    const float v = 0.5f * in.rc_mapped[static_cast<std::size_t>(cfg.offboard_switch_channel) - 1] + 0.5f;
    const double t = cfg.offboard_threshold;
    const bool on = (t >= 0.0) ? (v > t) : (v < std::fabs(t));
    return on ? decided(SWITCH_API, AccessChange::GRANT) : decided(SWITCH_OFF, AccessChange::REVOKE);
  }
  return decided(SWITCH_OFF);
}

}  // namespace

SwitchDecision evaluate_api_switch(const SwitchInputs& in)
{
  if (in.switch_exempt)
  {
    return decided(SWITCH_API);
  }
  if (!in.rc_params_loaded)
  {
    return decided(SWITCH_NOT_READY);
  }
  const bool px4 = (in.autopilot == AUTOPILOT_PX4);
  const bool ardupilot = (in.autopilot == AUTOPILOT_ARDUPILOT);
  if (in.rc_in.empty() || (px4 && in.rc_mapped.empty()))
  {
    return decided(SWITCH_NO_RC);
  }
  if (!px4 && !ardupilot)
  {
    return decided(SWITCH_NOT_READY);
  }

  const RcConfig& cfg = in.config;
  const bool api_mode_on_switch =
      std::find(cfg.flight_modes.begin(), cfg.flight_modes.end(), cfg.api_flight_mode) != cfg.flight_modes.end();
  const bool offboard_threshold_set = std::fabs(cfg.offboard_threshold) >= FLT_EPSILON_D;
  if (!switch_configured(in, px4, api_mode_on_switch, offboard_threshold_set))
  {
    return decided(SWITCH_NOT_CONFIGURED);
  }
  SwitchDecision result = switch_position(in, px4, offboard_threshold_set);
  // PX4 logs whether the API mode is on its mode switch.
  result.log_configured = px4;
  result.api_mode_on_switch = px4 && api_mode_on_switch;
  return result;
}

}  // namespace navigation_api
