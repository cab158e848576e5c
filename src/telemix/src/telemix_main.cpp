// telemix: DJI telemetry under the bridge's names.
#include <zarl_common/node_start.h>

#include "telemix/telemix.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "telemix");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  Telemix node;
  ros::spin();
  return 0;
}
