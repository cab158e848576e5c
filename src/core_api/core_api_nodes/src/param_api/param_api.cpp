/*
 * A ROS node that serves parameter set, get, get-all, create, delete, save, load and reset. System
 * parameters are text entries under params_root_/zarl. Autopilot parameters are looked up in the
 * cache under params_root_/autopilot and changed or read through the mavros bridge. Most service
 * handlers run their work inside guarded, and save, load, reset and the boot-complete save hold
 * file_mutex_ so that their file work never overlaps. A load turns the autopilot's automatic
 * saving off behind a mark on disk, pushes the values and turns saving on again; the boot-complete
 * callback repairs a load that did not finish. Successful sets and creates publish the parameter's
 * name on parameter_updated.
 */
#include "core_api_nodes/param_api/param_api.h"

#include <ros/package.h>
#include <std_msgs/String.h>
#include <xmlrpcpp/XmlRpcException.h>

#include <boardid/boardid.h>
#include <core_api/AutopilotReboot.h>
#include <zarl_common/answer.h>
#include <zarl_common/command_long.h>
#include <zarl_common/mavlink.h>
#include <zarl_common/numbers.h>

#include "core_api_nodes/param_api/param_logic.h"

namespace param_api
{

using namespace param_logic;

namespace
{

// Goes on log lines only: reply puts it on the log text, not on the answer sent back.
const char* const kPrefix = "[PARAM API] ";
// The system parameter created at every start; set and delete refuse it, create does not.
const char* const kGlobalNamespace = "global_namespace";
// Autopilot parameter set to 0 for the duration of a load, back to 1 afterwards, and read by
// reset.
const char* const kAutoSaveParam = "COM_AUTOS_PAR";
// The parameter server would drop such a text or hand back another one.
const char* const kNotCarriable = "..value holds control characters or is not valid UTF-8";

// Success lines at DEBUG, failures at ERROR.
void logLine(bool success, const std::string& text)
{
  zarl_common::log_line(success ? zarl_common::Level::DEBUG : zarl_common::Level::ERROR, kPrefix + text);
}

// What the node mends by itself, after something went wrong before.
void logMended(const std::string& text)
{
  zarl_common::log_line(zarl_common::Level::WARN, kPrefix + text);
}

void logKeptAside(const ParamFile::KeptAside& kept)
{
  logLine(false, kept.reason + "; kept aside as " + kept.path);
}

// One answer: the response text joins the fields with two blanks, its log
// line with a tab.
template <class Res>
void reply(Res& res, bool success, const std::vector<std::string>& fields)
{
  zarl_common::answer_and_log(res, success, joinFields(fields, "  "),
                              success ? zarl_common::Level::DEBUG : zarl_common::Level::ERROR,
                              kPrefix + joinFields(fields, "\t"));
}

// Runs a handler's work; whatever it throws is logged and answered with the
// handler's failure text, so no exception leaves a callback.
template <class Res, class Work>
bool guarded(Res& res, const std::string& failure, Work&& work)
{
  std::string what;
  try
  {
    // The handler's own result passes through, so a handler that returns false makes the ROS call
    // itself fail.
    return work();
  }
  catch (const XmlRpc::XmlRpcException& e)
  {
    what = e.getMessage();
  }
  catch (const std::exception& e)
  {
    what = e.what();
  }
  catch (...)
  {
    what = "unknown error";
  }
  logLine(false, "Unexpected failure: " + what);
  reply(res, false, {failure});
  // Returning true lets ROS deliver the failure answer instead of failing the call.
  return true;
}

// A read of the bridge, tried twice: on a busy graph a call can fail on its
// way (service lookup, connection) while the bridge itself is fine. A call
// that fails twice is a failure of the call, not an answer.
template <class Srv>
bool callBridgeRead(core_api_nodes::PersistentServiceClient<Srv>& client, Srv& srv)
{
  // Two attempts back to back, with no wait between them.
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    if (client.call(srv))
      return true;
  }
  return false;
}

}  // namespace

