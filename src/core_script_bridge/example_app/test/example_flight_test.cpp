// Onboard apps against the whole system started from its launch file, with
// the simulated vehicle (PX4 or DJI, as the .test file says): this test is
// itself an app built on the libraries, and it runs the example app as its
// own process and follows the flight through the library's telemetry.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>
#include <core_api/AccessRequest.h>

extern char** environ;

namespace
{

Navigation* nav = nullptr;
Param* param = nullptr;

// Waits (wall time) until `done` holds.
template <class Predicate>
bool wait_for(Predicate done, double timeout_s, double poll_s = 0.1)
{
  const ros::WallTime end = ros::WallTime::now() + ros::WallDuration(timeout_s);
  while (!done() && ros::WallTime::now() < end)
    ros::WallDuration(poll_s).sleep();
  return done();
}

// --- what the app's functions saw ---------------------------------------------
std::mutex seen_mutex;  // guards positions and parameter_names
std::vector<geometry_msgs::Point> positions;  // local NED
std::vector<std::string> parameter_names;

void record_position(void* message)
{
  const auto* p = static_cast<geometry_msgs::TwistStamped*>(message);
  geometry_msgs::Point point;
  point.x = p->twist.linear.x;
  point.y = p->twist.linear.y;
  point.z = p->twist.linear.z;
  std::lock_guard<std::mutex> lock(seen_mutex);
  positions.push_back(point);
}

void record_parameter(void* message)
{
  std::lock_guard<std::mutex> lock(seen_mutex);
  parameter_names.push_back(static_cast<std_msgs::String*>(message)->data);
}

// Did the vehicle pass within `tolerance_m` of (north, east) at least `up_m` high?
bool visited(double north, double east, double up_m, double tolerance_m)
{
  std::lock_guard<std::mutex> lock(seen_mutex);
  for (const geometry_msgs::Point& p : positions)
  {
    if (std::hypot(p.x - north, p.y - east) < tolerance_m && -p.z > up_m)
      return true;
  }
  return false;
}

// Runs a program with an argument vector; its exit code, or -1 when it had
// not ended within `timeout_s` (it is then killed).
int run_program(const std::string& path, double timeout_s)
{
  std::vector<char*> argv = { const_cast<char*>(path.c_str()), nullptr };
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return -2;
  int status = 0;
  bool ended = false;
  wait_for([&] { return ended || (ended = waitpid(pid, &status, WNOHANG) == pid); }, timeout_s, 0.2);
  if (!ended)
  {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(OnboardApp, RunsInTheSystemNamespaceAndReachesTheNodes)
{
  EXPECT_EQ(0u, ros::this_node::getName().find("/abc/onboard_script_")) << ros::this_node::getName();
  ASSERT_TRUE(ros::service::waitForService("navigation/arm", ros::Duration(60.0)));
  ASSERT_TRUE(ros::service::waitForService("param/param_get", ros::Duration(60.0)));

  // knobkeeper creates "global_namespace" just after start-up, and announces it.
  std::string name_space;
  EXPECT_TRUE(wait_for([&] { return !param->param_get("global_namespace", name_space); }, 30.0));
  EXPECT_EQ("abc", name_space);
  nav->sysSubscribe(Navigation::param_updated, record_parameter);
  EXPECT_TRUE(wait_for(
      [] {
        std::lock_guard<std::mutex> lock(seen_mutex);
        return !parameter_names.empty();
      },
      10.0));

  // On the ground and disarmed, helmsman refuses a position.
  EXPECT_EQ(1, nav->position_set(1, 1, -2, 0, 0.5f, false, false, false, false));
}

// Not part of the DJI run (its .test file filters it out): a DJI vehicle
// arms with its take-off.
TEST(OnboardApp, ArmsAndDisarmsThroughHelmsman)
{
  core_api::AccessRequest access;
  access.request.enable_access = true;
  ASSERT_TRUE(wait_for(
      [&] { return ros::service::call("navigation/access_request", access) && access.response.success; }, 60.0, 1.0))
      << access.response.message;
  EXPECT_EQ(0, nav->arm());
  EXPECT_EQ(0, nav->disarm());
}

TEST(OnboardApp, TheExampleAppTakesOffFliesItsSquareAndLands)
{
  nav->sysSubscribe(Navigation::local_position, record_position);
  ASSERT_TRUE(wait_for(
      [] {
        std::lock_guard<std::mutex> lock(seen_mutex);
        return !positions.empty();
      },
      30.0))
      << "no local position (on DJI it comes from telemix)";

  EXPECT_EQ(0, run_program(EXAMPLE_APP_PATH, 240.0));

  const double up_m = 2.5;  // the app flies at 3 m
  EXPECT_TRUE(visited(5, 0, up_m, 1.0));
  EXPECT_TRUE(visited(5, 5, up_m, 1.0));
  EXPECT_TRUE(visited(0, 5, up_m, 1.0));
  EXPECT_TRUE(visited(0, 0, up_m, 1.0));
  // Back on the ground where it started.
  EXPECT_TRUE(wait_for(
      [] {
        std::lock_guard<std::mutex> lock(seen_mutex);
        const geometry_msgs::Point& last = positions.back();
        return -last.z < 0.3 && std::hypot(last.x, last.y) < 1.0;
      },
      30.0));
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
