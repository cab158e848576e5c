// telemix: DJI telemetry under the bridge's names.
#include "telemix/telemix.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "telemix");
  Telemix node;
  ros::spin();
  return 0;
}
