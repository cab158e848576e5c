#include "namespace_line.h"

#include <ros/names.h>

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

bool is_ros_namespace(const std::string& name)
{
  // As ROS reads ROS_NAMESPACE: cleaned, made absolute, then validated.
  std::string absolute = ros::names::clean(name);
  if (absolute.empty() || absolute[0] != '/')
    absolute = "/" + absolute;
  std::string error;
  return ros::names::validate(absolute, error);
}

}  // namespace detail
}  // namespace cpp_api
