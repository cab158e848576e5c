// Decides whether the pilot's RC switch hands control to the API. No ROS here.
#pragma once

#include <cstdint>
#include <vector>

#include "rules/rc_mapping.h"

namespace navigation_api
{

// Switch status values.
enum SwitchStatus : int
{
  SWITCH_OFF = 0,             // the switch is not in the API position
  SWITCH_API = 1,             // the switch grants access, or no switch applies
  SWITCH_NO_RC = 2,           // no RC input
  SWITCH_NOT_CONFIGURED = 3,  // neither the mode switch nor the offboard switch is set up for the API
  SWITCH_NOT_READY = 4,       // RC parameters not loaded, or an unknown autopilot
};

// Float32 epsilon, compared in double.
constexpr double FLT_EPSILON_D = 1.1920928955078125e-07;

// One consistent view of what the decision needs.
struct SwitchInputs
{
  bool switch_exempt = false;  // simulator or DJI: no RC switch is consulted
  bool rc_params_loaded = false;
  uint8_t autopilot = 0;
  std::vector<uint16_t> rc_in;   // raw pulse widths, microseconds
  std::vector<float> rc_mapped;  // mapped channels, [-1, 1]
  RcConfig config;
};

enum class AccessChange
{
  UNCHANGED,
  GRANT,
  REVOKE
};

struct SwitchDecision
{
  int status = SWITCH_NOT_READY;
  AccessChange access = AccessChange::UNCHANGED;
  // PX4 with a configured switch: log whether the API mode is on the mode switch.
  bool log_configured = false;
  bool api_mode_on_switch = false;
};

// Mode-switch slot of a pulse width (0 to 5), or -1 above 2500 us.
int flight_mode_slot(uint16_t pulse_us);

// The switch decision. Channels are only read within the received lists; on
// PX4 a mode-switch channel beyond the received channels is skipped and the
// offboard switch decides.
SwitchDecision evaluate_api_switch(const SwitchInputs& in);

}  // namespace navigation_api
