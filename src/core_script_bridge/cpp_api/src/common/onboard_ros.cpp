#include "onboard_ros.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <ros/package.h>

#include "namespace_line.h"

namespace cpp_api
{
namespace detail
{
namespace
{

const char* const kNodeName = "onboard_script";

// Serialises the "is ROS up? then start it" step of objects built at once
// on several threads.
std::mutex start_mutex;

std::string checked(const std::string& name, const std::string& source)
{
  if (is_ros_namespace(name))
    return name;
  ROS_ERROR_STREAM("The system namespace '" << name << "' from " << source
                                            << " is not a valid ROS name; starting in the root namespace");
  return "";
}

std::string namespace_from_file()
{
  const std::string package_path = ros::package::getPath("core_api");
  if (package_path.empty())
  {
    ROS_ERROR(
        "The package core_api was not found (is the workspace sourced?); cannot read the system "
        "namespace, starting in the root namespace");
    return "";
  }
  const std::string path = package_path + "/param_files/global_namespace.yaml";
  std::ifstream file(path);
  std::stringstream content;
  if (file)
    content << file.rdbuf();
  if (!file)
  {
    ROS_ERROR_STREAM("Cannot read the system namespace file " << path << "; starting in the root namespace");
    return "";
  }
  const std::string name = first_line_trimmed(content.str());
  if (name.empty())
  {
    ROS_ERROR_STREAM("The system namespace file " << path
                                                  << " has an empty first line; starting in the root namespace");
    return "";
  }
  return checked(name, path);
}

}  // namespace

std::string start_ros_if_needed(const std::string* given)
{
  std::lock_guard<std::mutex> lock(start_mutex);
  if (ros::isInitialized())
    return "";
  const std::string name_space = given ? checked(*given, "the namespace argument") : namespace_from_file();
  setenv("ROS_NAMESPACE", name_space.c_str(), 1);
  int argc = 0;
  ros::init(argc, nullptr, kNodeName, ros::init_options::AnonymousName);
  // Started here rather than by the first node handle: roscpp shuts down a
  // ROS that a node handle started as soon as the last node handle goes, and
  // a ROS started again after that has lost its logging to /rosout (and a
  // socket each time). The app's objects may come and go; ROS stays up until
  // the process ends (or the app shuts it down).
  ros::start();
  return name_space;
}

std::string failure_reason(CallOutcome outcome, const std::string& resolved, const std::string& server_text)
{
  switch (outcome)
  {
    case CallOutcome::Unreachable:
      return "Service " + resolved + " could not be reached";
    case CallOutcome::CallFailed:
      return "Service " + resolved + " failed the call";
    case CallOutcome::Answered:
      break;
  }
  return server_text.empty() ? "Service " + resolved + " refused" : "Service " + resolved + " refused: " + server_text;
}

}  // namespace detail
}  // namespace cpp_api
