// Interrupt handling for blobseer: the SIGINT handler only sets a flag; a
// thread of this watcher notices it and runs the node's interrupt work
// (position hold, then shutdown) on a normal thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vision_apps
{

class InterruptWatcher
{
 public:
  // Installs the SIGINT handler and starts watching.
  explicit InterruptWatcher(std::function<void()> on_interrupt);
  // Stops watching (the handler stays installed and keeps only setting its flag).
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void watch();

  std::function<void()> on_interrupt_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace vision_apps