std::string defaultParamFolder()
{
  // getPath gives an empty text when the package is unknown, and the folder is then empty too.
  const std::string package = ros::package::getPath("core_api");
  return package.empty() ? std::string() : package + "/param_files";
}

bool loadSavedParameters(const std::string& param_folder)
{
  // No node handle of its own: the last handle to go shuts ROS down when a
  // handle started it, and rosconsole with it, which would silence every later
  // log line of the process.
  std::string ns;
  // If the parameter is unset, ns stays empty and is judged by isPlainNamespace like any other
  // value.
  ros::param::get("/global_namespace", ns);
  if (!isPlainNamespace(ns))
  {
    logLine(false, "Saved parameters not loaded, namespace is not a plain ROS name: " + ns);
    return false;
  }
  const ParamFile file(param_folder, ros::master::getURI());
  // Lines reported by the recovery are logged as warnings before the file's presence is checked.
  for (const auto& line : file.recoverInterruptedSave())
    logMended(line);
  if (!file.present())
  {
    logLine(true, "No saved parameters to load at " + file.yamlPath());  // first start
    return false;
  }
  // One check of the file: the load's own, whose outcome says what to do on failure.
  std::string error;
  ParamFile::Check found = ParamFile::Check::kUnchecked;
  // found reports the outcome of the file's check, and only a kUnsound outcome moves the file
  // aside below.
  if (!file.load(parametersRoot(ns), &error, &found))
  {
    if (found == ParamFile::Check::kUnsound)
    {
      // Kept where the next save cannot overwrite it.
      ParamFile::KeptAside kept;
      kept.reason = error;
      std::string aside_error;
      if (file.keepAside(&kept.path, &aside_error))
      {
        logKeptAside(kept);
      }
      else
      {
        logLine(false, "Saved parameters not loaded: " + kept.reason + "; " + aside_error);
      }
    }
    else
    {
      // Failures other than an unsound file leave the file where it is.
      logLine(false, "Saved parameters not loaded: " + error);
    }
    return false;
  }
  logLine(true, "Saved parameters loaded from " + file.yamlPath());
  return true;
}

}  // namespace param_api

using namespace param_api;
using namespace param_api::param_logic;

// ---- wiring ---------------------------------------------------------------

ParamAPI::ParamAPI(const std::string& param_folder, const ParamFileTools& tools)
    : spinner_(2), bridge_(nh_), file_(param_folder, ros::master::getURI(), tools)
{
  // The spinner runs first so that the node can serve calls from the start.
  spinner_.start();

  // Defaults to false; only a private is_dji parameter changes it.
  param_.is_dji = false;
  ros::NodeHandle private_nh("~");
  if (private_nh.hasParam("is_dji"))
    private_nh.getParam("is_dji", param_.is_dji);
  nh_.getParam("/global_namespace", param_.global_namespace);
  // Fixed for the node's lifetime; store_usable returns this value.
  namespace_plain_ = isPlainNamespace(param_.global_namespace);
  if (namespace_plain_)
  {
    // When the namespace is refused, params_root_ stays empty and every store operation stops at
    // store_usable.
    params_root_ = parametersRoot(param_.global_namespace);
  }
  else
  {
    logLine(false, "Namespace is not a plain ROS name, parameter stores refused: " + param_.global_namespace);
  }

  // Advertised before the services, so that no set or create can announce
  // through a publisher that is not there yet.
  updated_pub_ = nh_.advertise<std_msgs::String>("parameter_updated", 10, true);

  set_srv_ = nh_.advertiseService("param/param_set", &ParamAPI::paramSetCb, this);
  get_srv_ = nh_.advertiseService("param/param_get", &ParamAPI::paramGetCb, this);
  get_all_srv_ = nh_.advertiseService("param/param_get_all", &ParamAPI::paramGetAllCb, this);
  save_srv_ = nh_.advertiseService("param/param_save", &ParamAPI::paramSaveCb, this);
  create_srv_ = nh_.advertiseService("param/param_create", &ParamAPI::paramCreateCb, this);
  delete_srv_ = nh_.advertiseService("param/param_delete", &ParamAPI::paramDeleteCb, this);
  reset_srv_ = nh_.advertiseService("param/param_reset", &ParamAPI::paramResetCb, this);
  load_srv_ = nh_.advertiseService("param/param_load", &ParamAPI::paramLoadCb, this);
  // An absolute name, so it does not follow the node's namespace.
  global_namespace_srv_ = nh_.advertiseService("/get_global_namespace", &ParamAPI::paramGetGlobalNamespaceCb, this);

  boot_complete_sub_ = nh_.subscribe("mavros/param/boot_complete", 1, &ParamAPI::bootCompleteCb, this);
  state_sub_ = nh_.subscribe("mavros/state", 1, &ParamAPI::vehicleStateCb, this);

  // The spinner's two threads already run and the services are advertised, so calls can arrive
  // while this runs.
  param_init();
}

