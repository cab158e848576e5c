/*
 * Converts payload requests into values for the autopilot: named pins and LEDs map to fixed GPIO
 * numbers, and mount angles go from radians to float32 degrees, or to hundredths of a degree for
 * ArduPilot. ADC stream rates are range-checked and encoded as 2 * rate + 1. Each function reports
 * a value that does not fit as an empty optional or false rather than returning it.
 */
#include "core_api_nodes/payload_api/payload_logic.h"

#include <cmath>
#include <limits>

#include <zarl_common/angles.h>
#include <zarl_common/numbers.h>

namespace payload_api
{

namespace
{
// Double in, float32 out; empty when it does not fit.
std::optional<float> to_float32(double value)
{
  if (!zarl_common::fits_float32(value))
    return std::nullopt;
  return static_cast<float>(value);
}
}  // namespace

std::optional<int> gpio_number_of_pin(const std::string& pin)
{
  if (pin == "gpio1")
    return 18;
  if (pin == "gpio2")
    return 19;
  return std::nullopt;
}

std::optional<int> gpio_number_of_led(const std::string& led)
{
  if (led == "led1")
    return 30;
  if (led == "led2")
    return 29;
  return std::nullopt;
}

// If any of the three angles does not fit float32, the whole result is empty, so a caller never
// gets a partly converted set.
std::optional<MountAngles> mount_angles(double roll_rad, double pitch_rad, double yaw_rad, bool ardupilot)
{
  // Radians to degrees in double precision, then rounded to float32.
  const std::optional<float> pitch = to_float32(pitch_rad / zarl_common::DEG_TO_RAD);
  const std::optional<float> roll = to_float32(roll_rad / zarl_common::DEG_TO_RAD);
  const std::optional<float> yaw = to_float32(yaw_rad / zarl_common::DEG_TO_RAD);
  if (!pitch || !roll || !yaw)
    return std::nullopt;
  MountAngles angles{*pitch, *roll, *yaw};
  if (ardupilot)
  {
    // Hundredths of a degree, multiplied in float32.
    angles.pitch *= 100.0f;
    angles.roll *= 100.0f;
    angles.yaw *= 100.0f;
    // A degree value that fits float32 can still become infinite once multiplied by 100, so this
    // check has to come after the scaling.
    if (!std::isfinite(angles.pitch) || !std::isfinite(angles.roll) || !std::isfinite(angles.yaw))
      return std::nullopt;
  }
  return angles;
}

bool adc_stream_rate_ok(int32_t stream_rate)
{
  // The upper bound keeps 2 * rate + 1 in adc_channel_value within int32: (2147483647 - 1) / 2 =
  // 1073741823, and 2 * 1073741823 + 1 = 2147483647.
  return stream_rate >= 0 && stream_rate <= (std::numeric_limits<int32_t>::max() - 1) / 2;
}

std::string adc_channel_value(int32_t stream_rate, int other_channel_conf)
{
  // Rate 0 with no other channel configured gives "0". Otherwise the formula applies: rate 5 gives
  // "11", and rate 0 with another channel configured gives "1".
  if (stream_rate <= 0 && other_channel_conf == 0)
    return "0";
  return std::to_string(2 * stream_rate + 1);
}

}  // namespace payload_api
