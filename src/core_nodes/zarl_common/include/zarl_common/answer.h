// One way to answer a service: the answer's `success` and `message` and the
// matching log line come from one place, so the two texts cannot drift apart.
//
// Header only. The log line goes out under the logger of the package that
// includes this ("ros.<package>"), as the node's own ROS_* lines do; a log
// location keeps the level it was made with, so there is one per level.
#pragma once

#include <string>

#include <ros/console.h>

namespace zarl_common
{

enum class Level
{
  DEBUG,
  INFO,
  WARN,
  ERROR,
  FATAL
};

// The tag an answer's text starts with: "[DEBUG] ", "[INFO] ", "[WARN] ",
// "[ERROR] " or "[FATAL] ".
inline const char* level_tag(Level level)
{
  switch (level)
  {
    case Level::DEBUG:
      return "[DEBUG] ";
    case Level::INFO:
      return "[INFO] ";
    case Level::WARN:
      return "[WARN] ";
    case Level::ERROR:
      return "[ERROR] ";
    case Level::FATAL:
      return "[FATAL] ";
  }
  return "";
}

// Each translation unit gets its own copy, so the logger is always the
// including package's own.
namespace
{

// Logs `line` as it is at `level`.
inline void log_line(Level level, const std::string& line)
{
  switch (level)
  {
    case Level::DEBUG:
      ROS_LOG_STREAM(::ros::console::levels::Debug, ROSCONSOLE_DEFAULT_NAME, line);
      break;
    case Level::INFO:
      ROS_LOG_STREAM(::ros::console::levels::Info, ROSCONSOLE_DEFAULT_NAME, line);
      break;
    case Level::WARN:
      ROS_LOG_STREAM(::ros::console::levels::Warn, ROSCONSOLE_DEFAULT_NAME, line);
      break;
    case Level::ERROR:
      ROS_LOG_STREAM(::ros::console::levels::Error, ROSCONSOLE_DEFAULT_NAME, line);
      break;
    case Level::FATAL:
      ROS_LOG_STREAM(::ros::console::levels::Fatal, ROSCONSOLE_DEFAULT_NAME, line);
      break;
  }
}

}  // namespace

// Fills success and message of any answer and logs `log_text` at `log_level`.
template <class Response>
void answer_and_log(Response& res, bool success, const std::string& message, Level log_level,
                    const std::string& log_text)
{
  res.success = success;
  res.message = message;
  log_line(log_level, log_text);
}

// The usual answer: message `tag` + text, log line `log_prefix` + text at
// `log_level`.
template <class Response>
void tagged_answer(Response& res, bool success, Level tag, Level log_level, const std::string& log_prefix,
                   const std::string& text)
{
  answer_and_log(res, success, level_tag(tag) + text, log_level, log_prefix + text);
}

// An answer that is either an error or information, as the setup and
// payload services give them: "[ERROR] " + text logged at ERROR, or
// "[INFO] " + text logged at DEBUG only (the caller reads it in the answer).
template <class Response>
void error_or_info_answer(Response& res, bool success, bool is_error, const std::string& log_prefix,
                          const std::string& text)
{
  if (is_error)
    tagged_answer(res, success, Level::ERROR, Level::ERROR, log_prefix, text);
  else
    tagged_answer(res, success, Level::INFO, Level::DEBUG, log_prefix, text);
}

}  // namespace zarl_common
