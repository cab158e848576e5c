// The ending that position set, velocity set and take-off share, once their
// goal is worked out and checked and the command mutex is held: the goal is
// sent (or the call refused "[ERROR] ... Rejecting <label> command"), an
// asynchronous call is answered at once, any other waits for the end of its
// own goal (a newer command preempts that goal and so ends the wait).
//
// Unless the command says otherwise, a wait that runs out cancels the goal
// and holds the vehicle, and a goal that ended answers with its final state.
// Take-off ends its own way and passes its own steps for both.
#pragma once

#include <functional>
#include <string>

#include "io/nav_answer.h"
#include "node/navigation_api.h"
#include "rules/flight_rules.h"

template <class Goals>
struct NavigationAPI::MotionCommand
{
  using Ticket = typename Goals::Ticket;
  using GoalState = typename Goals::GoalState;

  typename Goals::Goal goal;
  std::string label;  // names the command in its texts: "Position Set"
  bool async = false;
  double wait_s = flight_rules::MOTION_WAIT_S;
  std::string started_text;  // the answer to an asynchronous call
  std::string started_log;   // its log line, with its own "Nav: "
  std::string waiting_log;   // logged before a synchronous call waits; none when empty

  typename Goals::DoneCallback on_done;          // passed to the goal layer
  std::function<void(Ticket)> on_sent;           // right after the goal went out
  std::function<void(Ticket)> on_timeout;        // answers; default: cancel and hold
  std::function<void(const GoalState&)> on_end;  // answers; default: the final state
};

template <class Goals, class Response>
NavigationAPI::MotionOutcome NavigationAPI::run_motion(Goals& layer, const MotionCommand<Goals>& command, Response& res)
{
  using navigation_api::answer;
  using navigation_api::Level;

  typename Goals::Ticket ticket;
  const GoalSend sent = send_goal(command.goal, ticket, command.on_done);
  if (sent != GoalSend::SENT)
  {
    answer(res, false, Level::ERROR, goal_refusal_text(sent, command.label));
    return MotionOutcome::REFUSED;
  }
  if (command.on_sent)
  {
    command.on_sent(ticket);
  }

  if (command.async)
  {
    res.success = true;
    res.message = navigation_api::nav_answer(Level::INFO, command.started_text, command.started_log);
    return MotionOutcome::STARTED;
  }
  if (!command.waiting_log.empty())
  {
    navigation_api::nav_log(Level::INFO, command.waiting_log);
  }

  typename Goals::GoalState final_state(Goals::GoalState::LOST);
  if (!layer.wait_for_end(ticket, ros::Duration(command.wait_s), final_state))
  {
    if (command.on_timeout)
    {
      command.on_timeout(ticket);
    }
    else
    {
      layer.cancel(ticket);
      answer(res, false, Level::FATAL,
             command.label + " service not finished within timeout of 30s. Triggering position hold command");
      hold_position_nested();
    }
    return MotionOutcome::TIMED_OUT;
  }

  const std::string state_text = final_state.toString();
  if (command.on_end)
  {
    command.on_end(final_state);
  }
  else
  {
    answer(res, flight_rules::motion_goal_succeeded(state_text), Level::INFO,
           command.label + " service finished with state " + state_text);
  }
  return flight_rules::motion_goal_succeeded(state_text) ? MotionOutcome::REACHED : MotionOutcome::FAILED;
}
