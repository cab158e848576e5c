// blobseer's commands to helmsman, off the image thread: the follow
// controller posts each command and goes on with the next frame; a worker
// thread sends the newest one (older ones still waiting are dropped, never
// queued), so a call that takes helmsman 0.6 s (a mode switch) never holds up
// the frames.
//
// The worker also owns what only the answers tell:
// - whether the vehicle is being moved by this node (a position set taken
//   since the last hold taken); a hold is sent only then, so the node never
//   stops a vehicle it did not move;
// - a refused or unanswered command: the same kind goes out again at most once
//   per retry period (the newest one then); a refused hold stays owed and is
//   asked again each period until it is taken or a newer command replaces it;
//   one log line per kind of refusal, not one per frame. A call that finds
//   helmsman stopped after it had answered (a Ctrl-C of the whole system
//   stops it beside this node) is a warning; a refusal, or no answer from a
//   helmsman still there or never reached, an error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vision_apps/object_tracking/follow_controller.h"

namespace vision_apps
{

enum class CommandKind
{
  Hold = 0,
  Set = 1
};

struct VehicleCommand
{
  CommandKind kind = CommandKind::Hold;
  PositionTarget target;  // sets only
};

enum class CallOutcome
{
  Accepted,
  Refused,
  NoAnswer,        // helmsman still offers the service
  HelmsmanStopped  // no answer, and helmsman no longer offers the service
};

struct CallResult
{
  CallOutcome outcome = CallOutcome::NoAnswer;
  std::string message;  // helmsman's text when refused
};

// Sends one command and waits for helmsman's answer.
class CommandLink
{
 public:
  virtual ~CommandLink() = default;
  virtual CallResult send(const VehicleCommand& command) = 0;
};

class CommandWorker : public VehicleCommands
{
 public:
  using Clock = std::chrono::steady_clock;
  explicit CommandWorker(CommandLink& link, Clock::duration retry_period = std::chrono::seconds(1));
  // Stops and joins the worker; a call in flight is waited for.
  ~CommandWorker() override;
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  void positionHold() override;
  void positionSet(const PositionTarget& target) override;

  // From now on nothing is sent; what waits is dropped. Waits up to `limit`
  // for a call in flight. True when the vehicle may be being moved by this
  // node (a set was taken since the last hold taken, or a set is still
  // unanswered): a hold is owed.
  bool stop(Clock::duration limit);

 private:
  void post(const VehicleCommand& command);
  void run();
  void noteOutcome(const VehicleCommand& command, const CallResult& result);

  CommandLink& link_;
  const Clock::duration retry_period_;

  std::mutex mutex_;                       // guards every member below
  std::condition_variable wake_;           // a post, a stop, or a call ended
  std::optional<VehicleCommand> pending_;  // the newest command not yet sent
  std::optional<VehicleCommand> retry_;    // a refused hold, asked again after the pause
  Clock::time_point resume_at_[2];         // per kind: no send before this (after a refusal)
  std::string last_problem_[2];            // per kind: the refusal last logged; empty after a success
  bool moved_ = false;                     // a set taken since the last hold taken
  bool helmsman_answered_ = false;         // helmsman answered a command (took or refused it)
  std::optional<CommandKind> in_flight_;   // the command being sent
  bool stopping_ = false;

  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vision_apps
