// blobseer: the colour object tracker and follow controller.
#include <ros/ros.h>

#include "vision_apps/object_tracking/blobseer.h"
#include "vision_apps/object_tracking/interrupt_watcher.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "blobseer", ros::init_options::NoSigintHandler);
  ros::NodeHandle node_handle;
  vision_apps::Blobseer node;
  vision_apps::InterruptWatcher interrupt([&node] { node.holdAndShutdown(); });
  ros::spin();
  return 0;
}