ParamAPI::~ParamAPI()
{
  // No callback may run while the members below are taken apart.
  spinner_.stop();
}

void ParamAPI::param_init()
{
  core_api::ParamCreate::Response res;
  guarded(res, "Cannot Create Parameter: global_namespace ..try again",
          [&] { return create_param(kGlobalNamespace, param_.global_namespace, res); });
  // The same result is logged again here at DEBUG or ERROR.
  logLine(res.success, res.message);
}

// ---- callbacks ------------------------------------------------------------

bool ParamAPI::paramSetCb(core_api::ParamSet::Request& req, core_api::ParamSet::Response& res)
{
  const std::string& name = req.param_info.param_id;
  return guarded(res, "Cannot Set Parameter: " + name + " ..try again",
                 [&] { return set_param(name, req.param_info.param_value, res); });
}

bool ParamAPI::paramGetCb(core_api::ParamGet::Request& req, core_api::ParamGet::Response& res)
{
  return guarded(res, "Cannot Get Parameter: " + req.param_id + " ..try again",
                 [&] { return get_param(req.param_id, res); });
}

bool ParamAPI::paramCreateCb(core_api::ParamCreate::Request& req, core_api::ParamCreate::Response& res)
{
  const std::string& name = req.param_info.param_id;
  return guarded(res, "Cannot Create Parameter: " + name + " ..try again",
                 [&] { return create_param(name, req.param_info.param_value, res); });
}

bool ParamAPI::paramDeleteCb(core_api::ParamDelete::Request& req, core_api::ParamDelete::Response& res)
{
  const std::string& name = req.param_id;
  return guarded(res, "Cannot Delete Parameter: " + name + " ..try again", [&] {
    // Starts as a failure, so a path that returns without a reply never claims success.
    res.success = false;
    // Checked before the name rules, so the restricted answer wins for this name.
    if (name == kGlobalNamespace)
    {
      reply(res, false, {"Parameter Delete Un-Successful, cannot delete restricted access param:", name});
      return true;
    }
    if (!isPlainParamName(name))
    {
      reply(res, false, {"Cannot Delete Parameter: " + name + " ..invalid name"});
      return true;
    }
    if (!store_usable())
    {
      reply(res, false, {"Cannot Delete Parameter: " + name + " ..try again"});
      return true;
    }
    const StoreLookup found = look_up(name);
    if (found.system_found)
    {
      if (found.system_value.getType() != XmlRpc::XmlRpcValue::TypeString)
      {
        // Entries that are not text are never deleted; the answer stays empty.
        logLine(false, "Cannot Delete Parameter: " + name + " ..not a text parameter");
        // success stays false, and reply is skipped, so no answer text is set.
        res.message.clear();
        return true;
      }
      // Only the system entry is removed; autopilot entries are never deleted.
      nh_.deleteParam(system_name(name));
      reply(res, true, {"Parameter Delete Successful", name});
      return true;
    }
    // On DJI the autopilot cache is ignored, so such a name falls through to not found.
    if (!param_.is_dji && found.autopilot_cached)
    {
      reply(res, false, {"Parameter Delete Un-Successful, cannot delete restricted access param:", name});
      return true;
    }
    reply(res, false, {"Cannot Delete Parameter: " + name + " ..parameter not found"});
    return true;
  });
}

