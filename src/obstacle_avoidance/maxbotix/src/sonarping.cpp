// sonarping: the Maxbotix sonar node. It only starts the ROS client under its
// node name and ends; the sonar's scans ("maxbotix/ultrasonic") come from a
// driver outside the system.
#include <ros/ros.h>

int main(int argc, char** argv)
{
  ros::init(argc, argv, "sonarping");
  return 0;
}
