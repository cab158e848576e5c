// Service calls of helmsman's mission handlers: one client per call, as every
// caller of the bridge and of DJI's node does.
#pragma once

#include <string>

#include <ros/ros.h>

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

}  // namespace mission
