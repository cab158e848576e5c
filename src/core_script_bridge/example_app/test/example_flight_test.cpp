// Onboard apps against the whole system started from its launch file, with
// the simulated vehicle (PX4 or DJI, as the .test file says): this test is
// itself an app built on the libraries, and it runs the example app as its
// own process and follows the flight through the library's telemetry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>
#include <core_api/AccessRequest.h>
#include <vehicle_sim/test_support.h>

namespace
{

using vehicle_sim::wait_until;

Navigation* nav = nullptr;
Param* param = nullptr;

// --- what the app's functions saw ---------------------------------------------
vehicle_sim::MessageLog<geometry_msgs::Point> positions;  // local NED
vehicle_sim::MessageLog<std::string> parameter_names;

void record_position(void* message)
{
  const auto* p = static_cast<geometry_msgs::TwistStamped*>(message);
  geometry_msgs::Point point;
  point.x = p->twist.linear.x;
  point.y = p->twist.linear.y;
  point.z = p->twist.linear.z;
  positions.put(point);
}

void record_parameter(void* message)
{
  parameter_names.put(static_cast<std_msgs::String*>(message)->data);
}

// Did the vehicle pass within `tolerance_m` of (north, east) at least `up_m` high?
bool visited(double north, double east, double up_m, double tolerance_m)
{
  return positions.any(
      [&](const geometry_msgs::Point& p) { return std::hypot(p.x - north, p.y - east) < tolerance_m && -p.z > up_m; });
}

TEST(OnboardApp, RunsInTheSystemNamespaceAndReachesTheNodes)
{
  EXPECT_EQ(0u, ros::this_node::getName().find("/abc/onboard_script_")) << ros::this_node::getName();
  ASSERT_TRUE(ros::service::waitForService("navigation/arm", ros::Duration(60.0)));
  ASSERT_TRUE(ros::service::waitForService("param/param_get", ros::Duration(60.0)));

  // knobkeeper creates "global_namespace" just after start-up, and announces it.
  std::string name_space;
  EXPECT_TRUE(wait_until([&] { return !param->param_get("global_namespace", name_space); }, 30.0, 0.1));
  EXPECT_EQ("abc", name_space);
  nav->sysSubscribe(Navigation::param_updated, record_parameter);
  EXPECT_TRUE(parameter_names.wait_for_count(1, 10.0));

  // On the ground and disarmed, helmsman refuses a position.
  EXPECT_EQ(1, nav->position_set(1, 1, -2, 0, 0.5f, false, false, false, false));
}

// Not part of the DJI run (its .test file filters it out): a DJI vehicle
// arms with its take-off.
TEST(OnboardApp, ArmsAndDisarmsThroughHelmsman)
{
  core_api::AccessRequest access;
  access.request.enable_access = true;
  ASSERT_TRUE(wait_until(
      [&] { return ros::service::call("navigation/access_request", access) && access.response.success; }, 60.0, 1.0))
      << access.response.message;
  EXPECT_EQ(0, nav->arm());
  EXPECT_EQ(0, nav->disarm());
}

TEST(OnboardApp, TheExampleAppTakesOffFliesItsSquareAndLands)
{
  nav->sysSubscribe(Navigation::local_position, record_position);
  ASSERT_TRUE(positions.wait_for_count(1, 30.0)) << "no local position (on DJI it comes from telemix)";

  const vehicle_sim::ProgramResult app = vehicle_sim::run_program({EXAMPLE_APP_PATH}, 240.0);
  EXPECT_EQ(0, app.exit_code) << app.output;

  const double up_m = 2.5;  // the app flies at 3 m
  EXPECT_TRUE(visited(5, 0, up_m, 1.0));
  EXPECT_TRUE(visited(5, 5, up_m, 1.0));
  EXPECT_TRUE(visited(0, 5, up_m, 1.0));
  EXPECT_TRUE(visited(0, 0, up_m, 1.0));
  // Back on the ground where it started.
  EXPECT_TRUE(wait_until(
      [] {
        const geometry_msgs::Point last = positions.messages().back();
        return -last.z < 0.3 && std::hypot(last.x, last.y) < 1.0;
      },
      30.0, 0.1));
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // Like any app: the library starts ROS in the namespace of the system file.
  Navigation navigation;
  Param parameters;
  nav = &navigation;
  param = &parameters;
  return RUN_ALL_TESTS();
}
