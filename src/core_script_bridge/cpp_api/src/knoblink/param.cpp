// libknoblink: construction and the parameter methods, each one blocking call
// of one of knobkeeper's "param/" services.
#include "cpp_api/param.h"

#include <core_api/ParamCreate.h>
#include <core_api/ParamDelete.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamGetAll.h>
#include <core_api/ParamLoad.h>
#include <core_api/ParamReset.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>

#include "../common/onboard_ros.h"

namespace
{

const char* const kParamLogger = "param";  // "ros.cpp_api.param"

// A method's result as the library answers it: false on success, with
// `success_text` at DEBUG; true on failure, with `failure_text` at ERROR.
bool failed(bool succeeded, const std::string& success_text, const std::string& failure_text)
{
  if (succeeded)
  {
    ROS_DEBUG_STREAM_NAMED(kParamLogger, success_text);
    return false;
  }
  ROS_ERROR_STREAM_NAMED(kParamLogger, failure_text);
  return true;
}

}  // namespace

// ============================================================================
// Wiring

Param::Param()
{
  start(nullptr);
}

Param::Param(std::string name_space)
{
  start(&name_space);
}

void Param::start(const std::string* name_space)
{
  global_namespace = cpp_api::detail::start_ros_if_needed(name_space);
  node_handle = boost::make_shared<ros::NodeHandle>();
  spinner.reset(new ros::AsyncSpinner(2));
  spinner->start();
}

Param::~Param()
{
  spinner->stop();
}

// ============================================================================
// Methods

// One call of `service_name`; true when knobkeeper answered success (an
// unreachable service is logged, with its name, by call_once).
template <class Service>
bool Param::answered_success(const std::string& service_name, Service& service)
{
  return cpp_api::detail::call_once(*node_handle, service_name, service) == cpp_api::detail::CallOutcome::Answered &&
         service.response.success;
}

bool Param::param_create(std::string name, std::string value)
{
  core_api::ParamCreate service;
  service.request.param_info.param_id = name;
  service.request.param_info.param_value = value;
  const bool succeeded = answered_success("param/param_create", service);
  return failed(succeeded, "SU: " + service.response.message, "SU: " + service.response.message);
}

bool Param::param_set(std::string name, std::string value)
{
  core_api::ParamSet service;
  service.request.param_info.param_id = name;
  service.request.param_info.param_value = value;
  const bool succeeded = answered_success("param/param_set", service);
  return failed(succeeded, "SU: " + service.response.message, "SU: " + service.response.message);
}

bool Param::param_get(std::string name, std::string& value)
{
  core_api::ParamGet service;
  service.request.param_id = name;
  const bool succeeded = answered_success("param/param_get", service);
  if (succeeded)
    value = service.response.param_info.param_value;
  return failed(succeeded, "SU: " + service.response.message, "SU: " + service.response.message);
}

bool Param::param_get_all(std::vector<core_api::ParamInfo>& params, bool refresh)
{
  core_api::ParamGetAll service;
  service.request.refresh = refresh;
  service.request.autopilot_only = false;
  const bool succeeded = answered_success("param/param_get_all", service);
  if (succeeded)
    params = std::move(service.response.param_list);
  return failed(succeeded, "SU: ParameterList Get Successful\t" + service.response.message,
                "SU: " + service.response.message);
}

bool Param::param_save()
{
  core_api::ParamSave service;
  return failed(answered_success("param/param_save", service), "SU: Parameter Save Successful\t",
                "SU: Cannot Save Parameters ..try again");
}

bool Param::param_load()
{
  core_api::ParamLoad service;
  return failed(answered_success("param/param_load", service), "SU: Parameter Load Successful\t",
                "SU: Cannot Load Parameters ..try again");
}

bool Param::param_delete(std::string name)
{
  core_api::ParamDelete service;
  service.request.param_id = name;
  return failed(answered_success("param/param_delete", service), "SU: Parameter\t" + name + " Delete Successful\t",
                "SU: Cannot Delete Parameter\t" + name + "..try again");
}

bool Param::param_reset()
{
  core_api::ParamReset service;
  return failed(answered_success("param/param_reset", service), "SU: Parameter Reset Successful\t",
                "SU: Cannot Reset Parameters ..try again");
}
