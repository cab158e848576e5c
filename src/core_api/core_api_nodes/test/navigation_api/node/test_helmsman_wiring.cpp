// helmsman on a real ROS master: what it subscribes, what it serves, and how
// it starts. The node is hosted in this process.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <boardid/boardid.h>
#include <gtest/gtest.h>
#include <ros/ros.h>
#include <xmlrpcpp/XmlRpcValue.h>

#include "node/navigation_api.h"

namespace
{

// Hosts a NavigationAPI in this test process against a live ROS master and checks, from the
// master's own records, which topics it subscribes for a mavros or a DJI vehicle. It also checks
// that its navigation services answer while start() is blocked, and a few answers that need no
// vehicle. wait_until polls a condition every 20 ms and checks it once more after the deadline, so
// a condition that turns true at the very end still counts. subscribed_topics is the only view of
// the node's wiring, so SetUp first waits for it to be empty. Each wiring case then compares it
// with expected_topics, which resolves relative names the way the master reports them.
bool wait_until(const std::function<bool()>& condition, double timeout_s)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline)
  {
    if (condition())
    {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Topics this process subscribes, from the master's system state.
std::set<std::string> subscribed_topics()
{
  // getSystemState takes the caller's name as its one argument and returns publishers, subscribers
  // and services in that order, so index 1 of the payload is the subscriber list.
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  std::set<std::string> topics;
  // On a failed master call the set comes back empty.
  if (!ros::master::execute("getSystemState", args, result, payload, true))
  {
    return topics;
  }
  XmlRpc::XmlRpcValue& subscribers = payload[1];
  for (int i = 0; i < subscribers.size(); ++i)
  {
    // Each subscriber entry is a pair: the topic name, then the names of the nodes subscribed to
    // it. Only topics that list this process's node are kept.
    const std::string topic = subscribers[i][0];
    for (int j = 0; j < subscribers[i][1].size(); ++j)
    {
      if (static_cast<std::string>(subscribers[i][1][j]) == ros::this_node::getName())
      {
        topics.insert(topic);
      }
    }
  }
  return topics;
}

std::set<std::string> resolved(const std::set<std::string>& names)
{
  std::set<std::string> out;
  for (const std::string& name : names)
  {
    // The master reports absolute names, so a relative name such as parameter_updated is resolved
    // in this node's namespace first, e.g. to /parameter_updated for a node at the root.
    out.insert(ros::names::resolve(name));
  }
  return out;
}

// Subscribed whatever the vehicle type, so both wiring cases expect these on top of their own
// topics.
const std::set<std::string> COMMON_TOPICS = {"parameter_updated", "navigation/position_set_topic"};
// The goal layers' action clients listen here too.
const std::set<std::string> ACTION_CLIENT_TOPICS = {"goalrunner_pos/status",   "goalrunner_pos/feedback",
                                                    "goalrunner_pos/result",   "goalrunner_vel/status",
                                                    "goalrunner_vel/feedback", "goalrunner_vel/result"};

std::set<std::string> expected_topics(const std::set<std::string>& own)
{
  std::set<std::string> all = own;
  all.insert(COMMON_TOPICS.begin(), COMMON_TOPICS.end());
  all.insert(ACTION_CLIENT_TOPICS.begin(), ACTION_CLIENT_TOPICS.end());
  return resolved(all);
}

class HelmsmanWiring : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    device_type = "laptop";  // a board with an RC switch
    // Clearing the private flag makes the mavros wiring the starting point of every case, even if
    // a DJI case stopped before its own cleanup.
    ros::param::del("~is_dji");
    // The node lives in this process, so the previous case's NavigationAPI must be unregistered at
    // the master before an exact comparison of topic sets can succeed; up to 10 s is allowed for
    // that.
    ASSERT_TRUE(wait_until([] { return subscribed_topics().empty(); }, 10.0)) << "a previous node is still up";
  }
};

TEST_F(HelmsmanWiring, MavrosVehicleSubscribesTheBridgeTopicsOnly)
{
  NavigationAPI node;
  const std::set<std::string> expected = expected_topics(
      {"mavros/local_position/local", "mavros/imu/data_euler", "mavros/mission/waypoint_achieved",
       "mavros/mission/waypoints", "mavros/home_position", "mavros/state", "mavros/param/boot_complete", "mavros/rc/in",
       "mavros/extended_state", "mavros/global_position/global", "mavros/global_position/rel_alt"});
  // The comparison is exact, so an extra subscription fails it as well as a missing one; the loop
  // below names any stray dji_sdk topic in the failure output.
  EXPECT_TRUE(wait_until([&] { return subscribed_topics() == expected; }, 10.0));
  for (const std::string& topic : subscribed_topics())
  {
    EXPECT_EQ(std::string::npos, topic.find("dji_sdk/")) << topic;
  }
}

TEST_F(HelmsmanWiring, DjiVehicleSubscribesTheFiveDjiTopicsAndTheCommonOnes)
{
  // Set before the node is constructed, and deleted again at the end so later cases get the mavros
  // wiring.
  ros::param::set("~is_dji", true);
  NavigationAPI node;
  const std::set<std::string> expected =
      expected_topics({"dji_sdk/local_position_ned", "dji_sdk/attitude_euler_ned", "dji_sdk/flight_status",
                       "dji_sdk/sdk_info", "dji_sdk/gps_position"});
  EXPECT_TRUE(wait_until([&] { return subscribed_topics() == expected; }, 10.0));
  for (const std::string& topic : subscribed_topics())
  {
    EXPECT_EQ(std::string::npos, topic.find("mavros/")) << topic;
  }
  ros::param::del("~is_dji");
}

