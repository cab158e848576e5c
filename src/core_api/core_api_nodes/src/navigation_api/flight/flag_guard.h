// A flag raised by one call after the other, each for as long as it runs.
//
// OwnedFlag remembers which call raised it last: a call that ends clears the
// flag only while no later call has raised it since. So the late end of an
// earlier take-off (a REST take-off's follow-up, running on its own) never
// clears the flag of the take-off that came after it.
//
// FlagGuard is one call's hold on the flag: once raised it is cleared when
// the guard goes, on every way out of the call (exceptions included), unless
// it was handed on to another guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace flight_checks
{

class OwnedFlag
{
 public:
  using Owner = uint64_t;
  static constexpr Owner NO_OWNER = 0;

  explicit OwnedFlag(std::atomic<bool>& flag) : flag_(flag) {}
  OwnedFlag(const OwnedFlag&) = delete;
  OwnedFlag& operator=(const OwnedFlag&) = delete;

  // Raises the flag for a new owner, who from now on is the last one.
  Owner raise()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = true;
    return ++last_owner_;
  }

  // Clears the flag when `owner` raised it last.
  void clear(Owner owner)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner != NO_OWNER && owner == last_owner_)
    {
      flag_ = false;
    }
  }

 private:
  std::mutex mutex_;  // guards last_owner_; orders raise() and clear()
  std::atomic<bool>& flag_;
  Owner last_owner_ = NO_OWNER;
};

class FlagGuard
{
 public:
  // A guard that has not raised the flag, or that takes over the hold of
  // `adopted` (handed on by another guard).
  explicit FlagGuard(OwnedFlag& flag, OwnedFlag::Owner adopted = OwnedFlag::NO_OWNER) : flag_(flag), owner_(adopted) {}
  ~FlagGuard() { clear(); }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

  void raise()
  {
    clear();
    owner_ = flag_.raise();
  }

  // Clears the flag now, where what follows must not see it raised.
  void clear()
  {
    flag_.clear(owner_);
    owner_ = OwnedFlag::NO_OWNER;
  }

  // Leaves the flag raised: the guard made with the returned owner clears it.
  OwnedFlag::Owner hand_over()
  {
    const OwnedFlag::Owner owner = owner_;
    owner_ = OwnedFlag::NO_OWNER;
    return owner;
  }

 private:
  OwnedFlag& flag_;
  OwnedFlag::Owner owner_;
};

}  // namespace flight_checks
