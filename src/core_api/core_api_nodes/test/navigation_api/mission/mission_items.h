// Mission items as the mission tests write them.
#pragma once

#include <cstdint>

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

}  // namespace mission_test
