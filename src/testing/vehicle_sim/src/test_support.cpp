#include "vehicle_sim/test_support.h"

#include <chrono>
#include <thread>

namespace vehicle_sim
{

bool wait_until(const std::function<bool()>& predicate, double timeout_s, double poll_s)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (true)
  {
    if (predicate())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return predicate();
    std::this_thread::sleep_for(std::chrono::duration<double>(poll_s));
  }
}

LogRecorder::LogRecorder(bool capture_debug)
{
  if (capture_debug &&
      ros::console::set_logger_level(ROSCONSOLE_ROOT_LOGGER_NAME, ros::console::levels::Debug))
    ros::console::notifyLoggerLevelsChanged();
  ros::console::register_appender(this);
}

LogRecorder::~LogRecorder()
{
  ros::console::deregister_appender(this);
}

void LogRecorder::log(ros::console::Level level, const char* str, const char*, const char*, int)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Line{ level, str ? std::string(str) : std::string() });
  }
  changed_.notify_all();
}

std::vector<LogRecorder::Line> LogRecorder::lines() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogRecorder::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

size_t LogRecorder::count(const std::string& text) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Line& l : lines_)
    if (l.text.find(text) != std::string::npos)
      ++n;
  return n;
}

size_t LogRecorder::count(ros::console::Level level, const std::string& text) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Line& l : lines_)
    if (l.level == level && l.text.find(text) != std::string::npos)
      ++n;
  return n;
}

bool LogRecorder::contains(const std::string& text) const
{
  return count(text) > 0;
}

bool LogRecorder::contains(ros::console::Level level, const std::string& text) const
{
  return count(level, text) > 0;
}

bool LogRecorder::wait_for_line(const std::string& text, double timeout_s) const
{
  return wait_until([&] { return contains(text); }, timeout_s);
}

bool LogRecorder::wait_for_line(ros::console::Level level, const std::string& text, double timeout_s) const
{
  return wait_until([&] { return contains(level, text); }, timeout_s);
}

}  // namespace vehicle_sim
