// A wait that ends on the event it waits for, or at a limit on the ROS clock.
//
// The waiting thread sleeps until notify() is called (by the callback that
// stores a new vehicle state, for instance) and then checks its condition
// again; the limit follows ROS time, so it also holds on simulated time.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include <ros/duration.h>

namespace navigation_api
{

class EventWait
{
 public:
  // Wakes every waiting thread to check its condition again. Call it after
  // the data the conditions read has changed.
  void notify();

  // True as soon as ready() holds (checked at once and after every notify()).
  // False once `limit` of ROS time has passed with ready() false, or as soon
  // as give_up() holds. ready() and give_up() run on the waiting thread with
  // this object's lock held: they may take other locks but must not call
  // notify().
  bool wait_for(const std::function<bool()>& ready, ros::Duration limit, const std::function<bool()>& give_up);

 private:
  std::mutex mutex_;  // orders notify() against the conditions' checks
  std::condition_variable changed_;
};

}  // namespace navigation_api
