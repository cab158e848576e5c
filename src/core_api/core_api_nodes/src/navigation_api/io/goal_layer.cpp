/*
 * Wraps an actionlib action client so that several senders can each track their own goal by a
 * ticket number. send() hands out tickets under client_mutex_, keeps each goal's handle and
 * remembers the last goal sent. Transitions arrive on a private callback queue spun by the layer's
 * own thread, and on_transition records each terminal state in ends_ under end_mutex_, wakes
 * waiters and runs the goal's done callback. wait_for_end, end_state and ended read ends_, while
 * cancel and cancel_unfinished ask at most once per ticket, putting a cancel off until the server
 * acknowledges the goal. Locks are taken client_mutex_ first, then end_mutex_.
 */
#include "io/goal_layer.h"

#include <chrono>
#include <vector>

#include <navigation_util/NavigationPosAction.h>
#include <navigation_util/NavigationVelAction.h>

namespace navigation_api
{

namespace
{

// Maps each terminal state onto the simple state of the same name and keeps the server's text.
actionlib::SimpleClientGoalState to_goal_state(const actionlib::TerminalState& terminal)
{
  using S = actionlib::SimpleClientGoalState;
  switch (terminal.state_)
  {
    case actionlib::TerminalState::RECALLED:
      return S(S::RECALLED, terminal.text_);
    case actionlib::TerminalState::REJECTED:
      return S(S::REJECTED, terminal.text_);
    case actionlib::TerminalState::PREEMPTED:
      return S(S::PREEMPTED, terminal.text_);
    case actionlib::TerminalState::ABORTED:
      return S(S::ABORTED, terminal.text_);
    case actionlib::TerminalState::SUCCEEDED:
      return S(S::SUCCEEDED, terminal.text_);
    case actionlib::TerminalState::LOST:
      return S(S::LOST, terminal.text_);
  }
  // A value outside the listed cases is reported as LOST.
  return S(S::LOST, terminal.text_);
}

// Ended goals whose state is kept for late askers.
constexpr std::size_t KEPT_ENDS = 64;

}  // namespace

template <class ActionSpec>
GoalLayer<ActionSpec>::GoalLayer(const std::string& action_name) : action_name_(action_name)
{
  // The node handle and the client share a private queue, so goal callbacks run only on
  // spin_thread_ and never on the node's own spinner.
  nh_.setCallbackQueue(&queue_);
  client_.reset(new Client(nh_, action_name_, &queue_));
  spin_thread_ = std::thread(&GoalLayer::spin, this);
}

template <class ActionSpec>
GoalLayer<ActionSpec>::~GoalLayer()
{
  // stopping_ ends spin() and any wait_for_end or wait_for_server loop. The thread is joined
  // before the handles and client go, so no transition callback can still be running.
  stopping_ = true;
  end_cv_.notify_all();
  if (spin_thread_.joinable())
  {
    spin_thread_.join();
  }
  std::lock_guard<std::mutex> lock(client_mutex_);
  handles_.clear();
  client_.reset();
}

template <class ActionSpec>
void GoalLayer<ActionSpec>::spin()
{
  while (!stopping_ && nh_.ok())
  {
    queue_.callAvailable(ros::WallDuration(0.05));
  }
}

template <class ActionSpec>
bool GoalLayer<ActionSpec>::server_connected()
{
  std::lock_guard<std::mutex> lock(client_mutex_);
  return client_->isServerConnected();
}

template <class ActionSpec>
bool GoalLayer<ActionSpec>::wait_for_server(const std::function<bool()>& keep_waiting)
{
  while (!stopping_ && ros::ok() && keep_waiting())
  {
    if (server_connected())
    {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

template <class ActionSpec>
typename GoalLayer<ActionSpec>::Ticket GoalLayer<ActionSpec>::send(const Goal& goal, DoneCallback on_done)
{
  std::lock_guard<std::mutex> lock(client_mutex_);
  // With no server connected, nothing is stored and NO_GOAL is returned.
  if (!client_->isServerConnected())
  {
    return NO_GOAL;
  }
  // Each send first drops the handles and cancel marks of ended goals, so handles_ does not grow
  // with finished goals; their end states stay in ends_.
  forget_ended_locked();
  const Ticket ticket = ++next_ticket_;
  if (on_done)
  {
    // Registered before the goal goes out: its end may arrive at once.
    std::lock_guard<std::mutex> end_lock(end_mutex_);
    done_callbacks_[ticket] = std::move(on_done);
  }
  handles_.emplace(ticket,
                   client_->sendGoal(goal, [this, ticket](GoalHandle handle) { on_transition(ticket, handle); }));
  // These are kept after the goal ends; last_goal() and last_ticket() read them.
  last_ticket_ = ticket;
  last_goal_ = goal;
  return ticket;
}

template <class ActionSpec>
void GoalLayer<ActionSpec>::on_transition(Ticket ticket, GoalHandle handle)
{
  // Runs with the action client's own lock held: take only end_mutex_.
  const actionlib::CommState comm = handle.getCommState();
  // A cancel that was asked for before the acknowledgement goes out on the first PENDING or ACTIVE
  // transition. Erasing the mark means only one path sends it.
  if (comm == actionlib::CommState::PENDING || comm == actionlib::CommState::ACTIVE)
  {
    bool deferred_cancel = false;
    {
      std::lock_guard<std::mutex> end_lock(end_mutex_);
      deferred_cancel = cancel_on_ack_.erase(ticket) > 0;
    }
    if (deferred_cancel)
    {
      handle.cancel();
    }
    return;
  }
  // Every other state is ignored; only DONE records an end.
  if (comm != actionlib::CommState::DONE)
  {
    return;
  }
  const GoalState state = to_goal_state(handle.getTerminalState());
  DoneCallback on_done;
  {
    std::lock_guard<std::mutex> end_lock(end_mutex_);
    cancel_on_ack_.erase(ticket);
    // A repeated DONE for the same ticket is dropped, so waiters and the done callback see one
    // end.
    if (!ends_.emplace(ticket, state).second)
    {
      return;  // already reported
    }
    auto it = done_callbacks_.find(ticket);
    if (it != done_callbacks_.end())
    {
      on_done = std::move(it->second);
      done_callbacks_.erase(it);
    }
    // Entries are erased from the front of ends_ until at most 64 remain; wait_for_end and
    // end_state no longer find a removed ticket.
    while (ends_.size() > KEPT_ENDS)
    {
      ends_.erase(ends_.begin());
    }
  }
  end_cv_.notify_all();
  // The callback runs on the spin thread, after end_mutex_ is released and the waiters are woken.
  if (on_done)
  {
    on_done(state);
  }
}

template <class ActionSpec>
bool GoalLayer<ActionSpec>::ended(Ticket ticket)
{
  std::lock_guard<std::mutex> end_lock(end_mutex_);
  return ends_.count(ticket) > 0;
}

template <class ActionSpec>
void GoalLayer<ActionSpec>::forget_ended_locked()
{
  // Handles are dropped outside end_mutex_: dropping one takes the action
  // client's own lock.
  std::vector<Ticket> finished;
  {
    std::lock_guard<std::mutex> end_lock(end_mutex_);
    for (const auto& entry : handles_)
    {
      if (ends_.count(entry.first) > 0)
      {
        finished.push_back(entry.first);
      }
    }
  }
  for (Ticket ticket : finished)
  {
    handles_.erase(ticket);
    cancel_sent_.erase(ticket);
  }
}

template <class ActionSpec>
bool GoalLayer<ActionSpec>::wait_for_end(Ticket ticket, ros::Duration timeout, GoalState& final_state)
{
  // NO_GOAL comes from a refused send and never ends, so the wait fails at once.
  if (ticket == NO_GOAL)
  {
    return false;
  }
  const ros::Time deadline = ros::Time::now() + timeout;
  std::unique_lock<std::mutex> end_lock(end_mutex_);
  while (true)
  {
    auto it = ends_.find(ticket);
    if (it != ends_.end())
    {
      final_state = it->second;
      return true;
    }
    // The 20 ms wake lets the ROS-clock deadline and stopping_ be seen when no goal ends. Even
    // with a zero timeout, an end that is already recorded is still returned.
    if (stopping_ || !ros::ok() || ros::Time::now() >= deadline)
    {
      return false;
    }
    // Woken by every goal end; the deadline follows the ROS clock.
    end_cv_.wait_for(end_lock, std::chrono::milliseconds(20));
  }
}

template <class ActionSpec>
std::optional<typename GoalLayer<ActionSpec>::GoalState> GoalLayer<ActionSpec>::end_state(Ticket ticket)
{
  std::lock_guard<std::mutex> end_lock(end_mutex_);
  auto it = ends_.find(ticket);
  if (it == ends_.end())
  {
    return std::nullopt;
  }
  return it->second;
}

template <class ActionSpec>
bool GoalLayer<ActionSpec>::cancel(Ticket ticket)
{
  std::lock_guard<std::mutex> lock(client_mutex_);
  auto it = handles_.find(ticket);
  // Returns false for an unknown ticket (a handle that was never kept, or dropped after its end),
  // for an ended goal, or for a cancel already asked for, so each goal gets at most one cancel.
  if (it == handles_.end() || ended(ticket) || cancel_sent_.count(ticket) > 0)
  {
    return false;
  }
  cancel_sent_.insert(ticket);
  request_cancel_locked(ticket, it->second);
  return true;
}

template <class ActionSpec>
void GoalLayer<ActionSpec>::request_cancel_locked(Ticket ticket, GoalHandle& handle)
{
  {
    std::lock_guard<std::mutex> end_lock(end_mutex_);
    // The mark is set before the state check. If the acknowledgement lands in between, either
    // on_transition or this method erases the mark and cancels, never both.
    cancel_on_ack_.insert(ticket);
  }
  if (handle.getCommState() == actionlib::CommState::WAITING_FOR_GOAL_ACK)
  {
    return;  // on_transition sends it with the acknowledgement
  }
  bool still_mine = false;
  {
    std::lock_guard<std::mutex> end_lock(end_mutex_);
    still_mine = cancel_on_ack_.erase(ticket) > 0;
  }
  if (still_mine)
  {
    handle.cancel();
  }
}

template <class ActionSpec>
std::size_t GoalLayer<ActionSpec>::cancel_unfinished()
{
  std::lock_guard<std::mutex> lock(client_mutex_);
  std::size_t cancelled = 0;
  for (auto& entry : handles_)
  {
    // Only goals newly asked to cancel are counted; ended or already-cancelled goals are skipped.
    if (!ended(entry.first) && cancel_sent_.count(entry.first) == 0)
    {
      cancel_sent_.insert(entry.first);
      request_cancel_locked(entry.first, entry.second);
      ++cancelled;
    }
  }
  return cancelled;
}

template <class ActionSpec>
std::optional<typename GoalLayer<ActionSpec>::Goal> GoalLayer<ActionSpec>::last_goal()
{
  std::lock_guard<std::mutex> lock(client_mutex_);
  return last_goal_;
}

template <class ActionSpec>
typename GoalLayer<ActionSpec>::Ticket GoalLayer<ActionSpec>::last_ticket()
{
  std::lock_guard<std::mutex> lock(client_mutex_);
  return last_ticket_;
}

// The template is defined in this file, so only the position and velocity action layers exist for
// other files to link against.
template class GoalLayer<navigation_util::NavigationPosAction>;
template class GoalLayer<navigation_util::NavigationVelAction>;

}  // namespace navigation_api
