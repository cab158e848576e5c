#include "delivery_gate.h"

#include <algorithm>
#include <vector>

namespace cpp_api
{
namespace detail
{
namespace
{

// The gates whose handlers this thread is running, innermost last (nested
// when an app function serves the callback queue itself).
thread_local std::vector<const DeliveryGate*> gates_on_this_thread;

}  // namespace

bool DeliveryGate::enter()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_)
    return false;
  gates_on_this_thread.push_back(this);
  ++running_;
  return true;
}

void DeliveryGate::leave()
{
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  gates_on_this_thread.pop_back();
  left_.notify_all();  // under the lock: the closer returns (and may drop the gate) only after it
}

void DeliveryGate::close()
{
  const auto own = std::count(gates_on_this_thread.begin(), gates_on_this_thread.end(), this);
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  left_.wait(lock, [&] { return running_ == own; });
}

bool DeliveryGate::delivering_on_this_thread()
{
  return !gates_on_this_thread.empty();
}

}  // namespace detail
}  // namespace cpp_api