bool ParamAPI::paramGetAllCb(core_api::ParamGetAll::Request& req, core_api::ParamGetAll::Response& res)
{
  // Get-all answers without a log line of its own.
  auto answer = [&res](bool success, const std::string& text) {
    res.success = success;
    res.message = text;
    return true;
  };
  return guarded(res, "Parameters not Available", [&] {
    res.param_list.clear();
    if (!store_usable())
      return answer(false, "Parameters not Available");

    // A failed pull is only logged, and the answer is built from whatever the cache holds.
    if (req.refresh && !param_.is_dji)
    {
      mavros_msgs::ParamPull pull;
      pull.request.force_pull = true;
      if (!bridge_.param_pull.call(pull) || !pull.response.success)
      {
        logLine(false,
                "Could not complete a fresh pull of parameters from autopilot, returning list of "
                "parameters stored in cache.");
      }
    }

    param_list trees;
    // read_tree returns an empty value when a tree is missing or is not a struct, and such a tree
    // adds no entries.
    trees.autopilot_tree = read_tree(params_root_ + "/autopilot");
    trees.system_tree = read_tree(params_root_ + "/zarl");

    std::vector<Entry> entries;
    // Autopilot entries come first, then system entries, each in the order its helper returns
    // them.
    if (!param_.is_dji)
    {
      std::vector<std::string> malformed;
      entries = autopilotEntries(trees.autopilot_tree, &malformed);
      for (const auto& name : malformed)
      {
        logLine(false, "Skipping autopilot parameter " + name + ": cache entry is not a list holding a number");
      }
    }
    if (!req.autopilot_only)
    {
      std::vector<std::string> malformed;
      const auto system = systemEntries(trees.system_tree, &malformed);
      entries.insert(entries.end(), system.begin(), system.end());
      for (const auto& name : malformed)
      {
        logLine(false, "Skipping system parameter " + name + ": not a text value");
      }
    }

    for (const auto& entry : entries)
    {
      core_api::ParamInfo info;
      info.param_id = entry.name;
      info.param_value = entry.value;
      res.param_list.push_back(info);
    }
    // An empty list is a failure, for example on DJI with autopilot_only set, where neither part
    // adds entries.
    if (entries.empty())
      return answer(false, "Parameters not Available");
    return answer(true, "Received " + std::to_string(entries.size()) + " parameters");
  });
}

bool ParamAPI::paramSaveCb(core_api::ParamSave::Request&, core_api::ParamSave::Response& res)
{
  return guarded(res, "Cannot Save Parameters ..try again", [&] {
    // This lock serializes save, load, reset and the boot-complete save.
    std::lock_guard<std::mutex> lock(file_mutex_);
    return save_params(res);
  });
}

bool ParamAPI::paramLoadCb(core_api::ParamLoad::Request&, core_api::ParamLoad::Response& res)
{
  return guarded(res, "Cannot Load Parameters ..try again", [&] {
    std::lock_guard<std::mutex> lock(file_mutex_);
    return load_params(res);
  });
}

bool ParamAPI::paramResetCb(core_api::ParamReset::Request&, core_api::ParamReset::Response& res)
{
  return guarded(res, "Cannot Load Parameters ..try again", [&] {
    std::lock_guard<std::mutex> lock(file_mutex_);
    return reset_params(res);
  });
}

bool ParamAPI::paramGetGlobalNamespaceCb(core_api::ParamGetGlobalNamespace::Request&,
                                         core_api::ParamGetGlobalNamespace::Response& res)
{
  // This handler does no store check and always succeeds, reporting the namespace read at
  // construction even if it was refused.
  res.param_info.param_id = kGlobalNamespace;
  res.param_info.param_value = param_.global_namespace;
  reply(res, true, {"ZarlOS namespace is", param_.global_namespace});
  return true;
}

