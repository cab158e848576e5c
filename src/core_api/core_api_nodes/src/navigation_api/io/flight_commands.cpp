/*
 * Each function fills one service request, makes the call and returns true only when the call went
 * through and the service's own success or result flag is set. param_set is the exception: it
 * returns nothing. reposition is the only call that fixes most of its fields itself, so its caller
 * only picks the point and altitude.
 */
#include "io/flight_commands.h"

#include <core_api/ParamSet.h>
#include <dji_sdk/DroneTaskControl.h>
#include <mavros_msgs/CommandInt.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/SetMode.h>

namespace flight_commands
{

bool command_long(navigation_api::CommandClient& client, uint16_t command, const CommandLongParams& params)
{
  mavros_msgs::CommandLong srv = zarl_common::command_long(command, params);
  // If the call itself fails, the response is never read and the answer is false, just as when the
  // autopilot answers with success false.
  return client.call(srv) && srv.response.success;
}

bool reposition(navigation_api::CommandIntClient& client, int32_t lat_e7, int32_t lon_e7, float altitude_amsl_m)
{
  mavros_msgs::CommandInt srv;
  srv.request.broadcast = false;
  srv.request.frame = 0;  // global, altitude above mean sea level
  srv.request.command = MAV_CMD_DO_REPOSITION;
  srv.request.current = 0;
  srv.request.autocontinue = 0;
  srv.request.param1 = -1.0f;  // default ground speed
  srv.request.param2 = 1.0f;   // switch the autopilot into its guided mode
  srv.request.param3 = 0.0f;
  srv.request.param4 = 0.0f;
  srv.request.x = lat_e7;
  srv.request.y = lon_e7;
  srv.request.z = altitude_amsl_m;
  return client.call(srv) && srv.response.success;
}

bool dji_task(ros::NodeHandle& nh, uint8_t task)
{
  dji_sdk::DroneTaskControl srv;
  srv.request.task = task;
  // The client is made for this one call and dropped on return, so every DJI task looks up the
  // service again through nh.
  ros::ServiceClient client = nh.serviceClient<dji_sdk::DroneTaskControl>("dji_sdk/drone_task_control");
  return client.call(srv) && srv.response.result;
}

bool set_mode(navigation_api::SetModeClient& client, const std::string& custom_mode)
{
  mavros_msgs::SetMode srv;
  // base_mode is left at 0, so only the custom_mode string names the mode to switch to.
  srv.request.base_mode = 0;
  srv.request.custom_mode = custom_mode;
  return client.call(srv) && srv.response.success;
}

void param_set(navigation_api::ParamSetClient& client, const std::string& id, const std::string& value)
{
  core_api::ParamSet srv;
  srv.request.param_info.param_id = id;
  srv.request.param_info.param_value = value;
  // Both a failed call and a refusing answer are dropped here, so the caller never learns whether
  // the parameter was set.
  client.call(srv);
}

}  // namespace flight_commands
