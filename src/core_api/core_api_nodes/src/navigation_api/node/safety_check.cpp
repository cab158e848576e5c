// helmsman: the API switch status and the safety check every command passes.

#include <set>

#include <boardid/boardid.h>

#include "rules/api_switch.h"
#include "rules/flight_rules.h"
#include "io/nav_answer.h"
#include "node/navigation_api.h"

using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace
{

using Caller = NavigationAPI::API_CALLER;
using CallerGroup = std::set<Caller>;

// Need a local position (or the global fix standing in for it); the others
// that check a position need the global fix.
const CallerGroup POSITION_TEST_CALLERS = {NavigationAPI::LAND, NavigationAPI::POSITION_SET,
                                           NavigationAPI::VELOCITY_SET, NavigationAPI::POSITION_HOLD};
// Only for a vehicle armed and in the air.
const CallerGroup IN_FLIGHT_CALLERS = {NavigationAPI::POSITION_SET, NavigationAPI::GLOBAL_POSITION_SET,
                                       NavigationAPI::VELOCITY_SET, NavigationAPI::POSITION_HOLD, NavigationAPI::RTL};
// Switch the autopilot into its API mode on the ground.
const CallerGroup MODE_SWITCH_GROUND_CALLERS = {NavigationAPI::TAKEOFF, NavigationAPI::ARM};
// Neither position nor pilot's switch checked.
const CallerGroup UNCHECKED_CALLERS = {NavigationAPI::DISARM, NavigationAPI::WAYPOINT_GET,
                                       NavigationAPI::WAYPOINT_CLEAR};

bool in_group(const CallerGroup& group, Caller caller)
{
  return group.count(caller) > 0;
}

NavigationAPI::safety_response_s refused(Level level, const std::string& text)
{
  NavigationAPI::safety_response_s response;
  response.success = false;
  response.message = nav_answer(level, text);
  return response;
}

// A device type counts as exempt when it contains "docker-zarlsim" anywhere or equals
// "native-zarlsim" exactly; an exempt board skips reading the RC switch in
// check_api_switch_status().
bool switch_exempt_board(const std::string& device)
{
  return device.find("docker-zarlsim") != std::string::npos || device == "native-zarlsim";
}

}  // namespace

// Gathers the switch inputs, lets evaluate_api_switch() decide, and applies only its access
// change; the returned status is what safety_check() compares with the SWITCH_* values.
int NavigationAPI::check_api_switch_status()
{
  navigation_api::SwitchInputs in;
  in.switch_exempt = is_dji_ || switch_exempt_board(get_device_type());
  in.rc_params_loaded = rc_params_loaded_;
  in.autopilot = autopilot_;
  // The RC channels and configuration are copied only when they will be judged; an exempt board or
  // an unloaded configuration leaves them empty in the inputs.
  if (!in.switch_exempt && in.rc_params_loaded)
  {
    // One consistent view of the RC input and configuration.
    std::shared_lock<std::shared_mutex> lock(rc_mutex_);
    in.rc_in = rc_in_.channels;
    in.rc_mapped = rc_mapped_.channels;
    in.config = rc_config_;
  }
  const navigation_api::SwitchDecision decision = navigation_api::evaluate_api_switch(in);
  if (decision.log_configured)
  {
    nav_log(Level::INFO, std::string("Is RC configured? ") + (decision.api_mode_on_switch ? "1" : "0"));
  }
  // Only GRANT or REVOKE touch api_access_; any other decision keeps whatever value it already
  // had, for example one set by djiSdkInfoCb().
  if (decision.access == navigation_api::AccessChange::GRANT)
  {
    api_access_ = true;
  }
  else if (decision.access == navigation_api::AccessChange::REVOKE)
  {
    api_access_ = false;
  }
  return decision.status;
}

// Returns true and fills the response when no attitude is held; the attitude is dropped after
// about two seconds of silence by subscriptionDataTimeoutCb().
bool NavigationAPI::attitude_refusal(const std::string& label, safety_response_s& response)
{
  if (attitude_present())
  {
    return false;
  }
  // The link to check is the autopilot kind's own.
  const navigation_api::Autopilot& pilot = current_autopilot();
  response.success = false;
  response.message = nav_answer(Level::FATAL, label + pilot.link_hint(), "Nav: " + label + pilot.link_hint_log());
  return true;
}

// Callers in POSITION_TEST_CALLERS need a local position that is either valid or backed by a
// usable global fix; all others need both a local position and a global fix. Example: LAND with a
// local position but lpos_valid_ false passes only while a usable fix is held.
bool NavigationAPI::position_refusal(API_CALLER caller, const std::string& label, safety_response_s& response)
{
  const bool has_lpos = local_position_present();
  const bool has_fix = static_cast<bool>(global_fix());
  if (in_group(POSITION_TEST_CALLERS, caller))
  {
    if (!has_lpos || (!lpos_valid_ && !has_fix))
    {
      response = refused(Level::ERROR, label +
                                           " service failed as Vehicle Position not available, wait for GPS lock "
                                           "or other position sensors to initialize");
      return true;
    }
    return false;
  }
  // WAYPOINT_SET is position-checked only on ArduPilot; on any other autopilot it passes here.
  if (caller == WAYPOINT_SET && autopilot_ != navigation_api::AUTOPILOT_ARDUPILOT)
  {
    return false;
  }
  if (!has_lpos || !has_fix)
  {
    response = refused(Level::ERROR, label + " service failed as Vehicle Position not available, wait for GPS lock.");
    return true;
  }
  return false;
}

