// Plain arithmetic of the simulated vehicle: no ROS in here.
#ifndef VEHICLE_SIM_KINEMATICS_H
#define VEHICLE_SIM_KINEMATICS_H

#include <string>

namespace vehicle_sim
{

// A point or a vector in the local NED frame (metres or metres per second).
struct Ned
{
  double north = 0.0;
  double east = 0.0;
  double down = 0.0;
};

// One step of a move from `from` toward `to` that stops `residual_m` short of
// the target: the vehicle never reports the target exactly. The path is a
// straight line; horizontal and vertical speeds are bounded separately.
// A vehicle already within `residual_m` of the target does not move.
Ned step_toward(const Ned& from, const Ned& to, double max_horizontal_mps, double max_vertical_mps, double dt_s,
                double residual_m);

// Scales a velocity so that its horizontal part is at most `max_horizontal_mps`
// and its vertical part at most `max_vertical_mps` (each keeps its direction).
Ned bound_velocity(const Ned& velocity, double max_horizontal_mps, double max_vertical_mps);

// Angle wrapped to (-pi, pi].
double wrap_pi(double angle_rad);

// One step of a yaw turn toward `target_rad` along the shorter way, at most
// `max_rate_radps`; the result is wrapped to (-pi, pi].
double step_yaw(double yaw_rad, double target_rad, double max_rate_radps, double dt_s);

// Flat-earth conversion about a reference point (degrees, metres up).
struct Geo
{
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
  double altitude_m = 0.0;  // above mean sea level
};
Geo local_to_geo(const Geo& origin, const Ned& local);
Ned geo_to_local(const Geo& origin, const Geo& point);

// Autopilot families as the bridge names them.
enum class Flavour
{
  Px4,
  Apm,
  Dji
};

// What the autopilot does by itself in a given mode.
enum class ModeBehaviour
{
  Hold,     // keeps its position (pilot, loiter, mission and unknown modes)
  Api,      // follows the companion computer's setpoints (OFFBOARD / GUIDED)
  TakeOff,  // climbs to the take-off height (PX4 AUTO.TAKEOFF)
  Land,     // descends and lands where it is
  Return    // flies home and lands
};

// Whether the bridge knows the custom mode name for this autopilot family.
bool is_known_mode(Flavour flavour, const std::string& mode);
ModeBehaviour mode_behaviour(const std::string& mode);

// The autopilot's own names of its API, hold, land, return and mission modes.
std::string api_mode_name(Flavour flavour);
std::string hold_mode_name(Flavour flavour);
std::string land_mode_name(Flavour flavour);
std::string return_mode_name(Flavour flavour);
std::string mission_mode_name(Flavour flavour);

// MAVLink autopilot code of the family (12 PX4, 3 ArduPilot, 0 for DJI).
unsigned char mav_autopilot_code(Flavour flavour);

// DJI flight status: on firmware 3.1.10.0 (legacy) 1 standby, 2 taking off,
// 3 in air, 4 landing; otherwise 0 motors stopped, 1 on ground, 2 in air.
unsigned char dji_flight_status(bool legacy_firmware, bool armed, bool landed, bool taking_off, bool landing);

}  // namespace vehicle_sim

#endif  // VEHICLE_SIM_KINEMATICS_H
