// cargohand's arithmetic and name tables: gimbal angles for the mount
// commands, the ADC channel configuration value, and the fixed pin and LED
// names. No ROS in here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <zarl_common/mavlink.h>

namespace payload_api
{

constexpr uint16_t CMD_DO_MOUNT_CONFIGURE = zarl_common::MAV_CMD_DO_MOUNT_CONFIGURE;
constexpr uint16_t CMD_DO_MOUNT_CONTROL = zarl_common::MAV_CMD_DO_MOUNT_CONTROL;
constexpr float MOUNT_MODE_MAVLINK_TARGETING = 2.0f;

// Kernel GPIO number of a pin name ("gpio1" 18, "gpio2" 19); empty otherwise.
std::optional<int> gpio_number_of_pin(const std::string& pin);
// Kernel GPIO number of an LED name ("led1" 30, "led2" 29); empty otherwise.
std::optional<int> gpio_number_of_led(const std::string& led);

// Mount angles as command 205 carries them: degrees in float32, hundredths of
// a degree for ArduPilot.
struct MountAngles
{
  float pitch;
  float roll;
  float yaw;
};

// Radians in, mount units out; empty when an angle is not finite or does not
// fit a float32 after the conversion.
std::optional<MountAngles> mount_angles(double roll_rad, double pitch_rad, double yaw_rad, bool ardupilot);

// True for an ADC stream rate the channel configuration 2 * rate + 1 can carry
// in a 32-bit signed integer: 0 to 1073741823.
bool adc_stream_rate_ok(int32_t stream_rate);

// The configuration text of a channel: "0" switches it off when the rate is 0
// and the other channel is off too (the ADC stays powered while either streams),
// otherwise 2 * rate + 1 in decimal. The rate must pass adc_stream_rate_ok().
std::string adc_channel_value(int32_t stream_rate, int other_channel_conf);

}  // namespace payload_api
