// The pilot's radio configuration and the RC channel mapping. No ROS here.
//
// The calibration tables cover channels 1 to 8; a ninth or later received
// channel has no calibration and maps to 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace navigation_api
{

constexpr std::size_t RC_CALIBRATED_CHANNELS = 8;
constexpr std::size_t FLIGHT_MODE_SLOTS = 6;

// RC calibration and flight-mode configuration as read from the autopilot.
struct RcConfig
{
  std::array<double, RC_CALIBRATED_CHANNELS> rc_min{};  // pulse width, microseconds
  std::array<double, RC_CALIBRATED_CHANNELS> rc_trim{};
  std::array<double, RC_CALIBRATED_CHANNELS> rc_max{};
  std::array<double, RC_CALIBRATED_CHANNELS> rc_rev{};  // 1 or -1
  std::array<double, RC_CALIBRATED_CHANNELS> rc_dz{};   // dead zone, microseconds
  double offboard_threshold = 0.0;
  int32_t offboard_switch_channel = 0;  // 1-based, 0 = none
  int32_t flight_mode_channel = 0;      // 1-based, 0 = none
  int32_t api_flight_mode = 0;          // API mode in the autopilot's numbering
  // Mode selected by each switch position; -1 until read (matches no mode).
  std::array<int32_t, FLIGHT_MODE_SLOTS> flight_modes{{-1, -1, -1, -1, -1, -1}};
};

// Maps one pulse width to [-1, 1]: clamped to [min, max] on a local copy,
// 0 inside the dead zone around trim, sign from rev; a non-finite result
// (zero denominator) maps to 0. The quotient is float32 on purpose.
float map_rc_pulse(uint16_t pulse_us, double min, double trim, double max, double rev, double dz);

// Maps every received channel; channels past the tables map to 0. The input
// is never changed.
std::vector<float> map_rc_channels(const std::vector<uint16_t>& pulses_us, const RcConfig& config);

// One autopilot parameter the RC configuration is read from.
struct RcParamRead
{
  enum Field
  {
    MIN,
    TRIM,
    MAX,
    REV,
    DZ,
    OFFBOARD_THRESHOLD,
    OFFBOARD_SWITCH_CHANNEL,
    FLIGHT_MODE_CHANNEL,
    FLIGHT_MODE
  };
  std::string name;
  Field field;
  int index;  // table index for the per-channel and per-slot fields
};

// The reads of a full load, in order: PX4 (any autopilot but ArduPilot)
// reads 49 parameters, ArduPilot the six FLTMODEn.
std::vector<RcParamRead> rc_param_plan(bool ardupilot);

// Values that are fixed rather than read: ArduPilot's mode switch is channel
// 5 and its API mode GUIDED (4); PX4's API mode is OFFBOARD (7).
void apply_fixed_rc_values(RcConfig& config, bool ardupilot);

// Stores the leading number of a parameter text into its field (double for
// the tables and the threshold, base-10 integer for channels and modes, so
// "7.000000" gives 7). False, and nothing stored, for a text without a
// leading number or out of range.
bool apply_rc_param_text(RcConfig& config, const RcParamRead& read, const std::string& text);

}  // namespace navigation_api
