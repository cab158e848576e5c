// Per-object throttle for repeated log lines (ROS time), so that a line that
// can come with every frame is written at most once per period.
#pragma once

#include <map>
#include <string>

#include <ros/time.h>

namespace vision_apps
{

class LogThrottle
{
 public:
  // True when the line `key` was not let through within the last period_s.
  bool allow(const std::string& key, double period_s)
  {
    const ros::Time now = ros::Time::now();
    auto it = last_.find(key);
    if (it != last_.end() && now >= it->second && (now - it->second).toSec() < period_s)
    {
      return false;
    }
    last_[key] = now;
    return true;
  }

 private:
  std::map<std::string, ros::Time> last_;  // guarded by the owner's thread or lock
};

}  // namespace vision_apps
