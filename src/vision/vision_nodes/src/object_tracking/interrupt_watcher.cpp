#include "vision_apps/object_tracking/interrupt_watcher.h"

#include <chrono>
#include <csignal>

namespace vision_apps
{
namespace
{

volatile std::sig_atomic_t interrupted = 0;  // written only by the handler

extern "C" void mySigintHandler(int)
{
  interrupted = 1;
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
    if (interrupted)
    {
      on_interrupt_();
      return;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
}

}  // namespace vision_apps
