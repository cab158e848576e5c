// One way to answer: the response text (level tag + text) and the log line
// ("Nav: " + text, same level, logger "ros.core_api_nodes") come from the
// same place (zarl_common/answer.h), so they cannot drift apart.
#pragma once

#include <string>

#include <zarl_common/answer.h>

namespace navigation_api
{

using Level = zarl_common::Level;

// "[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] " or "[FATAL] ".
using zarl_common::level_tag;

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
  zarl_common::tagged_answer(res, success, level, level, "Nav: ", text);
}

}  // namespace navigation_api