void ParamAPI::vehicleStateCb(const mavros_msgs::State::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Keeps the newest state for counts_as_px4; state_mutex_ guards it against the other spinner
  // thread.
  last_state_ = msg;
}

void ParamAPI::bootCompleteCb(const std_msgs::Bool::ConstPtr& msg)
{
  // Only a true boot_complete leads to the wake, repair and save below.
  if (!msg->data)
    return;
  core_api::ParamSave::Response res;
  guarded(res, "Cannot Save Parameters ..try again", [&] {
    // The wake call runs outside the file lock: it waits on rigwright.
    if (counts_as_px4() && get_device_type() == FLIGHT_COMPUTER_BOARD)
    {
      core_api::AutopilotReboot reboot;
      reboot.request.reboot_mode = core_api::AutopilotReboot::Request::REBOOT_FROM_SLEEP;
      // The reboot call's outcome is not checked, and the save goes ahead either way.
      nh_.serviceClient<core_api::AutopilotReboot>("setup/autopilot_reboot").call(reboot);
    }
    std::lock_guard<std::mutex> lock(file_mutex_);
    // Runs under the file lock, before the save that follows.
    restore_auto_save_after_unfinished_load();
    return save_params(res);
  });
}

// ---- operations -----------------------------------------------------------

bool ParamAPI::set_param(const std::string& name, const std::string& value, core_api::ParamSet::Response& res)
{
  res.success = false;
  // Refused before the name rules, so even a plainly named global_namespace cannot be set.
  if (name == kGlobalNamespace)
  {
    reply(res, false, {"Cannot Set Parameter: global_namespace"});
    return true;
  }
  if (!isPlainParamName(name))
  {
    reply(res, false, {"Cannot Set Parameter: " + name + " ..invalid name"});
    return true;
  }
  if (!store_usable())
  {
    reply(res, false, {"Cannot Set Parameter: " + name + " ..try again"});
    return true;
  }

  const StoreLookup found = look_up(name);
  // A system entry wins over an autopilot entry with the same name.
  if (found.system_found)
  {
    // System entries that are not text are never overwritten.
    if (found.system_value.getType() != XmlRpc::XmlRpcValue::TypeString)
    {
      reply(res, false, {"Cannot Set Parameter: " + name + " ..try again"});
      return true;
    }
    if (!isCarriableText(value))
    {
      reply(res, false, {"Cannot Set Parameter: " + name + " " + kNotCarriable});
      return true;
    }
    nh_.setParam(system_name(name), value);
    reply(res, true, {"Parameter Set Successful", name, value});
    announce(name);
    return true;
  }

  if (!param_.is_dji && found.autopilot_cached)
  {
    const zarl_common::LeadingDecimal number = zarl_common::leading_decimal(value);
    // For a value such as "abc", the handler returns false, so the ROS call fails and no answer is
    // delivered.
    if (number.kind == zarl_common::LeadingDecimal::Kind::NoNumber ||
        number.kind == zarl_common::LeadingDecimal::Kind::OutOfRange)
    {
      // A value that is no number fails the call itself.
      logLine(false, "Cannot Set Parameter: " + name + " ..value is not a number: " + value);
      return false;
    }
    if (number.kind == zarl_common::LeadingDecimal::Kind::NotFinite)
    {
      reply(res, false, {"Cannot Set Parameter: " + name + " ..value is not a finite number"});
      return true;
    }
    // For example 1e39 is finite as a double but beyond the largest float of about 3.4e38.
    if (!zarl_common::float32_is_finite(number.value))
    {
      // The autopilot's parameters are 32-bit floats: it would get an infinity.
      reply(res, false, {"Cannot Set Parameter: " + name + " ..value does not fit the autopilot's 32-bit float"});
      return true;
    }
    mavros_msgs::ParamSet srv;
    srv.request.param_id = name;
    srv.request.value.integer = 0;
    // The value goes out as real, with the integer field zeroed.
    srv.request.value.real = number.value;
    if (bridge_.param_set.call(srv) && srv.response.success)
    {
      reply(res, true, {"Parameter Set Successful", name, value});
      announce(name);
    }
    else
    {
      reply(res, false, {"Cannot Set Parameter: " + name + " ..try again"});
    }
    return true;
  }

  // A new name cannot come into being through set; only create adds entries.
  reply(res, false, {"Cannot Set Parameter: " + name + " ..parameter not found"});
  return true;
}

