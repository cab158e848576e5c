// A second onboard app for the user data tests: publishes one known
// cpp_api::UserData on "talker_chat" ten times a second until shut down.
#include <cpp_api/navigation.h>

int main()
{
  Navigation nav;  // starts ROS in the system namespace
  const int index = nav.userAdvertise("talker_chat");
  cpp_api::UserData data;
  data.header.frame_id = "talker";
  data.data_string = {"from the talker", "second"};
  data.data_double = {42.0, -0.5};
  ros::WallRate rate(10.0);
  while (ros::ok())
  {
    nav.userPublish(index, data);
    rate.sleep();
  }
  return 0;
}
