// One way to answer: the response text (level tag + text) and the log line
// ("Nav: " + text, same level, logger "ros.core_api_nodes") come from the
// same place, so they cannot drift apart.
#pragma once

#include <string>

namespace navigation_api {

enum class Level { DEBUG, INFO, WARN, ERROR, FATAL };

// "[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] " or "[FATAL] ".
const char* level_tag(Level level);

// Logs "Nav: " + text at the level.
void nav_log(Level level, const std::string& text);

// Logs "Nav: " + text and returns tag + text.
std::string nav_answer(Level level, const std::string& text);

// For the few answers whose log line differs from the response text:
// logs log_line as given (it carries its own "Nav: ") and returns tag + text.
std::string nav_answer(Level level, const std::string& text, const std::string& log_line);

// Fills success and message of any core_api response.
template <class Response>
void answer(Response& res, bool success, Level level, const std::string& text)
{
  res.success = success;
  res.message = nav_answer(level, text);
}

// Numbers in response texts: fixed notation, six decimals.
std::string fixed6(double value);

}  // namespace navigation_api