bool ParamAPI::get_param(const std::string& name, core_api::ParamGet::Response& res)
{
  res.success = false;
  // An invalid name is answered as not found, while set and create answer invalid name.
  if (!isPlainParamName(name))
  {
    reply(res, false, {"Cannot Get Parameter: " + name + " ..parameter not found"});
    return true;
  }
  if (!store_usable())
  {
    reply(res, false, {"Cannot Get Parameter: " + name + " ..try again"});
    return true;
  }

  auto found = [&](const std::string& text) {
    reply(res, true, {"Parameter Get Successful", name, text});
    res.param_info.param_id = name;
    res.param_info.param_value = text;
    return true;
  };

  StoreLookup stored = look_up(name);
  if (stored.system_found)
  {
    if (stored.system_value.getType() != XmlRpc::XmlRpcValue::TypeString)
    {
      reply(res, false, {"Cannot Get Parameter: " + name + " ..try again"});
      return true;
    }
    // The cast reads the stored text out of the XmlRpc value.
    return found(static_cast<std::string&>(stored.system_value));
  }

  if (!param_.is_dji && stored.autopilot_cached)
  {
    mavros_msgs::ParamGet srv;
    srv.request.param_id = name;
    // The value is read from the autopilot through the bridge, with retries; the cache only tells
    // that the name exists.
    if (!callBridgeRead(bridge_.param_get, srv))
    {
      // The bridge was not reached: the parameter may well exist.
      reply(res, false, {"Cannot Get Parameter: " + name + " ..try again"});
      return true;
    }
    // When the bridge answers and reports no success, the call falls through to not found.
    if (srv.response.success)
      return found(formatAutopilotValue(srv.response.value.real));
  }
  reply(res, false, {"Cannot Get Parameter: " + name + " ..parameter not found"});
  return true;
}

bool ParamAPI::create_param(const std::string& name, const std::string& value, core_api::ParamCreate::Response& res)
{
  // There is no existence check: create overwrites a system entry, and a name from the autopilot
  // cache gets a system entry that later lookups find first.
  res.success = false;
  if (!isPlainParamName(name))
  {
    reply(res, false, {"Cannot Create Parameter: " + name + " ..invalid name"});
    return true;
  }
  if (!store_usable())
  {
    reply(res, false, {"Cannot Create Parameter: " + name + " ..try again"});
    return true;
  }
  if (!isCarriableText(value))
  {
    reply(res, false, {"Cannot Create Parameter: " + name + " " + kNotCarriable});
    return true;
  }
  nh_.setParam(system_name(name), value);
  reply(res, true, {"Parameter Creation Successful", name, value});
  announce(name);
  return true;
}

bool ParamAPI::save_params(core_api::ParamSave::Response& res)
{
  res.success = false;
  std::string error;
  if (!store_usable())
  {
    error = "namespace is not a plain ROS name: " + param_.global_namespace;
  }
  else
  {
    ParamFile::KeptAside kept;
    // A non-empty kept.path means the save moved an existing file aside.
    file_.save(params_root_, &error, &kept);
    if (!kept.path.empty())
      logKeptAside(kept);
  }
  // The error comes from either the namespace check or the file save.
  if (!error.empty())
  {
    logLine(false, error);
    reply(res, false, {"Cannot Save Parameters ..try again"});
    return true;
  }

  res.success = true;
  // Per MAVLink, param1 1 asks the autopilot to write its parameters to storage.
  if (!param_.is_dji && counts_as_px4())
  {
    if (send_storage_command(1.0f))
    {
      reply(res, true, {"Parameter Save Successful"});
    }
    else
    {
      // The file and checksum just written stay in place.
      reply(res, false, {"Cannot Save Parameters ..try again"});
    }
    return true;
  }
  reply(res, true, {"Parameter Save Successful"});
  return true;
}

