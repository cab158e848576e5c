// An app's system namespace. One that cannot be used: the library says why
// at ERROR (naming the file) and starts ROS in the root namespace instead of
// throwing from inside ROS. One that ROS accepts, absolute ones included, is
// used as given. The first argument names the case.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <cpp_api/navigation.h>
#include <vehicle_sim/test_support.h>

namespace
{

std::string scenario;
// Outlives the test's log recording: when it goes, ROS (and its logging) ends.
std::unique_ptr<Navigation> nav;

TEST(NamespaceFallback, ErrorNamesTheCauseAndRosStartsInTheRootNamespace)
{
  if (scenario == "absolute_argument")
    return;
  vehicle_sim::LogRecorder logs(false);
  ASSERT_NO_THROW(nav.reset(new Navigation()));
  if (scenario == "no_package")
  {
    EXPECT_TRUE(logs.contains(ros::console::levels::Error, "The package core_api was not found"));
  }
  else
  {
    ASSERT_EQ("bad_name", scenario);
    EXPECT_TRUE(logs.contains(ros::console::levels::Error,
                              "The system namespace 'zarl x' from /"));  // the path follows
    EXPECT_TRUE(logs.contains(ros::console::levels::Error, "/param_files/global_namespace.yaml"));
  }
  EXPECT_EQ("/", ros::this_node::getNamespace());
  EXPECT_EQ(0u, ros::this_node::getName().find("/onboard_script_")) << ros::this_node::getName();
}

TEST(NamespaceArgument, AnAbsoluteNameIsUsedAsGiven)
{
  if (scenario != "absolute_argument")
    return;
  vehicle_sim::LogRecorder logs(false);
  ASSERT_NO_THROW(nav.reset(new Navigation("/zarl_abs")));
  EXPECT_EQ(0u, logs.count(ros::console::levels::Error, ""));
  EXPECT_EQ("/zarl_abs", ros::this_node::getNamespace());
  EXPECT_EQ(0u, ros::this_node::getName().find("/zarl_abs/onboard_script_")) << ros::this_node::getName();
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  scenario = argc > 1 ? argv[1] : "";
  const int result = RUN_ALL_TESTS();
  nav.reset();
  return result;
}
