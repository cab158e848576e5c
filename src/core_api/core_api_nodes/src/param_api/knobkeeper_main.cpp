// knobkeeper: the parameter node.
#include <ros/ros.h>

#include "core_api_nodes/batch_scheduling.h"
#include "core_api_nodes/param_api/param_api.h"

int main(int argc, char** argv) {
  ros::init(argc, argv, "knobkeeper");
  core_api_nodes::useBatchScheduling();  // before ROS starts its threads, which inherit it
  ros::NodeHandle nh;  // ROS (and its logging to the console and /rosout) runs until the program ends
  const std::string folder = core_api_nodes::defaultParamFolder();
  core_api_nodes::loadSavedParameters(folder);  // before the node re-creates and saves anything
  core_api_nodes::ParamAPI node(folder);
  ros::waitForShutdown();
  return 0;
}
