#include "io/nav_answer.h"

#include <cstdio>

#include <ros/console.h>

namespace navigation_api {

namespace {
const char* const LOGGER = "ros.core_api_nodes";
}

const char* level_tag(Level level)
{
  switch (level) {
    case Level::DEBUG: return "[DEBUG] ";
    case Level::INFO: return "[INFO] ";
    case Level::WARN: return "[WARN] ";
    case Level::ERROR: return "[ERROR] ";
    case Level::FATAL: return "[FATAL] ";
  }
  return "";
}

namespace {

// One macro use per level: a log location must keep a fixed level.
void log_line(Level level, const std::string& line)
{
  switch (level) {
    case Level::DEBUG: ROS_LOG_STREAM(::ros::console::levels::Debug, LOGGER, line); break;
    case Level::INFO: ROS_LOG_STREAM(::ros::console::levels::Info, LOGGER, line); break;
    case Level::WARN: ROS_LOG_STREAM(::ros::console::levels::Warn, LOGGER, line); break;
    case Level::ERROR: ROS_LOG_STREAM(::ros::console::levels::Error, LOGGER, line); break;
    case Level::FATAL: ROS_LOG_STREAM(::ros::console::levels::Fatal, LOGGER, line); break;
  }
}

}  // namespace

void nav_log(Level level, const std::string& text)
{
  log_line(level, "Nav: " + text);
}

std::string nav_answer(Level level, const std::string& text)
{
  nav_log(level, text);
  return level_tag(level) + text;
}

std::string nav_answer(Level level, const std::string& text, const std::string& log_text)
{
  log_line(level, log_text);
  return level_tag(level) + text;
}

std::string fixed6(double value)
{
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.6f", value);
  return buffer;
}

}  // namespace navigation_api
