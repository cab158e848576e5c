// Absolute names of the vision nodes: "/" + system namespace + suffix.
#pragma once

#include <string>

namespace vision_apps
{

// "/" + ns + suffix (suffix begins with "/"), with no doubled slash when the
// namespace is empty or written with slashes of its own. Throws
// std::invalid_argument when the result is no valid ROS name.
std::string absoluteName(const std::string& ns, const std::string& suffix);

}  // namespace vision_apps
