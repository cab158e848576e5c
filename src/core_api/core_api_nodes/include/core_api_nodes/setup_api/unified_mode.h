// Unified mode names: one vocabulary for PX4 and ArduPilot modes, published
// on "zarl/state" for clients outside the system.
#pragma once

#include <cstdint>
#include <string>

namespace setup_api
{

// MAV_TYPE of a fixed-wing vehicle.
constexpr uint8_t MAV_TYPE_FIXED_WING = 1;

// The unified mode name ("RC|MANUAL", "API|HOLD", ..., or "UNMAPPED|" + mode)
// of the autopilot's own mode text; exact and case-sensitive. The vehicle type
// decides between "API|HOLD" and "RC|LOITER" for LOITER and BRAKE.
std::string unified_mode_name(const std::string& autopilot_mode, uint8_t mav_type);

}  // namespace setup_api
