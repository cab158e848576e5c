// The one builder of a "mavros/cmd/command" (COMMAND_LONG) request. Header
// only; a package that includes it depends on mavros_msgs.
#pragma once

#include <cstdint>

#include <mavros_msgs/CommandLong.h>

namespace zarl_common
{

// The seven parameters of a command, in MAVLink's order; unset ones are 0.
struct CommandParams
{
  float param1 = 0.0f;
  float param2 = 0.0f;
  float param3 = 0.0f;
  float param4 = 0.0f;
  float param5 = 0.0f;
  float param6 = 0.0f;
  float param7 = 0.0f;
};

// A request for the autopilot itself (not broadcast), first transmission
// (confirmation 0), with the command number and its parameters.
inline mavros_msgs::CommandLong command_long(uint16_t command, const CommandParams& params = CommandParams())
{
  mavros_msgs::CommandLong srv;
  srv.request.broadcast = false;
  srv.request.command = command;
  srv.request.confirmation = 0;
  srv.request.param1 = params.param1;
  srv.request.param2 = params.param2;
  srv.request.param3 = params.param3;
  srv.request.param4 = params.param4;
  srv.request.param5 = params.param5;
  srv.request.param6 = params.param6;
  srv.request.param7 = params.param7;
  return srv;
}

}  // namespace zarl_common
