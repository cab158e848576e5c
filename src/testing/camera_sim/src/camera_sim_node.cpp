// The simulated downward camera as a node of its own, for demos and system runs.
#include <ros/ros.h>

#include "camera_sim/simulated_camera.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "camera_sim");
  camera_sim::Config config;
  std::string problem;
  if (!camera_sim::readConfig(ros::NodeHandle("~"), config, problem))
  {
    ROS_FATAL("camera_sim: %s", problem.c_str());
    return 1;
  }
  camera_sim::SimulatedCamera camera(config);
  camera.start();
  ros::waitForShutdown();
  return 0;
}
