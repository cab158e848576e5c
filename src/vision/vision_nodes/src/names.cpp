/*
 * Turns a namespace and a suffix into one absolute ROS name, throwing std::invalid_argument when
 * ROS rejects the result.
 */
#include "vision_apps/names.h"

#include <stdexcept>

#include <ros/names.h>

namespace vision_apps
{

std::string absoluteName(const std::string& ns, const std::string& suffix)
{
  const size_t first = ns.find_first_not_of('/');
  const size_t last = ns.find_last_not_of('/');
  // Example: "//zarl/" trims to "zarl"; an empty or all-slash namespace leaves an empty bare name,
  // so the suffix stands alone.
  const std::string bare = first == std::string::npos ? std::string() : ns.substr(first, last - first + 1);
  const std::string name = bare.empty() ? suffix : "/" + bare + suffix;
  std::string problem;
  if (!ros::names::validate(name, problem))
  {
    throw std::invalid_argument("the system namespace '" + ns + "' gives no valid ROS name: " + problem);
  }
  return name;
}

}  // namespace vision_apps
