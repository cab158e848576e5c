// The system namespace as onboard apps learn it: the first line of
// core_api's "global_namespace.yaml". Pure text rules, no ROS.
#ifndef CPP_API_NAMESPACE_LINE_H
#define CPP_API_NAMESPACE_LINE_H

#include <string>

namespace cpp_api
{
namespace detail
{

// The first line of `content` (everything before the first line feed) with
// trailing blanks, tabs and carriage returns removed.
std::string first_line_trimmed(const std::string& content);

// True for a namespace that ROS accepts in ROS_NAMESPACE: relative ("zarl")
// or absolute ("/zarl"), nested ("a/b"), or empty (the root namespace); not
// one with blanks, "~", or characters other than letters, digits, "_", "/".
bool is_ros_namespace(const std::string& name);

}  // namespace detail
}  // namespace cpp_api

#endif  // CPP_API_NAMESPACE_LINE_H
