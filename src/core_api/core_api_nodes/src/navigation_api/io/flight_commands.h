// Calls that helmsman's flight handlers make to the autopilot bridge, DJI's
// node and knobkeeper: the bridge and knobkeeper through the node's kept-open
// clients, DJI's node through a client made for the one call. A call that
// fails counts as a refusal.
#pragma once

#include <cstdint>
#include <string>

#include <ros/ros.h>
#include <zarl_common/command_long.h>
#include <zarl_common/mavlink.h>

#include "io/service_clients.h"

namespace flight_commands
{

// MAVLink command numbers used by the flight handlers.
using zarl_common::MAV_CMD_COMPONENT_ARM_DISARM;
using zarl_common::MAV_CMD_CONDITION_YAW;
using zarl_common::MAV_CMD_DO_REPOSITION;
using zarl_common::MAV_CMD_NAV_LAND;
using zarl_common::MAV_CMD_NAV_TAKEOFF;

// Tasks of "dji_sdk/drone_task_control".
constexpr uint8_t DJI_TASK_GO_HOME = 1;
constexpr uint8_t DJI_TASK_TAKEOFF = 4;
constexpr uint8_t DJI_TASK_LAND = 6;

using CommandLongParams = zarl_common::CommandParams;

// "mavros/cmd/command": true when the autopilot accepted the command.
bool command_long(navigation_api::CommandClient& client, uint16_t command, const CommandLongParams& params);

// "mavros/cmd/command_int" with MAV_CMD_DO_REPOSITION to a global point
// (frame 0, altitude above mean sea level, default speed, mode switch).
bool reposition(navigation_api::CommandIntClient& client, int32_t lat_e7, int32_t lon_e7, float altitude_amsl_m);

// "dji_sdk/drone_task_control": true when DJI's node reports success.
bool dji_task(ros::NodeHandle& nh, uint8_t task);

// "mavros/set_mode" with the autopilot's own mode name.
bool set_mode(navigation_api::SetModeClient& client, const std::string& custom_mode);

// knobkeeper's "param/param_set"; the answer is not used by the callers.
void param_set(navigation_api::ParamSetClient& client, const std::string& id, const std::string& value);

}  // namespace flight_commands
