// An app that returns from main while its library objects live, their
// functions busy, exits with code 0 and leaves the ROS graph: every time,
// over several runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <cpp_api/UserData.h>
#include <vehicle_sim/test_support.h>

namespace
{

const int kRuns = 10;
const double kRunLimit_s = 30.0;

// The node name the app printed ("node <name>"), or "" when none.
std::string node_of(const std::string& output)
{
  std::istringstream lines(output);
  const std::string prefix = "node ";
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      return line.substr(prefix.size());
  return "";
}

bool registered(const std::string& node)
{
  std::vector<std::string> nodes;
  EXPECT_TRUE(ros::master::getNodes(nodes));
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

TEST(ReturningFromMain, WithLiveObjectsTheAppExitsCleanlyEveryTime)
{
  // The topic the app subscribes just before it returns.
  ros::NodeHandle nh;
  ros::Publisher outside = nh.advertise<cpp_api::UserData>("/live_objects_outside", 1, true);
  outside.publish(cpp_api::UserData());
  for (int run = 0; run < kRuns; ++run)
  {
    const vehicle_sim::ProgramResult app = vehicle_sim::run_program({LIVE_OBJECTS_APP}, kRunLimit_s);
    ASSERT_FALSE(app.timed_out) << "run " << run << " did not end:\n" << app.output;
    ASSERT_EQ(0, app.exit_code) << "run " << run << ":\n" << app.output;
    const std::string node = node_of(app.output);
    ASSERT_FALSE(node.empty()) << "run " << run << ":\n" << app.output;
    EXPECT_FALSE(registered(node)) << "run " << run << ": " << node << " is still registered at the master";
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "exit_with_live_objects");
  return RUN_ALL_TESTS();
}
