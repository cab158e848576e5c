// blobseer: the colour object tracker and follow controller.
#include <exception>
#include <memory>

#include <opencv2/core/utility.hpp>
#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "vision_apps/object_tracking/blobseer.h"
#include "vision_apps/object_tracking/interrupt_watcher.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "blobseer", ros::init_options::NoSigintHandler);
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  // One frame at a time on small images: OpenCV's worker pool only spins
  // (sched_yield) between the short calls, so all image work stays on the
  // callback thread.
  cv::setNumThreads(0);
  std::unique_ptr<vision_apps::Blobseer> node;
  try
  {
    node = std::make_unique<vision_apps::Blobseer>();
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("blobseer cannot start: %s", e.what());
    return 1;
  }
  vision_apps::InterruptWatcher interrupt([&node] { node->holdAndShutdown(); });
  ros::spin();
  return 0;
}