bool ParamAPI::load_params(core_api::ParamLoad::Response& res)
{
  res.success = false;
  std::string error;
  // Loads the file into params_root_, or refuses when the namespace is not plain.
  if (!load_file(&error))
  {
    logLine(false, error);
    reply(res, false, {"Cannot Load Parameters ..try again"});
    return true;
  }
  param_list trees;
  trees.system_tree = read_tree(params_root_ + "/zarl");
  // Each system entry goes through set_param again, so every loaded name is also announced.
  set_all_from(trees.system_tree);

  if (param_.is_dji)
  {
    reply(res, true, {"Parameter Load Successful"});
    return true;
  }

  // The autopilot must not save on its own while the file's values arrive.
  // A mark on disk tells the next start to turn it back on should this load
  // never finish.
  std::string mark_error;
  // A failed mark is logged and the load goes on without it.
  if (!file_.markLoadUnfinished(&mark_error))
    logLine(false, mark_error);
  core_api::ParamSet::Response set_res;
  core_api::ParamSave::Response save_res;
  // Order: mark, saving off, file save, push, saving on, clear the mark, file save.
  set_param(kAutoSaveParam, "0", set_res);
  save_params(save_res);

  mavros_msgs::ParamPush push;
  // The push sends the parameter values held on the ROS side to the autopilot.
  if (bridge_.param_push.call(push) && push.response.success)
  {
    reply(res, true, {"Parameter Load Successful"});
  }
  else
  {
    reply(res, false, {"Cannot Load Parameters ..try again"});
  }

  set_param(kAutoSaveParam, "1", set_res);
  // The mark stays only when turning saving on failed for an autopilot that has COM_AUTOS_PAR; the
  // next boot complete then retries.
  if (set_res.success || !holds_auto_save_param())
    file_.clearLoadMark();
  save_params(save_res);
  // Answers true whatever the push did; the push's outcome is carried in the answer.
  return true;
}

bool ParamAPI::reset_params(core_api::ParamReset::Response& res)
{
  res.success = false;
  std::string error;
  if (!load_file(&error))
  {
    logLine(false, error);
    reply(res, false, {"Cannot Load Parameters ..try again"});
    return true;
  }
  param_list trees;
  trees.system_tree = read_tree(params_root_ + "/zarl");

  if (!param_.is_dji)
  {
    core_api::ParamGet::Response got;
    // get_param goes to the bridge; if that fails, or on DJI, the autopilot is left as is.
    get_param(kAutoSaveParam, got);
    if (got.success)
    {
      // For example "0" parses to 0, which is not 1, so the autopilot's unsaved changes are
      // dropped.
      const auto auto_save = zarl_common::leading_int32(got.param_info.param_value);
      if (!auto_save)
      {
        // A value that is no integer fails the call itself.
        logLine(false, "Cannot reset parameters: COM_AUTOS_PAR is not an integer: " + got.param_info.param_value);
        return false;
      }
      if (*auto_save != 1)
      {
        // The autopilot drops its unsaved changes and the cache is read again.
        send_storage_command(0.0f);
        mavros_msgs::ParamPull pull;
        pull.request.force_pull = true;
        bridge_.param_pull.call(pull);
      }
    }
  }

  // The tree was read before the autopilot work, and only now is each entry set and announced.
  set_all_from(trees.system_tree);
  reply(res, true, {"parameter reset successful"});
  return true;
}

