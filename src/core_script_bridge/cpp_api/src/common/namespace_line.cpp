#include "namespace_line.h"

#include <cctype>

namespace cpp_api
{
namespace detail
{

std::string first_line_trimmed(const std::string& content)
{
  std::string line = content.substr(0, content.find('\n'));
  const size_t last_kept = line.find_last_not_of(" \t\r");
  line.erase(last_kept == std::string::npos ? 0 : last_kept + 1);
  return line;
}

bool is_plain_namespace(const std::string& name)
{
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  for (const char c : name)
  {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return false;
  }
  return true;
}

}  // namespace detail
}  // namespace cpp_api
