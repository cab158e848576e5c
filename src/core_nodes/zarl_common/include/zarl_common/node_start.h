// Starts a node's ROS client so that the node hands its name over cleanly
// when a second copy of it starts.
//
// ROS's rule for two nodes of one name: when the newer registers with the
// master, the master tells the older one to shut down. The master applies
// the rule to every registration (a topic, a service, a parameter
// subscription), whichever node makes it: an older node that registers
// anything after the newer one took its name takes the name back, and the
// master then shuts down the newer one. roscpp makes such a registration on
// its own, late: its /rosout log appender subscribes to the cached parameter
// "/rosout_disable_topics_generation" at the node's first log line. For a
// node that had logged nothing yet, that first line is roscpp's own
// "Shutdown request received.", so the older copy, told to give way, took its
// name back and both copies ended.
//
// Header only.
#pragma once

#include <ros/ros.h>

namespace zarl_common
{

// The parameter roscpp's /rosout appender reads (and so subscribes to) when a
// node logs.
constexpr char kRosoutTopicsSetting[] = "/rosout_disable_topics_generation";

// Call right after ros::init, before the node's object is built: starts ROS
// (which registers the node with the master, waiting for one to answer) and
// makes the appender's parameter subscription now, while the name is still
// this node's, so the node registers nothing on its way out. ROS started here
// runs until it is shut down (a signal, the master, ros::shutdown) or the
// program ends, not only while a node handle exists.
inline void start_ros_node()
{
  ros::start();
  bool disable_topics = false;
  ros::param::getCached(kRosoutTopicsSetting, disable_topics);
}

}  // namespace zarl_common
