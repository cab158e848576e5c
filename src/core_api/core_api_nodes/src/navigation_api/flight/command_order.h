// Commands act on the vehicle in the order they were asked.
//
// A command takes its turn when it begins to act, once the checks that only
// read (numbers, the safety check's tests, its worked-out target) have
// passed: a refused command overrides nothing. From then on every command
// that began earlier is overridden. Each act of a command (a mode request, a
// goal or a goal cancel, an autopilot command) runs under the order's act
// lock after checking that its command is still the newest, so no act of an
// earlier command can follow the first act of a later one; an overridden
// command acts no more, stops and says so.
//
// Taking a turn never waits: a newer command waits at most for the one act
// of an older command that is already under way (a request that has gone
// out and cannot be called back), never for that command's waits, which
// give up as soon as it is overridden.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace flight_checks
{

class CommandOrder
{
 public:
  using Turn = uint64_t;
  // Work that belongs to no command; it is never overridden.
  static constexpr Turn NO_TURN = 0;

  CommandOrder() = default;
  CommandOrder(const CommandOrder&) = delete;
  CommandOrder& operator=(const CommandOrder&) = delete;

  // The turn of a command that begins to act now: the newest.
  Turn begin() { return ++newest_; }

  // A command that began later than `turn` has begun.
  bool overridden(Turn turn) const { return turn != NO_TURN && turn != newest_.load(); }

  // Runs act() as the command of `turn`, unless it is overridden; false
  // (act() not run) when it is. Acts of all commands run one at a time. An
  // act is one request, never a wait; it may run a nested act of the same
  // command on the same thread. Work of NO_TURN runs at once: it waits for
  // no command's act (the vehicle-state rules must never wait).
  template <class Act>
  bool act(Turn turn, Act&& act)
  {
    if (turn == NO_TURN)
    {
      std::forward<Act>(act)();
      return true;
    }
    std::lock_guard<std::recursive_mutex> lock(act_mutex_);
    if (overridden(turn))
    {
      return false;
    }
    std::forward<Act>(act)();
    return true;
  }

 private:
  std::atomic<Turn> newest_{NO_TURN};
  // Orders the acts; begin() does not take it.
  std::recursive_mutex act_mutex_;
};

}  // namespace flight_checks
