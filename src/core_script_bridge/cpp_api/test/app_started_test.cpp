// An onboard app that initialises ROS itself before it builds a Navigation:
// the library keeps the app's node and namespace, data from another process
// arrives on relative and absolute topics, and destroying the Navigation
// leaves the app's own ROS use working.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <cpp_api/navigation.h>
#include <std_msgs/Int32.h>
#include <vehicle_sim/test_support.h>

#include "service_doubles.h"

// Where the app's functions (plain function pointers, as an app writes
// them) put what they receive, and how a test waits for it.
template <class Message>
using Inbox = vehicle_sim::MessageLog<Message>;

namespace
{

const double kWait_s = 30.0;

std::unique_ptr<Navigation> nav;

Inbox<cpp_api::UserData> relative_inbox, absolute_inbox;
void relative_fn(void* m)
{
  relative_inbox.put(*static_cast<cpp_api::UserData*>(m));
}
void absolute_fn(void* m)
{
  absolute_inbox.put(*static_cast<cpp_api::UserData*>(m));
}

TEST(AppStartedRos, TheLibraryKeepsTheAppsNodeAndNamespace)
{
  EXPECT_EQ(0u, ros::this_node::getName().find("/abc/")) << ros::this_node::getName();
  EXPECT_EQ(std::string::npos, ros::this_node::getName().find("onboard_script")) << ros::this_node::getName();
  const char* ros_namespace = getenv("ROS_NAMESPACE");
  EXPECT_TRUE(ros_namespace == nullptr || std::string(ros_namespace).find("elsewhere") == std::string::npos);

  cpp_api_test::ServiceDoubles doubles;  // in the app's namespace
  EXPECT_EQ(0, nav->arm());
  EXPECT_EQ(1u, doubles.arm.requests().size());
}

TEST(AppStartedRos, DataFromAnotherProcessArrivesOnRelativeAndAbsoluteTopics)
{
  nav->userSubscribe("talker_chat", relative_fn);
  ASSERT_TRUE(relative_inbox.wait_for_count(1, kWait_s));
  EXPECT_EQ("from the talker", relative_inbox.messages().at(0).data_string.at(0));
  EXPECT_EQ(42.0, relative_inbox.messages().at(0).data_double.at(0));

  nav->userSubscribe("/abc/talker_chat", absolute_fn);  // the same topic: replaces the function
  ASSERT_TRUE(absolute_inbox.wait_for_count(1, kWait_s));
  EXPECT_EQ("from the talker", absolute_inbox.messages().at(0).data_string.at(0));
  relative_inbox.clear();
  ASSERT_TRUE(absolute_inbox.wait_for_count(3, kWait_s));
  EXPECT_EQ(0u, relative_inbox.size());
}

TEST(AppStartedRos, DestroyingTheNavigationLeavesTheAppsRosRunning)
{
  ros::NodeHandle nh;
  Inbox<int> own;
  ros::Subscriber subscriber =
      nh.subscribe<std_msgs::Int32>("own_topic", 10, [&own](const std_msgs::Int32::ConstPtr& m) { own.put(m->data); });
  ros::Publisher publisher = nh.advertise<std_msgs::Int32>("own_topic", 10);

  nav.reset();
  EXPECT_TRUE(ros::ok());
  std_msgs::Int32 value;
  value.data = 7;
  EXPECT_TRUE(vehicle_sim::wait_until(
      [&] {
        publisher.publish(value);
        return own.size() > 0;
      },
      kWait_s, 0.1));
  EXPECT_TRUE(ros::ok());
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "app_node");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(1);  // the app's own spinner
  spinner.start();
  nav.reset(new Navigation("elsewhere"));
  const int result = RUN_ALL_TESTS();
  nav.reset();
  return result;
}
