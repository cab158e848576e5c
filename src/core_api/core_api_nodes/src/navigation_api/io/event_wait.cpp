#include "io/event_wait.h"

#include <algorithm>
#include <chrono>

#include <ros/time.h>

namespace navigation_api
{

namespace
{

// On simulated time the limit cannot be turned into a wall-clock wait: the
// clock is looked at again after at most this long.
constexpr double SIM_TIME_CHECK_S = 0.005;

}  // namespace

void EventWait::notify()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
  }
  changed_.notify_all();
}

bool EventWait::wait_for(const std::function<bool()>& ready, ros::Duration limit, const std::function<bool()>& give_up)
{
  const ros::Time deadline = ros::Time::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true)
  {
    if (ready())
    {
      return true;
    }
    if (give_up())
    {
      return false;
    }
    const ros::Time now = ros::Time::now();
    if (now >= deadline)
    {
      return false;
    }
    double wait_s = (deadline - now).toSec();
    if (ros::Time::isSimTime())
    {
      wait_s = std::min(wait_s, SIM_TIME_CHECK_S);
    }
    changed_.wait_for(lock, std::chrono::duration<double>(wait_s));
  }
}

}  // namespace navigation_api
