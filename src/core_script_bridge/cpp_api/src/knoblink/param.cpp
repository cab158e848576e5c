// libknoblink: construction and the parameter methods, each one blocking call
// of one of knobkeeper's "param/" services.
#include "cpp_api/param.h"

#include <utility>

#include <core_api/ParamCreate.h>
#include <core_api/ParamDelete.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamGetAll.h>
#include <core_api/ParamLoad.h>
#include <core_api/ParamReset.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>

#include "../common/library_threads.h"
#include "../common/onboard_ros.h"

namespace
{

// Every log line of this file goes through this one named logger, so its level can be set apart
// from the library's other output.
const char* const kParamLogger = "param";  // "ros.cpp_api.param"

// A method's result as the library answers it: false on success, with
// `success_text` at DEBUG; true on failure, with `failure_text` at ERROR.
bool failed(bool succeeded, const std::string& success_text, const std::string& failure_text)
{
  // The result is inverted: an answered success gives false, a failure gives true. A successful
  // param_set, for example, calls failed(true, ...), which logs at DEBUG and returns false.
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
  // This passes the address of the by-value argument, which lives only until this constructor
  // returns; start uses it only within its own call.
  start(&name_space);
}

void Param::start(const std::string* name_space)
{
  // ROS must be started before the NodeHandle below is made, because roscpp refuses to build a
  // NodeHandle before ros::init.
  global_namespace = cpp_api::detail::start_ros_if_needed(name_space);
  node_handle = boost::make_shared<ros::NodeHandle>();
  spinner.reset(new cpp_api::detail::QueueSpinner(2));
}

Param::~Param()
{
  cpp_api::detail::RosHandles handles;
  // The swap leaves the member empty and moves ownership of the handle into `handles`, which
  // end_handles then takes.
  handles.node_handle.swap(node_handle);
  cpp_api::detail::end_handles(std::move(handles));
  spinner->stop();  // from one of its own threads too (see QueueSpinner)
}

// ============================================================================
// Methods

// One call of `service_name`; true when knobkeeper answered success,
// otherwise `reason` says why: knobkeeper's own text when it refused, or
// what became of the call.
template <class Service>
bool Param::succeeded(const std::string& service_name, Service& service, std::string& reason)
{
  // call_once fills `resolved` with the resolved service name, which failure_reason uses to
  // describe an unanswered call.
  std::string resolved;
  const auto outcome = cpp_api::detail::call_once(*node_handle, service_name, service, resolved);
  if (outcome == cpp_api::detail::CallOutcome::Answered)
  {
    if (service.response.success)
      return true;
    // If knobkeeper answered failure but gave no message, control falls through, and
    // failure_reason still builds a reason for the Answered outcome.
    if (!service.response.message.empty())
    {
      reason = service.response.message;
      return false;
    }
  }
  // This is also reached for every outcome other than Answered, where the response fields were
  // never filled.
  reason = cpp_api::detail::failure_reason(outcome, resolved, "");
  return false;
}

bool Param::param_create(std::string name, std::string value)
{
  core_api::ParamCreate service;
  service.request.param_info.param_id = name;
  service.request.param_info.param_value = value;
  std::string reason;
  const bool ok = succeeded("param/param_create", service, reason);
  // When knobkeeper refuses with text "X", reason is "X", so "SU: X" is logged at ERROR and the
  // call returns true.
  return failed(ok, "SU: " + service.response.message, "SU: " + reason);
}

bool Param::param_set(std::string name, std::string value)
{
  core_api::ParamSet service;
  service.request.param_info.param_id = name;
  service.request.param_info.param_value = value;
  std::string reason;
  const bool ok = succeeded("param/param_set", service, reason);
  return failed(ok, "SU: " + service.response.message, "SU: " + reason);
}

bool Param::param_get(std::string name, std::string& value)
{
  core_api::ParamGet service;
  service.request.param_id = name;
  std::string reason;
  const bool ok = succeeded("param/param_get", service, reason);
  // On failure, `value` keeps whatever the caller had put in it.
  if (ok)
    value = service.response.param_info.param_value;
  return failed(ok, "SU: " + service.response.message, "SU: " + reason);
}

bool Param::param_get_all(std::vector<core_api::ParamInfo>& params, bool refresh)
{
  core_api::ParamGetAll service;
  service.request.refresh = refresh;
  // The request always sets autopilot_only to false; only `refresh` comes from the caller.
  service.request.autopilot_only = false;
  std::string reason;
  const bool ok = succeeded("param/param_get_all", service, reason);
  // The list is moved out of the response only on success; on failure, `params` is left unchanged.
  if (ok)
    params = std::move(service.response.param_list);
  return failed(ok, "SU: ParameterList Get Successful\t" + service.response.message, "SU: " + reason);
}

bool Param::param_save()
{
  core_api::ParamSave service;
  std::string reason;
  const bool ok = succeeded("param/param_save", service, reason);
  return failed(ok, "SU: Parameter Save Successful\t", "SU: Cannot Save Parameters ..try again\t" + reason);
}

bool Param::param_load()
{
  core_api::ParamLoad service;
  std::string reason;
  const bool ok = succeeded("param/param_load", service, reason);
  return failed(ok, "SU: Parameter Load Successful\t", "SU: Cannot Load Parameters ..try again\t" + reason);
}

bool Param::param_delete(std::string name)
{
  core_api::ParamDelete service;
  service.request.param_id = name;
  std::string reason;
  const bool ok = succeeded("param/param_delete", service, reason);
  // The parameter's name appears in both the success text and the failure text, so each log line
  // says which parameter was meant.
  return failed(ok, "SU: Parameter\t" + name + " Delete Successful\t",
                "SU: Cannot Delete Parameter\t" + name + "..try again\t" + reason);
}

bool Param::param_reset()
{
  core_api::ParamReset service;
  std::string reason;
  const bool ok = succeeded("param/param_reset", service, reason);
  return failed(ok, "SU: Parameter Reset Successful\t", "SU: Cannot Reset Parameters ..try again\t" + reason);
}
