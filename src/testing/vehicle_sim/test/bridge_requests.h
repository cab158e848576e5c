// What the simulated vehicle's own tests ask of it as the nodes do, through
// the bridge's services: a COMMAND_LONG and a mode switch.
#pragma once

#include <cstdint>
#include <string>

#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/SetMode.h>
#include <zarl_common/command_long.h>

#include "vehicle_sim/test_support.h"

namespace vehicle_sim_test
{

inline mavros_msgs::CommandLong command(uint16_t number, float param1 = 0.0f, float param4 = 0.0f, float param7 = 0.0f)
{
  zarl_common::CommandParams params;
  params.param1 = param1;
  params.param4 = param4;
  params.param7 = param7;
  return zarl_common::command_long(number, params);
}

// True when the bridge took the mode (the autopilot switches a little later).
inline bool set_mode(const std::string& mode)
{
  mavros_msgs::SetMode srv;
  srv.request.custom_mode = mode;
  return vehicle_sim::call_service("mavros/set_mode", srv) && srv.response.success;
}

}  // namespace vehicle_sim_test
