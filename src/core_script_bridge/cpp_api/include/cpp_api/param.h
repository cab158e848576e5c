// libknoblink: the parameter client library of onboard apps.
//
// One `Param` object reads and manages the system's parameters through
// knobkeeper's "param/" services; every method is one blocking call and
// returns false on success and true on failure, logging the outcome once on
// the logger "ros.cpp_api.param" (a failure says whether the service could
// not be reached, failed the call, or refused, with knobkeeper's text).
//
// Starting ROS and threads work as for `Navigation` (cpp_api/navigation.h):
// the first library object built while ROS is not initialised starts it as
// the anonymous node "onboard_script" in the system namespace, and each
// object adds two threads serving the global callback queue. A `Param` may
// be destroyed anywhere, also from inside an app function of a `Navigation`;
// destroying it does not shut ROS down. An app may end with `Param` objects
// alive, as with `Navigation` objects.
#ifndef CPP_API_PARAM_H
#define CPP_API_PARAM_H

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <ros/ros.h>

#include <core_api/ParamInfo.h>

namespace cpp_api
{
namespace detail
{
class QueueSpinner;
}
}  // namespace cpp_api

class Param
{
 public:
  // Namespace from "global_namespace.yaml" (when this object starts ROS).
  Param();
  // Namespace from the argument (when this object starts ROS).
  explicit Param(std::string name_space);
  ~Param();
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;

  // --- false on success, true on failure ---
  bool param_create(std::string name, std::string value);
  bool param_set(std::string name, std::string value);
  // `value` is set on success and left as it was on failure.
  bool param_get(std::string name, std::string& value);
  // `params` is replaced on success and left as it was on failure; `refresh`
  // first re-reads the autopilot's parameters.
  bool param_get_all(std::vector<core_api::ParamInfo>& params, bool refresh);
  bool param_save();
  bool param_load();
  bool param_delete(std::string name);
  bool param_reset();

 private:
  void start(const std::string* name_space);
  // One call of `service_name`; true on success, else `reason` says why.
  template <class Service>
  bool succeeded(const std::string& service_name, Service& service, std::string& reason);

  boost::shared_ptr<ros::NodeHandle> node_handle;
  std::unique_ptr<cpp_api::detail::QueueSpinner> spinner;
  std::string global_namespace;  // namespace applied when this object started ROS; empty otherwise
};

#endif  // CPP_API_PARAM_H
