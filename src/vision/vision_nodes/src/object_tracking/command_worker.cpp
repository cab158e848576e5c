#include "vision_apps/object_tracking/command_worker.h"

#include <string>

#include <ros/console.h>

namespace vision_apps
{
namespace
{

const char* nameOf(CommandKind kind)
{
  return kind == CommandKind::Hold ? "Position hold" : "Position set";
}

const char* serviceOf(CommandKind kind)
{
  return kind == CommandKind::Hold ? "navigation/position_hold" : "navigation/position_set";
}

size_t indexOf(CommandKind kind)
{
  return static_cast<size_t>(kind);
}

// Why a command was not taken, and whether that is an error of this node's:
// a helmsman that answered before and no longer offers the service has
// stopped (a Ctrl-C of the whole system stops it beside this node); one that
// never answered was never reached.
struct Problem
{
  std::string text;
  bool error = true;
};

Problem problemOf(CommandKind kind, const CallResult& result, bool helmsman_answered)
{
  const std::string name = nameOf(kind);
  switch (result.outcome)
  {
    case CallOutcome::Refused:
      return Problem{name + " refused by helmsman: " + result.message, true};
    case CallOutcome::HelmsmanStopped:
      if (helmsman_answered)
      {
        return Problem{name + " not taken: helmsman has stopped (" + serviceOf(kind) + " is no longer offered)", false};
      }
      break;
    case CallOutcome::NoAnswer:
    case CallOutcome::Accepted:
      break;
  }
  return Problem{name + " failed: no answer from helmsman's " + serviceOf(kind) +
                     (result.message.empty() ? "" : " (" + result.message + ")"),
                 true};
}

}  // namespace

CommandWorker::CommandWorker(CommandLink& link, Clock::duration retry_period)
    : link_(link), retry_period_(retry_period), thread_([this] { run(); })
{}

CommandWorker::~CommandWorker()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
    retry_.reset();
  }
  wake_.notify_all();
  thread_.join();
}

void CommandWorker::positionHold()
{
  post(VehicleCommand{CommandKind::Hold, PositionTarget()});
}

void CommandWorker::positionSet(const PositionTarget& target)
{
  post(VehicleCommand{CommandKind::Set, target});
}

void CommandWorker::post(const VehicleCommand& command)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
    {
      return;
    }
    pending_ = command;  // replaces an older one still waiting
    retry_.reset();      // a newer command supersedes an owed retry
  }
  wake_.notify_all();
}

bool CommandWorker::stop(Clock::duration limit)
{
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  pending_.reset();
  retry_.reset();
  wake_.notify_all();
  if (!wake_.wait_for(lock, limit, [this] { return !in_flight_; }))
  {
    ROS_ERROR("%s to helmsman still unanswered when stopping", nameOf(*in_flight_));
  }
  return moved_ || in_flight_ == CommandKind::Set;
}

void CommandWorker::run()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_)
  {
    std::optional<VehicleCommand>& slot = pending_ ? pending_ : retry_;
    if (!slot)
    {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point resume_at = resume_at_[indexOf(slot->kind)];
    if (Clock::now() < resume_at)
    {
      // A newer post, or the stop, wakes this early and is looked at afresh.
      wake_.wait_until(lock, resume_at);
      continue;
    }
    const VehicleCommand command = *slot;
    slot.reset();
    if (command.kind == CommandKind::Hold && !moved_)
    {
      continue;  // this node has not moved the vehicle: nothing to stop
    }
    in_flight_ = command.kind;
    lock.unlock();
    CallResult result;
    try
    {
      result = link_.send(command);
    }
    catch (const std::exception& e)
    {
      result = CallResult{CallOutcome::NoAnswer, e.what()};
    }
    lock.lock();
    in_flight_.reset();
    noteOutcome(command, result);
    wake_.notify_all();
  }
}

void CommandWorker::noteOutcome(const VehicleCommand& command, const CallResult& result)
{
  const size_t k = indexOf(command.kind);
  if (result.outcome == CallOutcome::Accepted || result.outcome == CallOutcome::Refused)
  {
    helmsman_answered_ = true;
  }
  if (result.outcome == CallOutcome::Accepted)
  {
    moved_ = command.kind == CommandKind::Set;
    if (!last_problem_[k].empty())
    {
      ROS_INFO("%s taken by helmsman again", nameOf(command.kind));
      last_problem_[k].clear();
    }
    resume_at_[k] = Clock::time_point();
    return;
  }
  resume_at_[k] = Clock::now() + retry_period_;
  if (command.kind == CommandKind::Hold && !pending_ && !stopping_)
  {
    retry_ = command;  // still owed
  }
  const Problem problem = problemOf(command.kind, result, helmsman_answered_);
  if (problem.text != last_problem_[k])
  {
    if (problem.error)
    {
      ROS_ERROR("%s (asked again at most once a second)", problem.text.c_str());
    }
    else
    {
      ROS_WARN("%s (asked again at most once a second)", problem.text.c_str());
    }
    last_problem_[k] = problem.text;
  }
}

}  // namespace vision_apps