void ParamAPI::restore_auto_save_after_unfinished_load()
{
  // Nothing to repair on DJI or when no mark is on disk.
  if (param_.is_dji || !file_.loadUnfinished())
    return;
  // A load stopped between turning the autopilot's automatic saving off and
  // on again: it is turned on here, before the save that follows.
  core_api::ParamSet::Response set_res;
  set_param(kAutoSaveParam, "1", set_res);
  // On success the repair is logged and the mark is cleared.
  if (set_res.success)
  {
    logMended("A parameter load did not finish; automatic parameter saving (COM_AUTOS_PAR) turned on again");
    file_.clearLoadMark();
  }
  else if (!holds_auto_save_param())
  {
    file_.clearLoadMark();  // this autopilot has no such parameter
  }
  else
  {
    logLine(false,
            "A parameter load did not finish; COM_AUTOS_PAR could not be turned on again, next try "
            "at the next boot complete");
  }
}

// ---- helpers --------------------------------------------------------------

StoreLookup ParamAPI::look_up(const std::string& name)
{
  return stores_.lookup(system_name(name), autopilot_name(name));
}

bool ParamAPI::holds_auto_save_param() const
{
  // Checks the cache on the ROS side, not the autopilot itself.
  return nh_.hasParam(autopilot_name(kAutoSaveParam));
}

std::string ParamAPI::system_name(const std::string& name) const
{
  // For example the name FOO gives params_root_ + "/zarl/FOO".
  return params_root_ + "/zarl/" + name;
}

std::string ParamAPI::autopilot_name(const std::string& name) const
{
  return params_root_ + "/autopilot/" + name;
}

bool ParamAPI::store_usable() const
{
  return namespace_plain_;
}

XmlRpc::XmlRpcValue ParamAPI::read_tree(const std::string& name) const
{
  XmlRpc::XmlRpcValue tree;
  // A missing tree leaves getParam false and returns an invalid value without a log line; a
  // present tree that is not a struct is logged and also comes back invalid.
  if (nh_.getParam(name, tree) && tree.getType() != XmlRpc::XmlRpcValue::TypeStruct)
  {
    logLine(false, "Skipping " + name + ": not a parameter tree");
    return XmlRpc::XmlRpcValue();
  }
  return tree;
}

bool ParamAPI::counts_as_px4()
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  // With no state received yet, countsAsPx4 gets false and 0.
  return param_logic::countsAsPx4(last_state_ != nullptr, last_state_ ? last_state_->mav_autopilot : 0);
}

bool ParamAPI::load_file(std::string* error)
{
  if (!store_usable())
  {
    *error = "namespace is not a plain ROS name: " + param_.global_namespace;
    return false;
  }
  return file_.load(params_root_, error);
}

void ParamAPI::set_all_from(const XmlRpc::XmlRpcValue& system_tree)
{
  // An empty or invalid tree sets nothing.
  if (system_tree.getType() != XmlRpc::XmlRpcValue::TypeStruct)
    return;
  for (const auto& item : system_tree)
  {  // in the order of the names
    // An entry that is not text is refused by the set itself, with its log line.
    const bool is_text = item.second.getType() == XmlRpc::XmlRpcValue::TypeString;
    core_api::ParamSet::Response ignored;
    // A non-text entry is passed as an empty text, but set_param refuses non-text system entries
    // before it looks at the value, so nothing is overwritten.
    set_param(item.first, is_text ? static_cast<const std::string&>(item.second) : std::string(), ignored);
  }
}

void ParamAPI::announce(const std::string& name)
{
  std_msgs::String msg;
  msg.data = name;
  updated_pub_.publish(msg);
}

bool ParamAPI::send_storage_command(float param1)
{
  zarl_common::CommandParams params;
  params.param1 = param1;
  mavros_msgs::CommandLong srv = zarl_common::command_long(zarl_common::MAV_CMD_PREFLIGHT_STORAGE, params);
  // Counts only if the call goes through and the autopilot reports success.
  return bridge_.command.call(srv) && srv.response.success;
}
