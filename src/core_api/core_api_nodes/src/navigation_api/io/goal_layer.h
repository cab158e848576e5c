// The node's side of one goal action: a small layer over an action client
// that keeps every goal it sent apart from the others.
//
// A sender gets a ticket for its goal, can wait for the end of THAT goal
// (a newer goal does not end the wait; the older goal's own preemption does),
// can cancel only its own goal, and can ask which goal was sent last. All
// calls into the action client happen under the layer's client lock; the
// action client's status and results arrive on the layer's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <actionlib/client/action_client.h>
#include <actionlib/client/simple_client_goal_state.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>

namespace navigation_api
{

template <class ActionSpec>
class GoalLayer
{
 public:
  ACTION_DEFINITION(ActionSpec);
  using Ticket = uint64_t;
  using GoalState = actionlib::SimpleClientGoalState;
  // Called once when a goal ends, on the layer's thread or on the thread that
  // cancels it: keep it short and never block in it (post the work elsewhere).
  using DoneCallback = std::function<void(const GoalState&)>;
  static constexpr Ticket NO_GOAL = 0;

  explicit GoalLayer(const std::string& action_name);
  ~GoalLayer();
  GoalLayer(const GoalLayer&) = delete;
  GoalLayer& operator=(const GoalLayer&) = delete;

  const std::string& action_name() const { return action_name_; }

  bool server_connected();
  // Polls until the server is up. False when keep_waiting() turns false or
  // ROS shuts down first.
  bool wait_for_server(const std::function<bool()>& keep_waiting);

  // Sends a goal. NO_GOAL when the server is not connected (nothing is sent).
  Ticket send(const Goal& goal, DoneCallback on_done = DoneCallback());

  // Waits (ROS time) for the end of this goal. True with its final state when
  // it ended in time; false on timeout, on shutdown or for an unknown ticket.
  bool wait_for_end(Ticket ticket, ros::Duration timeout, GoalState& final_state);

  // Final state of a goal that has ended.
  std::optional<GoalState> end_state(Ticket ticket);

  // Cancels this goal when it has not ended. True when a cancel went out.
  bool cancel(Ticket ticket);

  // Cancels every goal that has not ended. Returns how many were cancelled.
  std::size_t cancel_unfinished();

  // The last goal sent and its ticket (NO_GOAL before the first).
  std::optional<Goal> last_goal();
  Ticket last_ticket();

 private:
  using Client = actionlib::ActionClient<ActionSpec>;
  using GoalHandle = typename Client::GoalHandle;

  void spin();
  void on_transition(Ticket ticket, GoalHandle handle);
  bool ended(Ticket ticket);
  void forget_ended_locked();
  void request_cancel_locked(Ticket ticket, GoalHandle& handle);

  const std::string action_name_;
  ros::CallbackQueue queue_;
  ros::NodeHandle nh_;
  std::atomic<bool> stopping_{false};

  // client_mutex_ guards the action client and everything below up to
  // end_mutex_. It may be held while calling into the action client.
  std::mutex client_mutex_;
  std::unique_ptr<Client> client_;
  std::map<Ticket, GoalHandle> handles_;  // goals not yet forgotten
  std::set<Ticket> cancel_sent_;          // goals whose cancel went out
  Ticket next_ticket_ = NO_GOAL;
  Ticket last_ticket_ = NO_GOAL;
  std::optional<Goal> last_goal_;

  // end_mutex_ guards ends_ and done_callbacks_. It is a leaf lock: nothing
  // else is taken and nothing calls into the action client while it is held.
  std::mutex end_mutex_;
  std::condition_variable end_cv_;
  std::map<Ticket, GoalState> ends_;
  std::map<Ticket, DoneCallback> done_callbacks_;
  // Cancels asked for before the server acknowledged the goal. The action
  // client would take a status sent before the goal's arrival as "goal
  // lost"; so such a cancel goes out once the goal is acknowledged. Whoever
  // removes the ticket from here sends the cancel.
  std::set<Ticket> cancel_on_ack_;

  std::thread spin_thread_;
};

}  // namespace navigation_api
