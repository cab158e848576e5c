// Mission items as the mission tests write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mavros_msgs/Waypoint.h>

namespace mission_test
{

inline mavros_msgs::Waypoint waypoint(uint8_t frame, uint16_t command, double x, double y, double z,
                                      float param1 = 0.0f)
{
  mavros_msgs::Waypoint wp;
  wp.frame = frame;
  wp.command = command;
  wp.autocontinue = true;
  wp.param1 = param1;
  wp.x_lat = x;
  wp.y_long = y;
  wp.z_alt = z;
  return wp;
}

// A global mission (frame 3, metres above home) as a flight would use it:
// take-off to 10 m, waypoints between 50 and 120 m, landing.
inline std::vector<mavros_msgs::Waypoint> plausible_mission()
{
  return {waypoint(3, 22, 47.3977, 8.5456, 10.0), waypoint(3, 16, 47.3981, 8.5461, 50.0),
          waypoint(3, 16, 47.3985, 8.5466, 120.0), waypoint(3, 16, 47.3981, 8.5471, 80.0),
          waypoint(3, 21, 47.3977, 8.5456, 0.0)};
}

// A mission with a finite but absurd altitude, and the start of its refusal.
struct AbsurdMission
{
  const char* name;
  std::vector<mavros_msgs::Waypoint> items;
  std::string refusal;
};

inline std::vector<AbsurdMission> absurd_missions()
{
  const std::string lead = "[ERROR] Waypoint Set: ";
  const auto above_home = [](double z_m, uint16_t command = 16) { return waypoint(3, command, 47.3981, 8.5461, z_m); };
  return {
      {"1e30 m above home", {above_home(50.0), above_home(1e30)}, lead + "item 1 z_alt 1e+30 is outside ["},
      {"-1e30 m above home", {above_home(-1e30)}, lead + "item 0 z_alt -1e+30 is outside ["},
      {"20 km above home", {above_home(50.0), above_home(20000.0)}, lead + "item 1 z_alt 20000 is outside ["},
      {"a take-off to 1e20 m", {above_home(1e20, 22), above_home(50.0)}, lead + "item 0 z_alt 1e+20 is outside ["},
      {"1e12 m above sea level", {waypoint(0, 16, 47.3981, 8.5461, 1e12)}, lead + "item 0 z_alt 1e+12 is outside ["},
  };
}

}  // namespace mission_test
