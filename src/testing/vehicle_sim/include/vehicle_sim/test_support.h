// Small helpers shared by the rostest gtests of the project.
#ifndef VEHICLE_SIM_TEST_SUPPORT_H
#define VEHICLE_SIM_TEST_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/console.h>
#include <ros/ros.h>

namespace vehicle_sim
{

// Polls `predicate` (every `poll_s` wall seconds) until it holds or
// `timeout_s` wall seconds have passed; returns its last value.
bool wait_until(const std::function<bool()>& predicate, double timeout_s, double poll_s = 0.005);

// Calls a service through a client made for this one call (as the nodes do).
// With wait_s > 0 it first waits up to that long for the service to appear.
template <class Service>
bool call_service(const std::string& name, Service& service, double wait_s = 0.0)
{
  ros::NodeHandle nh;
  ros::ServiceClient client = nh.serviceClient<Service>(name);
  if (wait_s > 0.0 && !client.waitForExistence(ros::Duration(wait_s)))
    return false;
  return client.call(service);
}

// What a program run by run_program did.
struct ProgramResult
{
  int exit_code = -1;      // -1 when it did not exit normally (or did not start)
  bool timed_out = false;  // killed after the time limit
  std::string output;      // standard output and standard error, interleaved
  double elapsed_s = 0.0;  // wall time from start to exit
};

// Runs a program from an argument vector (argv[0] a path or a name on PATH;
// no shell), with this process's environment plus `env`, standard input
// from /dev/null, and kills it (and what it started) after `timeout_s` wall
// seconds: zarl_common's runner, with standard error captured too.
ProgramResult run_program(const std::vector<std::string>& argv, double timeout_s,
                          const std::map<std::string, std::string>& env = {});

// Messages (or any values) a test receives, in arrival order and from any
// thread, and waits for. A test's own callbacks fill one with put();
// TopicLog fills one from a subscription. The conditions a test gives run
// without the log's lock, so they may read this log (or others).
template <class Message>
class MessageLog
{
 public:
  MessageLog() = default;
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  void put(const Message& message)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
      ++arrivals_;
    }
    arrived_.notify_all();
  }
  std::vector<Message> messages() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  size_t size() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }
  size_t count(const std::function<bool(const Message&)>& wanted) const
  {
    size_t n = 0;
    for (const Message& m : messages())
      if (wanted(m))
        ++n;
    return n;
  }
  bool any(const std::function<bool(const Message&)>& wanted) const
  {
    Message found;
    return first(wanted, found);
  }
  // Waits (wall time) until a message satisfying `wanted` is there.
  bool wait_for(const std::function<bool(const Message&)>& wanted, double timeout_s) const
  {
    return wait_until_arrived([&] { return any(wanted); }, timeout_s);
  }
  bool wait_for_count(size_t n, double timeout_s) const
  {
    return wait_until_arrived([&] { return size() >= n; }, timeout_s);
  }
  // Waits for the first message satisfying `wanted` and copies it into
  // `found`; false when none came.
  bool find(const std::function<bool(const Message&)>& wanted, Message& found, double timeout_s) const
  {
    return wait_until_arrived([&] { return first(wanted, found); }, timeout_s);
  }

 private:
  bool first(const std::function<bool(const Message&)>& wanted, Message& found) const
  {
    for (const Message& m : messages())
    {
      if (wanted(m))
      {
        found = m;
        return true;
      }
    }
    return false;
  }

  // Checks `done` at once, after every arrival and (for conditions on other
  // state) at least every 50 ms, until it holds or timeout_s wall seconds
  // have passed; returns its last value.
  bool wait_until_arrived(const std::function<bool()>& done, double timeout_s) const
  {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    while (true)
    {
      uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = arrivals_;
      }
      if (done())
        return true;
      const Clock::time_point now = Clock::now();
      if (now >= deadline)
        return done();
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)),
                          [&] { return arrivals_ != seen; });
    }
  }

  mutable std::mutex mutex_;  // guards messages_ and arrivals_
  mutable std::condition_variable arrived_;
  std::vector<Message> messages_;
  uint64_t arrivals_ = 0;  // messages put so far, cleared or not
};

// Asks a TopicLog for a callback queue and thread of its own.
struct OwnThread
{};
constexpr OwnThread own_thread{};

// Every message of one topic, in arrival order, from a subscription (queue
// size 1000) on the global callback queue; or on the callback queue of the
// node handle given (a test's own queue and spinner); or on a queue and
// thread of the log's own, apart from every node's.
template <class Message>
class TopicLog : public MessageLog<Message>
{
 public:
  explicit TopicLog(const std::string& topic) : TopicLog(ros::NodeHandle(), topic) {}
  TopicLog(ros::NodeHandle nh, const std::string& topic)
  {
    subscriber_ = nh.subscribe(topic, 1000, &TopicLog::message_cb, this);
  }
  TopicLog(const std::string& topic, OwnThread)
      : queue_(std::make_unique<ros::CallbackQueue>()), spinner_(std::make_unique<ros::AsyncSpinner>(1, queue_.get()))
  {
    ros::NodeHandle nh;
    nh.setCallbackQueue(queue_.get());
    subscriber_ = nh.subscribe(topic, 1000, &TopicLog::message_cb, this);
    spinner_->start();
  }
  ~TopicLog()
  {
    if (spinner_)
      spinner_->stop();
    subscriber_.shutdown();
  }
  // True once a publisher of the topic is connected.
  bool connected() const { return subscriber_.getNumPublishers() > 0; }

 private:
  void message_cb(const typename Message::ConstPtr& message) { this->put(*message); }

  std::unique_ptr<ros::CallbackQueue> queue_;  // with own_thread only
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  ros::Subscriber subscriber_;
};

// Records every log line of the process (level and text) while it exists.
// With capture_debug, the "ros" logger (and so every logger below it) is set
// to DEBUG, so that DEBUG lines are produced and recorded too.
//
// Recorders may be made before ROS starts, live side by side, and end after
// ROS has shut down: they share one appender that is handed to rosconsole
// once and never taken back, so ending a recorder never calls into the
// logging system (which ROS takes down when it shuts down).
class LogRecorder
{
 public:
  struct Line
  {
    ros::console::Level level;
    std::string text;
  };

  explicit LogRecorder(bool capture_debug = true);
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  // Records one line (called for every log line of the process).
  void log(ros::console::Level level, const char* str);

  std::vector<Line> lines() const;
  void clear();
  // Lines whose text contains `text` (at `level` only, in the second form).
  size_t count(const std::string& text) const;
  size_t count(ros::console::Level level, const std::string& text) const;
  bool contains(const std::string& text) const;
  bool contains(ros::console::Level level, const std::string& text) const;
  bool wait_for_line(const std::string& text, double timeout_s) const;
  bool wait_for_line(ros::console::Level level, const std::string& text, double timeout_s) const;

 private:
  mutable std::mutex mutex_;  // guards lines_
  mutable std::condition_variable changed_;
  std::vector<Line> lines_;
};

}  // namespace vehicle_sim

#endif  // VEHICLE_SIM_TEST_SUPPORT_H
