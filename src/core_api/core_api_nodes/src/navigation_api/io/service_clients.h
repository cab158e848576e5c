// helmsman's clients of the bridge's command, mode and mission services and of
// knobkeeper's parameter services. They keep their connections open between
// calls (see persistent_service_client.h); callers see the same answers as
// with a client made for each call.
#pragma once

#include <core_api/ParamGet.h>
#include <core_api/ParamSet.h>
#include <mavros_msgs/CommandInt.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/SetMode.h>
#include <mavros_msgs/WaypointClear.h>
#include <mavros_msgs/WaypointPull.h>
#include <mavros_msgs/WaypointPush.h>
#include <mavros_msgs/WaypointSetCurrent.h>
#include <ros/ros.h>

#include "core_api_nodes/persistent_service_client.h"

namespace navigation_api
{

using CommandClient = core_api_nodes::PersistentServiceClient<mavros_msgs::CommandLong>;
using CommandIntClient = core_api_nodes::PersistentServiceClient<mavros_msgs::CommandInt>;
using SetModeClient = core_api_nodes::PersistentServiceClient<mavros_msgs::SetMode>;
using ParamGetClient = core_api_nodes::PersistentServiceClient<core_api::ParamGet>;
using ParamSetClient = core_api_nodes::PersistentServiceClient<core_api::ParamSet>;

struct ServiceClients
{
  explicit ServiceClients(const ros::NodeHandle& nh)
      : command(nh, "mavros/cmd/command"),
        command_int(nh, "mavros/cmd/command_int"),
        set_mode(nh, "mavros/set_mode"),
        mission_push(nh, "mavros/mission/push"),
        mission_pull(nh, "mavros/mission/pull"),
        mission_clear(nh, "mavros/mission/clear"),
        mission_set_current(nh, "mavros/mission/set_current"),
        param_get(nh, "param/param_get"),
        param_set(nh, "param/param_set")
  {}

  // The bridge.
  CommandClient command;
  CommandIntClient command_int;
  SetModeClient set_mode;
  core_api_nodes::PersistentServiceClient<mavros_msgs::WaypointPush> mission_push;
  core_api_nodes::PersistentServiceClient<mavros_msgs::WaypointPull> mission_pull;
  core_api_nodes::PersistentServiceClient<mavros_msgs::WaypointClear> mission_clear;
  core_api_nodes::PersistentServiceClient<mavros_msgs::WaypointSetCurrent> mission_set_current;
  // knobkeeper.
  ParamGetClient param_get;
  ParamSetClient param_set;
};

}  // namespace navigation_api
