#include "library_threads.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include <ros/callback_queue.h>

#include "delivery_gate.h"

namespace cpp_api
{
namespace detail
{
namespace
{

// How long a spinner thread waits for a callback before it looks at its
// stop flag again.
const ros::WallDuration kSpinPeriod(0.1);

// What the library keeps for the life of the process.
struct Library
{
  std::mutex mutex;
  std::condition_variable work_given;       // notified when `work` grows or `ended` is set
  std::set<QueueSpinner*> spinners;         // guarded by mutex: those not stopped yet
  std::deque<std::function<void()>> work;   // guarded by mutex: for the library's own thread, in order
  std::thread worker;                       // guarded by mutex: the library's own thread, once started
  bool ended = false;                       // guarded by mutex: the process's exit has ended the library
  std::vector<std::function<void()>> kept;  // guarded by mutex: work given after the end, never done
};

Library& library()
{
  // Never destroyed: the exit handler, and objects destroyed after it, use it.
  static Library* const state = new Library();
  return *state;
}

// The library's own thread: does the work given, in order, until the
// process's exit has ended the library and nothing is left.
void do_work()
{
  Library& lib = library();
  std::unique_lock<std::mutex> lock(lib.mutex);
  while (true)
  {
    lib.work_given.wait(lock, [&lib] { return !lib.work.empty() || lib.ended; });
    if (lib.work.empty())
      return;
    std::function<void()> next = std::move(lib.work.front());
    lib.work.pop_front();
    lock.unlock();
    next();
    next = nullptr;  // what it holds goes outside the lock as well
    lock.lock();
  }
}

// Does `work` at once on this thread, or (`at_once` false) on the library's
// own thread after the work given before. After the process's exit has ended
// the library the work is kept and never done: ROS's singletons may be gone.
void run(std::function<void()> work, bool at_once)
{
  Library& lib = library();
  std::unique_lock<std::mutex> lock(lib.mutex);
  if (lib.ended)
  {
    lib.kept.push_back(std::move(work));
    return;
  }
  if (at_once)
  {
    lock.unlock();
    work();
    return;
  }
  lib.work.push_back(std::move(work));
  if (!lib.worker.joinable())
    lib.worker = std::thread(do_work);
  lock.unlock();
  lib.work_given.notify_one();
}

void spin(const std::shared_ptr<std::atomic<bool>>& running)
{
  ros::CallbackQueue* queue = ros::getGlobalCallbackQueue();
  while (running->load() && ros::ok())
    queue->callAvailable(kSpinPeriod);
}

}  // namespace

QueueSpinner::QueueSpinner(int thread_count) : running_(std::make_shared<std::atomic<bool>>(true))
{
  // Registered once ROS has started, so that it runs before the process
  // destroys ROS's singletons (and before roscpp's own exit handler).
  static std::once_flag exit_handler;
  std::call_once(exit_handler, [] { std::atexit(end_all_at_exit); });
  Library& lib = library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  for (int i = 0; i < thread_count; ++i)
    threads_.emplace_back(spin, running_);
  lib.spinners.insert(this);
}

QueueSpinner::~QueueSpinner()
{
  stop();
}

void QueueSpinner::stop()
{
  std::vector<std::thread> threads;
  {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    running_->store(false);
    threads.swap(threads_);
    lib.spinners.erase(this);
  }
  // Inside a handler (an app function destroying an object), waiting for a
  // thread of the queue could wait in a circle: that thread may be running
  // another app function that destroys an object and waits for this handler.
  const bool may_wait = !DeliveryGate::delivering_on_this_thread();
  auto later = std::make_shared<std::vector<std::thread>>();
  for (std::thread& thread : threads)
  {
    if (may_wait && thread.get_id() != std::this_thread::get_id())
      thread.join();
    else
      later->push_back(std::move(thread));  // ends once the callbacks it runs have returned
  }
  if (!later->empty())
    run(
        [later] {
          for (std::thread& thread : *later)
            thread.join();
        },
        false);
}

void QueueSpinner::end_all_at_exit()
{
  // exit() called inside an app function: waiting for the library's threads
  // could wait in a circle (see stop()), so they are left running.
  if (DeliveryGate::delivering_on_this_thread())
    return;
  Library& lib = library();
  std::vector<std::thread> threads;
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(lib.mutex);
    for (QueueSpinner* spinner : lib.spinners)
    {
      spinner->running_->store(false);
      for (std::thread& thread : spinner->threads_)
        threads.push_back(std::move(thread));
      spinner->threads_.clear();
    }
    lib.spinners.clear();
    lib.ended = true;
    worker.swap(lib.worker);
  }
  lib.work_given.notify_all();
  for (std::thread& thread : threads)
  {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // exit() called in a callback of the app's own on this thread
    else
      thread.join();
  }
  if (worker.joinable())
    worker.join();  // once the work given before the end is done
  if (ros::isStarted())
    ros::shutdown();
}

void end_handles(RosHandles handles)
{
  run(
      [handles = std::move(handles)]() mutable {
        for (ros::Subscriber& subscriber : handles.subscribers)
          subscriber.shutdown();
        for (ros::Publisher& publisher : handles.publishers)
          publisher.shutdown();
      },
      !DeliveryGate::delivering_on_this_thread());
}

}  // namespace detail
}  // namespace cpp_api
