// Mode classes: the autopilot's own mode names reduced to what the vehicle
// command node needs to know, and the mode names it asks for. No ROS here.
#pragma once

#include <cstdint>
#include <string>

#include <zarl_common/mavlink.h>

namespace navigation_api
{

enum ModeClass : int
{
  MODE_RC = 1,  // pilot modes
  MODE_TAKEOFF = 2,
  MODE_LAND = 3,
  MODE_RTL = 4,
  MODE_MISSION = 5,
  MODE_HOLD = 6,
  MODE_AUTO = 7,     // any other AUTO mode
  MODE_API = 8,      // OFFBOARD (PX4) / GUIDED (ArduPilot)
  MODE_UNKNOWN = 9,  // no vehicle state yet, or none of the above
};

// MAVLink kinds as the vehicle state names them.
constexpr uint8_t AUTOPILOT_ARDUPILOT = zarl_common::MAV_AUTOPILOT_ARDUPILOT;
constexpr uint8_t AUTOPILOT_PX4 = zarl_common::MAV_AUTOPILOT_PX4;
using zarl_common::MAV_TYPE_FIXED_WING;

// Mode class of a vehicle state; has_state false gives MODE_UNKNOWN.
int vehicle_mode_class(bool has_state, const std::string& mode, uint8_t mav_type);

// Custom mode asked for each class that the node switches to. The hold mode
// on ArduPilot depends on the frame: BRAKE for multicopters when a state is
// known, LOITER otherwise.
std::string mission_mode_name(uint8_t autopilot);
std::string hold_mode_name(uint8_t autopilot, bool has_state, uint8_t mav_type);
std::string api_mode_name(uint8_t autopilot);

// Whether a mode class counts as having reached the requested class.
bool mode_switch_reached(int requested_class, int current_class);

// The mode classes in which the vehicle is known to fly by itself: the
// pilot's modes, a mission, any other AUTO mode, or a mode not known. During
// the node's own take-off an in-air report counts only in these; the
// take-off, land, return, hold and API modes that the take-off itself passes
// through do not tell that the climb has ended.
bool known_airborne_mode(int mode_class);

// The mode classes that a take-off never puts the vehicle in: the pilot's
// modes, a landing, a return, a mission or another AUTO mode. A vehicle
// found in one of them during or after the node's take-off was taken over
// (by the pilot, a failsafe or a ground station), and the take-off's own
// hold must not take it back.
bool taken_over_from_takeoff(int mode_class);

}  // namespace navigation_api
