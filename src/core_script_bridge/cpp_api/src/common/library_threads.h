// The threads of the client libraries, and how they end with the library
// objects and with the process.
//
// Each library object runs threads serving ROS's global callback queue
// (QueueSpinner). Ending what an object holds in ROS can wait for callbacks
// running on those threads, so where waiting could close a circle (an app
// function destroying an object) the ending is left to one thread of the
// library's own, which never runs a callback.
//
// When the process exits (the app returns from main with objects alive),
// every library thread is ended first, then ROS is shut down: roscpp's own
// exit handler leaves its network threads running, and they log through
// the logging system's objects while the process destroys them. This runs
// before the process destroys ROS's own singletons; library objects
// destroyed after it (held by the app's static objects) leave their handles
// into ROS alone.
#ifndef CPP_API_LIBRARY_THREADS_H
#define CPP_API_LIBRARY_THREADS_H

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <ros/ros.h>

namespace cpp_api
{
namespace detail
{

// Threads that serve ROS's global callback queue, started by the constructor
// (ROS has started then: the object's node handle exists).
// Unlike ros::AsyncSpinner it may be stopped from one of its own threads (an
// app function destroying its library object): that thread finishes the
// callback it runs and then ends; the others are joined, unless the stopping
// thread runs a handler of a library object (then the library's own thread
// joins them once the callbacks they run have returned).
class QueueSpinner
{
 public:
  explicit QueueSpinner(int thread_count);
  ~QueueSpinner();
  QueueSpinner(const QueueSpinner&) = delete;
  QueueSpinner& operator=(const QueueSpinner&) = delete;
  void stop();

 private:
  static void end_all_at_exit();

  // Shared with the threads, so that one left running after the spinner has
  // gone still reads a live flag.
  std::shared_ptr<std::atomic<bool>> running_;
  // Guarded by the library's process-wide mutex; taken (and so emptied) by
  // whoever stops the threads.
  std::vector<std::thread> threads_;
};

// What a library object holds in ROS.
struct RosHandles
{
  boost::shared_ptr<ros::NodeHandle> node_handle;
  std::vector<ros::Subscriber> subscribers;
  std::vector<ros::Publisher> publishers;
};

// Ends the handles of an object being destroyed: at once, or, inside a
// handler of a library object, on the library's own thread (ending a
// subscription waits for its callbacks running on other threads, and one of
// those may be an app function waiting for this thread); after the process's
// exit has ended the library, never.
void end_handles(RosHandles handles);

}  // namespace detail
}  // namespace cpp_api

#endif  // CPP_API_LIBRARY_THREADS_H
