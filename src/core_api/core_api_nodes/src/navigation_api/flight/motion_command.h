// The ending that position set and velocity set share, once their goal is
// worked out and checked and the command mutex is held: the goal is sent (or
// the call refused "[ERROR] ... Rejecting <label> command", or answered with
// the override text when a later command has begun), an asynchronous call is
// answered at once, any other waits for the end of its own goal (a newer
// command preempts that goal and so ends the wait). A wait that runs out
// cancels the goal and holds the vehicle; a goal that ended answers with its
// final state. (Take-off ends its own way: its goal is reached halfway
// up, and the autopilot flies the rest of the climb.)
#pragma once

#include <string>

#include "io/nav_answer.h"
#include "node/navigation_api.h"
#include "rules/flight_rules.h"

template <class Goals>
struct NavigationAPI::MotionCommand
{
  typename Goals::Goal goal;
  NavigationAPI::Turn turn = NavigationAPI::NO_TURN;  // the command's turn in the order of commands
  std::string label;                                  // names the command in its texts: "Position Set"
  bool async = false;
  double wait_s = flight_rules::MOTION_WAIT_S;
  std::string started_text;  // the answer to an asynchronous call
  std::string started_log;   // its log line, with its own "Nav: "
  std::string waiting_log;   // logged before a synchronous call waits; none when empty
};

template <class Goals, class Response>
NavigationAPI::MotionOutcome NavigationAPI::run_motion(Goals& layer, const MotionCommand<Goals>& command, Response& res)
{
  using navigation_api::answer;
  using navigation_api::Level;

  typename Goals::Ticket ticket;
  const GoalSend sent = send_goal(command.goal, ticket, command.turn, typename Goals::DoneCallback());
  if (sent == GoalSend::OVERRIDDEN)
  {
    answer(res, false, Level::WARN, goal_refusal_text(sent, command.label));
    return MotionOutcome::OVERRIDDEN;
  }
  if (sent != GoalSend::SENT)
  {
    answer(res, false, Level::ERROR, goal_refusal_text(sent, command.label));
    return MotionOutcome::REFUSED;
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
    if (!act(command.turn, [&] { layer.cancel(ticket); }))
    {
      // The later command has cancelled the goal, or is about to.
      answer(res, false, Level::WARN, flight_rules::override_text(command.label));
      return MotionOutcome::OVERRIDDEN;
    }
    answer(res, false, Level::FATAL,
           command.label + " service not finished within timeout of 30s. Triggering position hold command");
    hold_position_nested(command.turn);
    return MotionOutcome::TIMED_OUT;
  }

  const std::string state_text = final_state.toString();
  answer(res, flight_rules::motion_goal_succeeded(state_text), Level::INFO,
         command.label + " service finished with state " + state_text);
  return flight_rules::motion_goal_succeeded(state_text) ? MotionOutcome::REACHED : MotionOutcome::FAILED;
}
