// chaser as its own process: it comes up despite an unusable loop rate,
// creates its tunables, takes objects and updates, and offers nothing on the
// graph: no topic of its own, no service but ROS's logger services.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>
#include <string>

#include <geometry_msgs/TwistStamped.h>
#include <ros/master.h>
#include <ros/network.h>
#include <ros/ros.h>
#include <std_msgs/String.h>
#include <vehicle_sim/test_support.h>
#include <xmlrpcpp/XmlRpcClient.h>

namespace
{

const std::string kChaser = "/zarl/chaser";

// What a node offers on the graph, from the master's system state.
struct Offered
{
  std::set<std::string> publications;
  std::set<std::string> services;
  std::set<std::string> subscriptions;
};

Offered offeredBy(const std::string& node)
{
  Offered offered;
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  if (!ros::master::execute("getSystemState", args, result, payload, true))
  {
    return offered;
  }
  std::set<std::string>* lists[] = {&offered.publications, &offered.subscriptions, &offered.services};
  for (int kind = 0; kind < 3; ++kind)
  {
    for (int i = 0; i < payload[kind].size(); ++i)
    {
      const std::string name = payload[kind][i][0];
      for (int j = 0; j < payload[kind][i][1].size(); ++j)
      {
        if (std::string(payload[kind][i][1][j]) == node)
        {
          lists[kind]->insert(name);
        }
      }
    }
  }
  return offered;
}

// The process id the node reports through its own XML-RPC interface; 0 when
// it does not answer.
int pidOf(const std::string& node)
{
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  args[1] = node;
  if (!ros::master::execute("lookupNode", args, result, payload, false))
  {
    return 0;
  }
  std::string host, path;
  uint32_t port = 0;
  if (!ros::network::splitURI(payload, host, port))
  {
    return 0;
  }
  XmlRpc::XmlRpcClient client(host.c_str(), static_cast<int>(port), "/");
  XmlRpc::XmlRpcValue call_args, answer;
  call_args[0] = ros::this_node::getName();
  if (!client.execute("getPid", call_args, answer) || answer.getType() != XmlRpc::XmlRpcValue::TypeArray)
  {
    return 0;
  }
  return answer[2];
}

bool alive(const std::string& node)
{
  const int pid = pidOf(node);
  return pid > 0 && kill(pid, 0) == 0;
}

TEST(ChaserProcess, ComesUpTakesInputsAndOffersNothing)
{
  ASSERT_TRUE(vehicle_sim::wait_until([] { return ros::param::has("/zarl/parameters/zarl/obf_des_targetd"); }, 30.0))
      << "chaser did not create its tunables";
  std::string looprate;
  ros::param::get("/zarl/parameters/zarl/obf_looprate", looprate);
  EXPECT_EQ("1e9", looprate) << "the user's text is kept";
  ASSERT_TRUE(vehicle_sim::wait_until([] { return offeredBy(kChaser).subscriptions.size() >= 4; }, 30.0));

  ros::NodeHandle nh;
  ros::Publisher object = nh.advertise<geometry_msgs::TwistStamped>("object_detection/lpos", 1);
  ros::Publisher updated = nh.advertise<std_msgs::String>("parameter_updated", 10, true);
  ASSERT_TRUE(
      vehicle_sim::wait_until([&] { return object.getNumSubscribers() > 0 && updated.getNumSubscribers() > 0; }, 30.0));
  geometry_msgs::TwistStamped msg;
  msg.twist.linear.y = 1.0;
  for (const char* text : {"abc", "nan", "0"})
  {
    ros::param::set("/zarl/parameters/zarl/obf_looprate", std::string(text));
    std_msgs::String name;
    name.data = "obf_looprate";
    updated.publish(name);
    object.publish(msg);
  }
  // It stays up while the object ages past its limit and beyond.
  const ros::WallTime until = ros::WallTime::now() + ros::WallDuration(4.0);
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return !alive(kChaser) || ros::WallTime::now() >= until; }, 10.0, 0.2));
  EXPECT_TRUE(alive(kChaser));

  const Offered offered = offeredBy(kChaser);
  EXPECT_EQ(std::set<std::string>({"/rosout"}), offered.publications);
  EXPECT_EQ(std::set<std::string>({kChaser + "/get_loggers", kChaser + "/set_logger_level"}), offered.services);
  EXPECT_EQ(1u, offered.subscriptions.count("/zarl/object_detection/lpos"));
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "chaser_process_test");
  ros::NodeHandle nh;
  return RUN_ALL_TESTS();
}
