#include "delivery_gate.h"

namespace cpp_api
{
namespace detail
{
namespace
{

// Handlers running on this thread through any gate (nested when an app
// function serves the callback queue itself).
thread_local int handlers_on_this_thread = 0;

}  // namespace

bool DeliveryGate::enter()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_)
    return false;
  delivering_.insert(std::this_thread::get_id());
  ++handlers_on_this_thread;
  return true;
}

void DeliveryGate::leave()
{
  std::lock_guard<std::mutex> lock(mutex_);
  delivering_.erase(delivering_.find(std::this_thread::get_id()));
  --handlers_on_this_thread;
  left_.notify_all();  // under the lock: the closer returns (and may drop the gate) only after it
}

void DeliveryGate::close()
{
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  left_.wait(lock, [&] { return delivering_.size() == delivering_.count(self); });
}

bool DeliveryGate::delivering_on_this_thread()
{
  return handlers_on_this_thread > 0;
}

}  // namespace detail
}  // namespace cpp_api
