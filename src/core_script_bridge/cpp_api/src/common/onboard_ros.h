// What the two client libraries share: starting ROS for an onboard app that
// has not, and calling one of the system's services with a client made for
// that one call.
#ifndef CPP_API_ONBOARD_ROS_H
#define CPP_API_ONBOARD_ROS_H

#include <string>

#include <ros/ros.h>

namespace cpp_api
{
namespace detail
{

// When ROS is not initialised yet: starts it as the anonymous node
// "onboard_script" in the namespace `given` (or, when `given` is null, the
// one of core_api's "param_files/global_namespace.yaml") and returns that
// namespace. A namespace that cannot be used is reported at ERROR and
// replaced by the root namespace. When ROS is already initialised nothing
// happens and the result is empty.
std::string start_ros_if_needed(const std::string* given);

// How one service call ended.
enum class CallOutcome
{
  Unreachable,  // not advertised, not reachable, or no readable answer
  Answered,     // the server answered (look at its `success`)
};

// Calls `name` (resolved on `nh`) once, through a client made for this call;
// logs an ERROR naming the service when it cannot be reached.
template <class Service>
CallOutcome call_once(ros::NodeHandle& nh, const std::string& name, Service& service)
{
  ros::ServiceClient client = nh.serviceClient<Service>(name);
  if (client.call(service))
    return CallOutcome::Answered;
  ROS_ERROR_STREAM("Service " << client.getService() << " could not be reached");
  return CallOutcome::Unreachable;
}

}  // namespace detail
}  // namespace cpp_api

#endif  // CPP_API_ONBOARD_ROS_H
