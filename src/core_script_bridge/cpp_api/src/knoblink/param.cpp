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
  if (answered_success("param/param_create", service))
  {
    ROS_DEBUG_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
    return false;
  }
  ROS_ERROR_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
  return true;
}

bool Param::param_set(std::string name, std::string value)
{
  core_api::ParamSet service;
  service.request.param_info.param_id = name;
  service.request.param_info.param_value = value;
  if (answered_success("param/param_set", service))
  {
    ROS_DEBUG_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
    return false;
  }
  ROS_ERROR_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
  return true;
}

bool Param::param_get(std::string name, std::string& value)
{
  core_api::ParamGet service;
  service.request.param_id = name;
  if (answered_success("param/param_get", service))
  {
    value = service.response.param_info.param_value;
    ROS_DEBUG_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
    return false;
  }
  ROS_ERROR_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
  return true;
}

bool Param::param_get_all(std::vector<core_api::ParamInfo>& params, bool refresh)
{
  core_api::ParamGetAll service;
  service.request.refresh = refresh;
  service.request.autopilot_only = false;
  if (answered_success("param/param_get_all", service))
  {
    params = std::move(service.response.param_list);
    ROS_DEBUG_STREAM_NAMED(kParamLogger, "SU: ParameterList Get Successful\t" << service.response.message);
    return false;
  }
  ROS_ERROR_STREAM_NAMED(kParamLogger, "SU: " << service.response.message);
  return true;
}

bool Param::param_save()
{
  core_api::ParamSave service;
  if (answered_success("param/param_save", service))
  {
    ROS_DEBUG_NAMED(kParamLogger, "SU: Parameter Save Successful\t");
    return false;
  }
  ROS_ERROR_NAMED(kParamLogger, "SU: Cannot Save Parameters ..try again");
  return true;
}

bool Param::param_load()
{
  core_api::ParamLoad service;
  if (answered_success("param/param_load", service))
  {
    ROS_DEBUG_NAMED(kParamLogger, "SU: Parameter Load Successful\t");
    return false;
  }
  ROS_ERROR_NAMED(kParamLogger, "SU: Cannot Load Parameters ..try again");
  return true;
}

bool Param::param_delete(std::string name)
{
  core_api::ParamDelete service;
  service.request.param_id = name;
  if (answered_success("param/param_delete", service))
  {
    ROS_DEBUG_STREAM_NAMED(kParamLogger, "SU: Parameter\t" << name << " Delete Successful\t");
    return false;
  }
  ROS_ERROR_STREAM_NAMED(kParamLogger, "SU: Cannot Delete Parameter\t" << name << "..try again");
  return true;
}

bool Param::param_reset()
{
  core_api::ParamReset service;
  if (answered_success("param/param_reset", service))
  {
    ROS_DEBUG_NAMED(kParamLogger, "SU: Parameter Reset Successful\t");
    return false;
  }
  ROS_ERROR_NAMED(kParamLogger, "SU: Cannot Reset Parameters ..try again");
  return true;
}
