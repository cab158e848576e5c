// What the two client libraries share: starting ROS for an onboard app that
// has not, and calling one of the system's services with a client made for
// that one call (their threads: library_threads.h).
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
// namespace. A namespace that ROS would refuse is reported at ERROR and
// replaced by the root namespace. ROS then stays up until the process exits
// (library_threads.h), whatever library objects come and go. When ROS is already
// initialised nothing happens and the result is empty.
std::string start_ros_if_needed(const std::string* given);

// How one service call ended.
enum class CallOutcome
{
  Unreachable,  // not advertised, gone, or no readable answer
  CallFailed,   // the server is there but failed the call (no answer fields)
  Answered,     // the server answered (look at its `success`)
};

// Calls `name` (resolved on `nh`) once, through a client made for this call;
// `resolved` receives the full service name. Logs nothing.
template <class Service>
CallOutcome call_once(ros::NodeHandle& nh, const std::string& name, Service& service, std::string& resolved)
{
  ros::ServiceClient client = nh.serviceClient<Service>(name);
  resolved = client.getService();
  if (client.call(service))
    return CallOutcome::Answered;
  // roscpp reports both cases as a failed call; a server that is still
  // there has answered with a failure of the call itself.
  return client.exists() ? CallOutcome::CallFailed : CallOutcome::Unreachable;
}

// Why a call did not succeed, for a log line: "Service /ns/name could not be
// reached", "... failed the call" or "... refused: <server's text>".
std::string failure_reason(CallOutcome outcome, const std::string& resolved, const std::string& server_text);

}  // namespace detail
}  // namespace cpp_api

#endif  // CPP_API_ONBOARD_ROS_H
