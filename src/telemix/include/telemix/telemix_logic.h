// How telemix turns DJI's flight status and remote-control sticks into the
// bridge's vehicle state and RC channels. No ROS runtime: plain arithmetic
// and tables.
#ifndef TELEMIX_TELEMIX_LOGIC_H
#define TELEMIX_TELEMIX_LOGIC_H

#include <cstdint>

#include <mavros_msgs/State.h>

namespace telemix
{

// Firmware 3.1.10.0, which codes the flight status the older way.
constexpr uint32_t kLegacyFirmware = 0x03010A00;
// The autopilot kind telemix reports for DJI (neither ArduPilot 3 nor PX4 12).
constexpr uint8_t kDjiAutopilot = 50;

// Older firmware: on the ground at 1 or 5; newer: at 0 or 1.
bool dji_on_ground(uint8_t flight_status, bool legacy_firmware);

// The vehicle state for a flight status: connected, armed exactly when not on
// the ground, mode "UNMAPPED|DJI", mav_type 0, mav_autopilot 50, system
// status 3 (standby) or 4 (active, armed). The header is left to the caller.
mavros_msgs::State dji_vehicle_state(uint8_t flight_status, bool legacy_firmware);

// One stick axis (-1..1) as an RC pulse width: (axis + 1) * 500 + 1000 us,
// clamped to 0..65535 and truncated toward zero; NaN gives 0.
uint16_t rc_channel_from_axis(double axis);

}  // namespace telemix

#endif  // TELEMIX_TELEMIX_LOGIC_H
