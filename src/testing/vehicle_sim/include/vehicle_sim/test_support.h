// Small helpers shared by the rostest gtests of the project.
#ifndef VEHICLE_SIM_TEST_SUPPORT_H
#define VEHICLE_SIM_TEST_SUPPORT_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

// Records every log line of the process (level and text) while it exists.
// With capture_debug, the "ros" logger (and so every logger below it) is set
// to DEBUG, so that DEBUG lines are produced and recorded too.
class LogRecorder : public ros::console::LogAppender
{
public:
  struct Line
  {
    ros::console::Level level;
    std::string text;
  };

  explicit LogRecorder(bool capture_debug = true);
  ~LogRecorder() override;
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  void log(ros::console::Level level, const char* str, const char* file, const char* function, int line) override;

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
