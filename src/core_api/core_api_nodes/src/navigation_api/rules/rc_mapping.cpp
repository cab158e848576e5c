/*
 * Turns RC receiver pulse widths into stick values from -1 to 1 using per-channel calibration, and
 * fills that calibration from autopilot parameters. rc_param_plan lists which parameters to read
 * and where each one lands, apply_rc_param_text parses one read's text into its field, and
 * apply_fixed_rc_values sets what no parameter carries. map_rc_channels then maps each received
 * frame against the filled RcConfig; until the REV values are read, rc_rev is 0 and every channel
 * maps to 0.
 */
#include "rules/rc_mapping.h"

#include <cmath>
#include <optional>

#include <zarl_common/numbers.h>

namespace navigation_api
{

namespace
{

// A calibration bound as a pulse width: truncated to an unsigned 16-bit value.
uint16_t to_pulse(double value)
{
  // The negated test sends NaN to 0 as well as zero and negative bounds.
  if (!(value > 0.0))
  {
    return 0;
  }
  if (value >= 65535.0)
  {
    return 65535;
  }
  // Truncates toward zero: a bound of 1099.9 gives 1099.
  return static_cast<uint16_t>(value);
}

}  // namespace

float map_rc_pulse(uint16_t pulse_us, double min, double trim, double max, double rev, double dz)
{
  uint16_t p = pulse_us;
  if (p < min)
  {
    p = to_pulse(min);
  }
  if (p > max)
  {
    p = to_pulse(max);
  }
  float m = 0.0f;
  // Example with min 1000, trim 1500, max 2000 and dz 50: a pulse of 1800 gives
  // (1800-1500-50)/(2000-1500-50) = 250/450 ≈ 0.556, a pulse of 1200 gives -250/450 ≈ -0.556, and
  // any pulse from 1450 to 1550 stays 0.
  if (p > trim + dz)
  {
    m = static_cast<float>((p - trim - dz) / (max - trim - dz));
  }
  else if (p < trim - dz)
  {
    m = static_cast<float>((p - trim + dz) / (trim - min - dz));
  }
  // The product is taken in double and narrowed again; a rev of -1 turns 0.556 into -0.556.
  m = static_cast<float>(m * rev);
  if (!std::isfinite(m))
  {
    m = 0.0f;
  }
  return m;
}

std::vector<float> map_rc_channels(const std::vector<uint16_t>& pulses_us, const RcConfig& config)
{
  std::vector<float> mapped;
  mapped.reserve(pulses_us.size());
  for (std::size_t i = 0; i < pulses_us.size(); ++i)
  {
    // The output keeps the input's length: ten pulses give ten values, and the last two are always
    // 0.
    if (i >= RC_CALIBRATED_CHANNELS)
    {
      mapped.push_back(0.0f);
      continue;
    }
    mapped.push_back(map_rc_pulse(pulses_us[i], config.rc_min[i], config.rc_trim[i], config.rc_max[i], config.rc_rev[i],
                                  config.rc_dz[i]));
  }
  return mapped;
}

std::vector<RcParamRead> rc_param_plan(bool ardupilot)
{
  std::vector<RcParamRead> plan;
  // For PX4, eight channels of five calibration reads plus three switch settings make 43 reads
  // before the mode slots.
  if (!ardupilot)
  {
    for (int i = 1; i <= static_cast<int>(RC_CALIBRATED_CHANNELS); ++i)
    {
      const std::string prefix = "RC" + std::to_string(i);
      // Parameter names count from 1 and table indexes from 0, so RC3_MAX lands in rc_max[2].
      plan.push_back({prefix + "_MIN", RcParamRead::MIN, i - 1});
      plan.push_back({prefix + "_TRIM", RcParamRead::TRIM, i - 1});
      plan.push_back({prefix + "_MAX", RcParamRead::MAX, i - 1});
      plan.push_back({prefix + "_REV", RcParamRead::REV, i - 1});
      plan.push_back({prefix + "_DZ", RcParamRead::DZ, i - 1});
    }
    plan.push_back({"RC_OFFB_TH", RcParamRead::OFFBOARD_THRESHOLD, 0});
    plan.push_back({"RC_MAP_OFFB_SW", RcParamRead::OFFBOARD_SWITCH_CHANNEL, 0});
    plan.push_back({"RC_MAP_FLTMODE", RcParamRead::FLIGHT_MODE_CHANNEL, 0});
  }
  // Both autopilots read the six mode slots and only the prefix differs, so FLTMODE1 or
  // COM_FLTMODE1 fills flight_modes[0].
  const std::string mode_prefix = ardupilot ? "FLTMODE" : "COM_FLTMODE";
  for (int j = 1; j <= static_cast<int>(FLIGHT_MODE_SLOTS); ++j)
  {
    plan.push_back({mode_prefix + std::to_string(j), RcParamRead::FLIGHT_MODE, j - 1});
  }
  return plan;
}

void apply_fixed_rc_values(RcConfig& config, bool ardupilot)
{
  if (ardupilot)
  {
    config.flight_mode_channel = 5;
    config.api_flight_mode = 4;
  }
  else
  {
    config.api_flight_mode = 7;
  }
}

bool apply_rc_param_text(RcConfig& config, const RcParamRead& read, const std::string& text)
{
  // The first switch fills only one of number or integer, and the second switch stores that same
  // one.
  double number = 0.0;
  int32_t integer = 0;
  switch (read.field)
  {
    case RcParamRead::MIN:
    case RcParamRead::TRIM:
    case RcParamRead::MAX:
    case RcParamRead::REV:
    case RcParamRead::DZ:
    case RcParamRead::OFFBOARD_THRESHOLD:
      if (const std::optional<double> parsed = zarl_common::leading_number(text))
      {
        number = *parsed;
      }
      else
      {
        return false;
      }
      break;
    default:
      if (const std::optional<int32_t> parsed = zarl_common::leading_int32(text))
      {
        integer = *parsed;
      }
      else
      {
        return false;
      }
      break;
  }
  // For table fields, .at throws std::out_of_range when the index is past the table; this happens
  // after parsing and before any store, so config stays unchanged.
  const std::size_t i = static_cast<std::size_t>(read.index);
  switch (read.field)
  {
    case RcParamRead::MIN:
      config.rc_min.at(i) = number;
      break;
    case RcParamRead::TRIM:
      config.rc_trim.at(i) = number;
      break;
    case RcParamRead::MAX:
      config.rc_max.at(i) = number;
      break;
    case RcParamRead::REV:
      config.rc_rev.at(i) = number;
      break;
    case RcParamRead::DZ:
      config.rc_dz.at(i) = number;
      break;
    case RcParamRead::OFFBOARD_THRESHOLD:
      config.offboard_threshold = number;
      break;
    case RcParamRead::OFFBOARD_SWITCH_CHANNEL:
      config.offboard_switch_channel = integer;
      break;
    case RcParamRead::FLIGHT_MODE_CHANNEL:
      config.flight_mode_channel = integer;
      break;
    case RcParamRead::FLIGHT_MODE:
      config.flight_modes.at(i) = integer;
      break;
  }
  return true;
}

}  // namespace navigation_api
