#include "delivery_gate.h"

#include <algorithm>
#include <atomic>

namespace cpp_api
{
namespace detail
{

struct DeliveryGate::DeliveringThread
{
  // True while the thread is blocked in close(); read by the closers of the
  // gates whose handlers it runs.
  std::atomic<bool> closing{false};
  // The gates whose handlers the thread is running, innermost last (nested
  // when an app function serves the callback queue itself). Used by the
  // thread alone.
  std::vector<DeliveryGate*> gates;
};

DeliveryGate::DeliveringThread& DeliveryGate::this_thread()
{
  thread_local DeliveringThread state;
  return state;
}

class DeliveryGate::Closing
{
 public:
  // Wakes the closers of the gates this thread is in: they no longer wait
  // for it.
  Closing()
  {
    this_thread().closing = true;
    for (DeliveryGate* gate : this_thread().gates)
    {
      std::lock_guard<std::mutex> lock(gate->mutex_);
      gate->changed_.notify_all();
    }
  }
  ~Closing() { this_thread().closing = false; }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
};

bool DeliveryGate::enter()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_)
    return false;
  DeliveringThread& thread = this_thread();
  visitors_.push_back(&thread);
  thread.gates.push_back(this);
  return true;
}

void DeliveryGate::leave()
{
  std::lock_guard<std::mutex> lock(mutex_);
  DeliveringThread& thread = this_thread();
  visitors_.erase(std::find(visitors_.begin(), visitors_.end(), &thread));
  thread.gates.pop_back();
  changed_.notify_all();  // under the lock: the closer returns (and may drop the gate) only after it
}

void DeliveryGate::close()
{
  Closing closing;
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  const DeliveringThread* const self = &this_thread();
  changed_.wait(lock, [this, self] {
    return std::all_of(visitors_.begin(), visitors_.end(),
                       [self](const DeliveringThread* visitor) { return visitor == self || visitor->closing; });
  });
}

bool DeliveryGate::delivering_on_this_thread()
{
  return !this_thread().gates.empty();
}

}  // namespace detail
}  // namespace cpp_api