// DJI, or a vehicle already in the API mode, needs no switch. A failed switch is a WARN when
// overridden(turn) says so, otherwise a FATAL.
bool NavigationAPI::mode_switch_refusal(const std::string& label, Turn turn, safety_response_s& response)
{
  if (is_dji_ || get_vehicle_mode() == navigation_api::MODE_API)
  {
    return false;
  }
  if (set_vehicle_mode(navigation_api::MODE_API, turn))
  {
    return false;
  }
  if (overridden(turn))
  {
    response = refused(Level::WARN, flight_rules::override_text(label));
    return true;
  }
  response = refused(Level::FATAL,
                     "Vehicle could not be sent to GUIDED/OFFBOARD mode. Rejecting " + label + " command. Try again.");
  return true;
}

// Runs the checks in order and returns the first refusal; a caller that passes every step gets
// success.
NavigationAPI::safety_response_s NavigationAPI::safety_check(API_CALLER caller)
{
  const std::string label = caller_label(caller);
  // Unchecked callers skip position and switch, but still need the attitude and, on DJI, control
  // authority.
  const bool unchecked = in_group(UNCHECKED_CALLERS, caller);
  safety_response_s response;

  // 1. The autopilot talks to the node.
  if (attitude_refusal(label, response))
  {
    return response;
  }

  // 2. Position, then the pilot's switch.
  if (!unchecked)
  {
    if (position_refusal(caller, label, response))
    {
      return response;
    }
    // WAYPOINT_SET never reads the switch, and DJI uses control authority in step 3 instead.
    if (!is_dji_ && caller != WAYPOINT_SET)
    {
      const int status = check_api_switch_status();
      const std::string rejecting = "Rejecting " + label + " command";
      // A switch in the off position refuses even when api_access_ is set, since this test comes
      // before the access test.
      if (status == navigation_api::SWITCH_OFF)
      {
        return refused(
            Level::FATAL,
            "Change RC switch position to API mode or call access_request API to enable API access. " + rejecting);
      }
      // The remaining statuses refuse only without API access; a status not listed here passes.
      if (!api_access_)
      {
        if (status == navigation_api::SWITCH_NO_RC)
        {
          return refused(Level::FATAL, "RC Not detected, call access_request API to enable API access. " + rejecting);
        }
        if (status == navigation_api::SWITCH_NOT_CONFIGURED)
        {
          return refused(Level::FATAL,
                         "RC detected, but Offboard switch or Guided FLTMODE not configured. Either configure RC or "
                         "call access_request API to enable API access. " +
                             rejecting);
        }
        if (status == navigation_api::SWITCH_NOT_READY)
        {
          return refused(Level::FATAL, "Wait for ZarlOS to boot up completely. Retry after 30s. " + rejecting);
        }
      }
    }
  }

  // 3. DJI control authority.
  if (is_dji_ && !api_access_ && !obtain_control(true))
  {
    // Reached only on DJI without api_access_, when obtain_control(true) fails.
    return refused(Level::FATAL, "Autopilot rejected SDK control. Make sure RC mode switch is at P/F mode.");
  }

  // 4. Flight state (the switch into the API mode is safety_switch()'s).
  if (in_group(IN_FLIGHT_CALLERS, caller))
  {
    // on_ground_ is kept by extSysStateCb(), djiFlightStateCb(), lposCb() and landing_started().
    if (!is_armed())
    {
      return refused(Level::ERROR, "System NOT ARMED!!! Rejecting " + label + " command");
    }
    if (on_ground_)
    {
      return refused(Level::ERROR, "Vehicle takeoff not detected. Rejecting " + label +
                                       " command. Call takeoff API(or let the vehicle reach takeoff altitude) "
                                       "before sending next position setpoints");
    }
  }

  response.success = true;
  return response;
}

// Switches the autopilot into the API mode where the caller needs it, then repeats the attitude
// and position checks, since the switch may take seconds.
NavigationAPI::safety_response_s NavigationAPI::safety_switch(API_CALLER caller, Turn turn)
{
  const std::string label = caller_label(caller);
  safety_response_s response;
  // Switching callers are POSITION_SET, GLOBAL_POSITION_SET, VELOCITY_SET, TAKEOFF and ARM;
  // POSITION_HOLD and RTL never switch here.
  const bool switches = (in_group(IN_FLIGHT_CALLERS, caller) && caller != POSITION_HOLD && caller != RTL) ||
                        in_group(MODE_SWITCH_GROUND_CALLERS, caller);
  if (switches && mode_switch_refusal(label, turn, response))
  {
    return response;
  }

  // The switch may take seconds: look again.
  if (attitude_refusal(label, response))
  {
    return response;
  }
  if (!in_group(UNCHECKED_CALLERS, caller) && position_refusal(caller, label, response))
  {
    return response;
  }
  response.success = true;
  return response;
}
