/*
 * Builds navigation answers: each logs a line at the given level and returns the level tag
 * followed by the text.
 */
#include "io/nav_answer.h"

namespace navigation_api
{

void nav_log(Level level, const std::string& text)
{
  zarl_common::log_line(level, "Nav: " + text);
}

std::string nav_answer(Level level, const std::string& text)
{
  nav_log(level, text);
  return level_tag(level) + text;
}

std::string nav_answer(Level level, const std::string& text, const std::string& log_text)
{
  // Logged as given, with no "Nav: " added here.
  zarl_common::log_line(level, log_text);
  return level_tag(level) + text;
}

}  // namespace navigation_api
