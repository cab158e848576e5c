// helmsman's onboard app launch ("navigation/exec_script"): an installed app
// found by its plain file name in one of the two install folders, started
// directly with its arguments as an argument vector (no shell), detached.
#include "node/navigation_api.h"

#include <unistd.h>

#include "io/nav_answer.h"
#include "io/mission_launcher.h"
#include "rules/mission_rules.h"

using navigation_api::answer;
using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace
{

std::string joined(const std::vector<std::string>& words)
{
  std::string text;
  for (const auto& word : words)
  {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

}  // namespace

bool NavigationAPI::exec_script_impl(core_api::ExecScript::Request& req, core_api::ExecScript::Response& res,
                                     const CallContext& /*ctx*/)
{
  nav_log(Level::INFO,
          "Onboard Script Execution command received for app:" + req.app_name + " with arguments:" + req.arguments);
  res.success = false;
  const safety_response_s check = safety_check(EXEC_SCRIPT);
  if (!check.success)
  {
    res.message = check.message;
    return true;
  }

  if (req.app_name.empty())
  {
    answer(res, false, Level::FATAL, "Argument: app_name cannot be empty");
    return true;
  }
  // The name is looked up inside the install folders only.
  if (!mission::plain_app_name(req.app_name))
  {
    answer(res, false, Level::FATAL,
           "ExecScript service error: app_name " + req.app_name + " is not a plain file name");
    return true;
  }

  const mission::AppLookup app = mission::find_app(
      req.app_name, {mission::SYSTEM_APPS_FOLDER, mission::USER_APPS_FOLDER},
      [](const std::string& path) { return access(path.c_str(), F_OK) == 0; },
      [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
  if (app.result == mission::AppLookup::NotFound)
  {
    answer(res, false, Level::FATAL, "ExecScript service error: File " + app.path + " not found");
    return true;
  }
  if (app.result == mission::AppLookup::NotExecutable)
  {
    answer(res, false, Level::FATAL,
           "ExecScript service error: File " + app.path + " does not have execute permission");
    return true;
  }

  const std::vector<std::string> argv = mission::app_argv(app.path, req.arguments);
  nav_log(Level::INFO, "Executing install script \t" + joined(argv) + "\t with arguments\t" + req.arguments);
  const mission::LaunchResult launch = mission::launch_detached(argv);
  if (!launch.started)
  {
    const std::string text = "Failed to execute script or script returned with error status " + req.app_name;
    res.message = nav_answer(Level::FATAL, text,
                             "Nav: Failed to execute script or script returned with error status\t" + req.app_name);
    return true;
  }
  res.success = true;  // the app runs on its own; the message stays empty
  return true;
}
