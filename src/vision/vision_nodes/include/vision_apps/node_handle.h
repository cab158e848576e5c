// The node handle of a vision node: its callbacks go to `queue`, or to ROS's
// global queue when none is given (a test hosts the node on a queue of its
// own).
#pragma once

#include <ros/callback_queue.h>
#include <ros/node_handle.h>

namespace vision_apps
{

inline ros::NodeHandle handleOn(ros::CallbackQueue* queue)
{
  ros::NodeHandle node_handle;
  if (queue)
  {
    node_handle.setCallbackQueue(queue);
  }
  return node_handle;
}

}  // namespace vision_apps