// Calls a service with its own type (a wrong type would fail the call); every
// answer carries a level-tagged text.
template <class Srv>
void expect_answered(const std::string& service)
{
  Srv srv;
  ASSERT_TRUE(ros::service::call(service, srv)) << service;
  // front() on an empty string is undefined, so an empty message is compared as a blank instead
  // and fails the check.
  EXPECT_EQ('[', srv.response.message.empty() ? ' ' : srv.response.message.front())
      << service << ": " << srv.response.message;
}

TEST_F(HelmsmanWiring, AllTwentyServicesAnswerWithTheirTypesWhileGoalrunnerIsAwaited)
{
  // Held through a pointer so the node can be destroyed while start() is still running on the
  // other thread.
  std::unique_ptr<NavigationAPI> node(new NavigationAPI);
  // start() waits for goalrunner without limit; the services answer meanwhile.
  std::atomic<bool> returned{false};
  std::atomic<bool> started{false};
  // The thread gets a raw pointer, not the unique_ptr, so reset() below is what ends the node's
  // life.
  NavigationAPI* const raw = node.get();
  std::thread starter([&started, &returned, raw] {
    started = raw->start();
    returned = true;
  });

  // Waits up to 10 s for one advertised service before calling any of the twenty.
  ASSERT_TRUE(ros::service::waitForService("navigation/access_request", ros::Duration(10.0)));
  expect_answered<core_api::Arm>("navigation/arm");
  expect_answered<core_api::Disarm>("navigation/disarm");
  expect_answered<core_api::TakeOff>("navigation/take_off");
  expect_answered<core_api::Land>("navigation/land");
  expect_answered<core_api::PositionSet>("navigation/position_set");
  expect_answered<core_api::PositionSetGlobal>("navigation/position_set_global");
  expect_answered<core_api::VelocitySet>("navigation/velocity_set");
  expect_answered<core_api::PositionHold>("navigation/position_hold");
  expect_answered<core_api::WaypointClear>("navigation/waypoint_clear");
  expect_answered<core_api::WaypointGet>("navigation/waypoint_get");
  expect_answered<core_api::WaypointSet>("navigation/waypoint_set");
  expect_answered<core_api::WaypointSetCurrent>("navigation/waypoint_set_current");
  expect_answered<core_api::WaypointExecute>("navigation/waypoint_execute");
  expect_answered<core_api::WaypointPause>("navigation/waypoint_pause");
  expect_answered<core_api::ExecScript>("navigation/exec_script");
  expect_answered<core_api::SetHome>("navigation/set_home");
  expect_answered<core_api::GeofenceSet>("navigation/geofence_set");
  expect_answered<core_api::GeofenceGet>("navigation/geofence_get");
  expect_answered<core_api::RTL>("navigation/rtl");
  expect_answered<core_api::AccessRequest>("navigation/access_request");

  EXPECT_FALSE(returned);  // still waiting for goalrunner
  // Destroying the node ends the wait.
  node.reset();
  // Joined before the check, so started holds the value start() itself returned.
  starter.join();
  // start() reports failure when its wait ends through destruction rather than through goalrunner.
  EXPECT_FALSE(started);
}

TEST_F(HelmsmanWiring, NoVehicleAtAllRefusesTakeoffWithTheLinkHint)
{
  NavigationAPI node;
  // No autopilot link exists here, so the takeoff check fails with the hint naming both the PX4
  // and the ArduPilot parameters.
  const NavigationAPI::safety_response_s response = node.safety_check(NavigationAPI::TAKEOFF);
  EXPECT_FALSE(response.success);
  EXPECT_EQ(
      "[FATAL] Takeoff Failed. Could not communicate with autopilot, make sure these parameters are set "
      "correctly: SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, "
      "SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1",
      response.message);
  // With no vehicle state received, the mode stays unknown.
  EXPECT_EQ(navigation_api::MODE_UNKNOWN, node.get_vehicle_mode());
  EXPECT_FALSE(node.is_armed());  // on the ground until told otherwise
}

TEST_F(HelmsmanWiring, BodyFrameNeedsTheCallersAttitude)
{
  NavigationAPI node;
  Eigen::Vector3d ned(7.0, 7.0, 7.0);
  // A null attitude makes bodyToNED refuse, and the 7, 7, 7 sentinel shows that the output was
  // left untouched.
  EXPECT_FALSE(node.bodyToNED(geometry_msgs::TwistStampedConstPtr(), Eigen::Vector3d(1.0, 0.0, 5.0), ned));
  EXPECT_EQ(Eigen::Vector3d(7.0, 7.0, 7.0), ned);

  geometry_msgs::TwistStampedPtr attitude(new geometry_msgs::TwistStamped);
  // twist.linear.z carries the yaw. With yaw π/2 the body x axis points east, so (1, 0, 5) becomes
  // NED (0, 1, 5), with z passed through exactly.
  attitude->twist.linear.z = M_PI / 2;  // heading east
  ASSERT_TRUE(node.bodyToNED(attitude, Eigen::Vector3d(1.0, 0.0, 5.0), ned));
  EXPECT_NEAR(0.0, ned.x(), 1e-6);
  EXPECT_NEAR(1.0, ned.y(), 1e-6);
  EXPECT_EQ(5.0, ned.z());
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "helmsman_wiring_test");
  // A NodeHandle kept for all of main keeps this process's ROS node started and registered while
  // cases build and destroy NavigationAPI instances.
  ros::NodeHandle nh;
  return RUN_ALL_TESTS();
}
