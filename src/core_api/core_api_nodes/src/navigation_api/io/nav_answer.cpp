#include "io/nav_answer.h"

#include <cstdio>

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
  zarl_common::log_line(level, log_text);
  return level_tag(level) + text;
}

std::string fixed6(double value)
{
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.6f", value);
  return buffer;
}

}  // namespace navigation_api
