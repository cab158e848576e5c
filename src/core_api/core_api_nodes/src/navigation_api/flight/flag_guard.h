// A flag raised for the length of a call: once raised it is cleared when the
// guard goes, on every way out of the call (exceptions included).
#pragma once

#include <atomic>

namespace flight_checks
{

class FlagGuard
{
 public:
  explicit FlagGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~FlagGuard()
  {
    if (raised_)
    {
      flag_ = false;
    }
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

  void raise()
  {
    flag_ = true;
    raised_ = true;
  }

  // Clears the flag now, where what follows must not see it raised.
  void clear()
  {
    flag_ = false;
    raised_ = false;
  }

  // Leaves the flag raised: from here on someone else clears it.
  void hand_over() { raised_ = false; }

 private:
  std::atomic<bool>& flag_;
  bool raised_ = false;
};

}  // namespace flight_checks
