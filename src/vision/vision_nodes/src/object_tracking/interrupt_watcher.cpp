#include "vision_apps/object_tracking/interrupt_watcher.h"

#include <atomic>
#include <chrono>
#include <csignal>

namespace vision_apps
{
namespace
{

// Written by the handler, read by the watcher's thread: an atomic, and a
// lock-free one, the only kind a signal handler may touch.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the SIGINT handler needs a lock-free flag");

extern "C" void mySigintHandler(int)
{
  interrupted.store(true);
}

constexpr std::chrono::milliseconds kPollPeriod(20);

}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt))
{
  struct sigaction action = {};
  action.sa_handler = mySigintHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  thread_ = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher()
{
  finished_ = true;
  thread_.join();
}

void InterruptWatcher::watch()
{
  while (!finished_)
  {
    if (interrupted.load())
    {
      on_interrupt_();
      return;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

}  // namespace vision_apps
