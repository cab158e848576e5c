// Service calls of helmsman's mission handlers: through the node's kept-open
// client where it has one, otherwise through a client made for the call.
#pragma once

#include <string>

#include <ros/ros.h>

#include "core_api_nodes/persistent_service_client.h"

namespace mission
{

// A failed call leaves the response at its defaults (false, zero, empty).
template <class Srv>
bool call_once(ros::NodeHandle& nh, const std::string& name, Srv& srv)
{
  ros::ServiceClient client = nh.serviceClient<Srv>(name);
  if (client.call(srv))
    return true;
  srv.response = typename Srv::Response();
  return false;
}

template <class Srv>
bool call_once(core_api_nodes::PersistentServiceClient<Srv>& client, Srv& srv)
{
  if (client.call(srv))
    return true;
  srv.response = typename Srv::Response();
  return false;
}

}  // namespace mission
