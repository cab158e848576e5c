// knobkeeper: the parameter node.
#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "core_api_nodes/batch_scheduling.h"
#include "core_api_nodes/param_api/param_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "knobkeeper");
  core_api_nodes::useBatchScheduling();  // before ROS starts its threads, which inherit it
  // ROS (and its logging to the console and /rosout) runs until the program
  // ends; the name goes over cleanly to a second copy.
  zarl_common::start_ros_node();
  const std::string folder = param_api::defaultParamFolder();
  param_api::loadSavedParameters(folder);  // before the node re-creates and saves anything
  ParamAPI node(folder);
  ros::waitForShutdown();
  return 0;
}
