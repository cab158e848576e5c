// The refusals a flight command may give before it acts: bad numbers, the
// safety check and a missing telemetry copy, which only read; then, once the
// command has begun, the switch into the API mode and an override by a later
// command. Each one fills the caller's response (and logs) the usual way and
// returns false, so that the handler only has to return.
#pragma once

#include <string>

#include "rules/flight_rules.h"
#include "io/nav_answer.h"
#include "node/navigation_api.h"

namespace flight_checks
{

// False, answered "[ERROR] " + the check's text, when a number was refused.
template <class Response>
bool numbers_pass(const flight_rules::NumberCheck& numbers, Response& res)
{
  if (numbers.ok())
  {
    return true;
  }
  navigation_api::answer(res, false, navigation_api::Level::ERROR, numbers.error());
  return false;
}

// False, answered with the safety check's own text, when the check refuses.
template <class Response>
bool safety_passes(NavigationAPI& api, NavigationAPI::API_CALLER caller, Response& res)
{
  const NavigationAPI::safety_response_s check = api.safety_check(caller);
  if (check.success)
  {
    return true;
  }
  res.message = check.message;
  return false;
}

// False, answered like the safety check, when the switch into the API mode
// that `caller` needs fails, or the command of `turn` is overridden.
template <class Response>
bool switch_passes(NavigationAPI& api, NavigationAPI::API_CALLER caller, NavigationAPI::Turn turn, Response& res)
{
  const NavigationAPI::safety_response_s check = api.safety_switch(caller, turn);
  if (check.success)
  {
    return true;
  }
  res.message = check.message;
  return false;
}

// False, answered "[WARN] <command> override called. ...", when a later
// command has begun than the one of `turn`.
template <class Response>
bool still_newest(const NavigationAPI& api, NavigationAPI::Turn turn, const std::string& command, Response& res)
{
  if (!api.overridden(turn))
  {
    return true;
  }
  navigation_api::answer(res, false, navigation_api::Level::WARN, flight_rules::override_text(command));
  return false;
}

// As the command of `turn`: the goals in progress cancelled (with a DJI
// mission when `stop_dji_mission`). False, answered with the override, when
// a later command has begun.
template <class Response>
bool cancels_goals(NavigationAPI& api, bool stop_dji_mission, NavigationAPI::Turn turn, const std::string& command,
                   Response& res)
{
  if (api.cancel_all_goals(stop_dji_mission, turn))
  {
    return true;
  }
  still_newest(api, turn, command, res);
  return false;
}

// As the command of `turn`: the switch into the API mode that `caller` needs,
// then the goals in progress cancelled. False, answered, when either fails.
template <class Response>
bool takes_over(NavigationAPI& api, NavigationAPI::API_CALLER caller, NavigationAPI::Turn turn,
                const std::string& command, Response& res)
{
  return switch_passes(api, caller, turn, res) && cancels_goals(api, true, turn, command, res);
}

// The opening of the commands that work from telemetry, in this order: the
// request's numbers, the safety check, then one copy of the telemetry (with
// the global fix when asked), refused "[FATAL] <service>: Unknown Error
// Occured. Please try again." when it is not there.
template <class Response>
bool opening_checks_pass(NavigationAPI& api, Response& res, const flight_rules::NumberCheck& numbers,
                         NavigationAPI::API_CALLER caller, NavigationAPI::TelemetrySnapshot& snapshot,
                         bool with_global_fix, const std::string& service)
{
  if (!numbers_pass(numbers, res) || !safety_passes(api, caller, res))
  {
    return false;
  }
  if (!api.take_snapshot(snapshot, with_global_fix))
  {
    navigation_api::answer(res, false, navigation_api::Level::FATAL,
                           service + ": Unknown Error Occured. Please try again.");
    return false;
  }
  return true;
}

}  // namespace flight_checks
