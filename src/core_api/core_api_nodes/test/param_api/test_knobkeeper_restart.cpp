// knobkeeper as the program it is, stopped dead at a chosen step of a save or
// a load (a preloaded stand-in kills it there, as a power cut would), then
// started again: what was saved is still there and the autopilot is left as
// it should be. This test runs its own ROS master on a free port, so that it
// can restart it like a rebooting companion computer.
#include <gtest/gtest.h>
#include <ros/ros.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <core_api/ParamCreate.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamLoad.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>
#include <mavros_msgs/ParamPull.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "file_helpers.h"

extern char** environ;

using param_test_files::folderEntries;
using param_test_files::writeText;
using vehicle_sim::wait_until;

namespace
{

const std::string kNs = "zns";
int master_port = 0;  // chosen in main, kept across restarts

// ---- processes ------------------------------------------------------------------

// A program started with an argument vector and extra environment; stopped
// with SIGINT (if still running) when it goes out of scope.
class Child
{
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
  {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
    {
      const std::string item = *e;
      if (env.count(item.substr(0, item.find('='))) == 0)
        environment.push_back(item);
    }
    for (const auto& kv : env)
      environment.push_back(kv.first + "=" + kv.second);
    std::vector<char*> args, envp;
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy)
      args.push_back(&a[0]);
    args.push_back(nullptr);
    for (auto& e : environment)
      envp.push_back(&e[0]);
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
      pid_ = -1;
  }
  ~Child() { stop(); }

  bool started() const { return pid_ > 0; }

  // Waits (wall time) for the program to end on its own; its wait status.
  bool waitForExit(double timeout_s, int* status)
  {
    return wait_until([&] { return reap(status); }, timeout_s, 0.02);
  }

  void stop()
  {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGINT);
    int status = 0;
    if (!waitForExit(15.0, &status))
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  bool reap(int* status)
  {
    if (pid_ <= 0)
      return true;
    if (waitpid(pid_, status, WNOHANG) != pid_)
      return false;
    pid_ = -1;
    return true;
  }
  pid_t pid_ = -1;
};

int freePort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The ROS master of this test: started fresh, with an empty parameter server.
class Master
{
 public:
  Master() : process_({"rosmaster", "--core", "-p", std::to_string(master_port)}, {})
  {
    up_ = process_.started() && wait_until([] { return ros::master::check(); }, 30.0, 0.05);
    if (up_)
      ros::param::set("/global_namespace", kNs);
  }
  bool up() const { return up_; }

 private:
  Child process_;
  bool up_ = false;
};

// A folder that rospack finds as the core_api package ahead of the real one,
// so that knobkeeper's parameter folder is a temporary one.
class PackageOverlay
{
 public:
  PackageOverlay()
  {
    char dir_template[] = "/tmp/knobkeeper_restart_XXXXXX";
    root_ = mkdtemp(dir_template);
    mkdir((root_ + "/core_api").c_str(), 0755);
    mkdir(paramFolder().c_str(), 0755);
    mkdir((root_ + "/ros_home").c_str(), 0755);
    writeText(root_ + "/core_api/package.xml",
              "<package format=\"2\"><name>core_api</name><version>0.0.0</version>"
              "<description>test copy</description><maintainer email=\"t@t.t\">t</maintainer>"
              "<license>BSD</license></package>\n");
  }
  ~PackageOverlay() { Child({"rm", "-rf", root_}, {}).waitForExit(30.0, &ignored_); }

  std::string paramFolder() const { return root_ + "/core_api/param_files"; }

  // The environment knobkeeper runs in: this test's master and namespace.
  std::map<std::string, std::string> environment() const
  {
    const char* package_path = getenv("ROS_PACKAGE_PATH");
    return {{"ROS_MASTER_URI", ros::master::getURI()},
            {"ROS_NAMESPACE", kNs},
            {"ROS_HOME", root_ + "/ros_home"},
            {"ROS_PACKAGE_PATH", root_ + (package_path ? std::string(":") + package_path : "")}};
  }

 private:
  std::string root_;
  int ignored_ = 0;
};

// knobkeeper the program; with a kill step, preloaded with the stand-in
// that stops it there.
std::unique_ptr<Child> startKnobkeeper(const PackageOverlay& overlay, bool is_dji, const std::string& kill_at = "")
{
  auto env = overlay.environment();
  if (!kill_at.empty())
  {
    env["LD_PRELOAD"] = KILL_AT_STEP_LIBRARY;
    env["KNOBKEEPER_KILL_AT"] = kill_at;
  }
  auto child = std::make_unique<Child>(
      std::vector<std::string>{KNOBKEEPER_PROGRAM, std::string("_is_dji:=") + (is_dji ? "true" : "false")}, env);
  EXPECT_TRUE(child->started());
  // Up once its start-up create has run.
  EXPECT_TRUE(wait_until(
      [] {
        core_api::ParamGet srv;
        srv.request.param_id = "global_namespace";
        return ros::service::call("/" + kNs + "/param/param_get", srv) && srv.response.success;
      },
      60.0, 0.05))
      << "knobkeeper did not come up";
  return child;
}

// ---- parameter calls ------------------------------------------------------------

template <class Srv>
bool call(const std::string& service, Srv& srv)
{
  return ros::service::call("/" + kNs + "/param/" + service, srv);
}

template <class Srv>
bool write(const std::string& service, const std::string& name, const std::string& value)
{
  Srv srv;
  srv.request.param_info.param_id = name;
  srv.request.param_info.param_value = value;
  return call(service, srv) && srv.response.success;
}
bool create(const std::string& name, const std::string& value)
{
  return write<core_api::ParamCreate>("param_create", name, value);
}
bool set(const std::string& name, const std::string& value)
{
  return write<core_api::ParamSet>("param_set", name, value);
}

std::string get(const std::string& name)
{
  core_api::ParamGet srv;
  srv.request.param_id = name;
  if (!call("param_get", srv) || !srv.response.success)
    return "<" + srv.response.message + ">";
  return srv.response.param_info.param_value;
}

bool killedBySigkill(int status)
{
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

// A save stopped at each of its file steps: after a full restart the
// parameter reads the value of the previous save or of the stopped one,
// never the default, the folder holds the pair alone, and saves and loads go
// on as before.
TEST(KnobkeeperRestart, ASaveStoppedAtAnyStepLosesNothing)
{
  const struct
  {
    const char* step;
    const char* kill_at;  // the second save is the one stopped
    const char* expected;
  } cases[] = {
      {"dump written, checksum not", "md5:2", "old"},
      {"pending pair complete", "rename:3", "new"},
      {"between the two renames", "rename:4", "new"},
      {"both renamed", "renamed:4", "new"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.step);
    PackageOverlay overlay;
    {
      Master master;
      ASSERT_TRUE(master.up());
      auto knobkeeper = startKnobkeeper(overlay, true, c.kill_at);
      ASSERT_TRUE(create("foo", "old"));
      core_api::ParamSave save;
      ASSERT_TRUE(call("param_save", save) && save.response.success) << save.response.message;
      ASSERT_TRUE(set("foo", "new"));
      EXPECT_FALSE(call("param_save", save)) << "the save was not stopped";
      int status = 0;
      ASSERT_TRUE(knobkeeper->waitForExit(30.0, &status));
      ASSERT_TRUE(killedBySigkill(status)) << "status " << status;
    }

    Master master;  // an empty parameter server: only the file remembers
    ASSERT_TRUE(master.up());
    auto knobkeeper = startKnobkeeper(overlay, true);
    EXPECT_EQ(c.expected, get("foo"));
    EXPECT_EQ((std::vector<std::string>{"zarl_params.md5sum", "zarl_params.yaml"}),
              folderEntries(overlay.paramFolder()));

    core_api::ParamSave save;
    EXPECT_TRUE(call("param_save", save) && save.response.success) << save.response.message;
    core_api::ParamLoad load;
    EXPECT_TRUE(call("param_load", load) && load.response.success) << load.response.message;
    EXPECT_EQ(c.expected, get("foo"));
  }
}

// A load stopped after it turned the autopilot's automatic parameter saving
// off: the next start turns it on again once the bridge reports boot complete.
TEST(KnobkeeperRestart, ALoadStoppedHalfWayHasAutoSaveTurnedOnAtTheNextStart)
{
  PackageOverlay overlay;
  Master master;
  ASSERT_TRUE(master.up());
  vehicle_sim::Config config;
  config.publish_boot_complete = false;  // sent by the test, once knobkeeper is up
  config.param_cache_ns = "/" + kNs + "/parameters/autopilot";
  ros::NodeHandle vehicle_ns(kNs);
  vehicle_sim::SimulatedVehicle vehicle(config, vehicle_ns);
  vehicle.start();
  mavros_msgs::ParamPull pull;
  pull.request.force_pull = true;
  ASSERT_TRUE(vehicle_sim::call_service("/" + kNs + "/mavros/param/pull", pull, 10.0));

  {
    // Saves: the explicit one (renames 1 and 2), then the load's first,
    // stopped at its first rename, after COM_AUTOS_PAR went to 0.
    auto knobkeeper = startKnobkeeper(overlay, false, "rename:3");
    ASSERT_TRUE(create("foo", "saved"));
    core_api::ParamSave save;
    ASSERT_TRUE(call("param_save", save) && save.response.success) << save.response.message;
    core_api::ParamLoad load;
    EXPECT_FALSE(call("param_load", load)) << "the load was not stopped";
    int status = 0;
    ASSERT_TRUE(knobkeeper->waitForExit(30.0, &status));
    ASSERT_TRUE(killedBySigkill(status)) << "status " << status;
  }
  double auto_save = -1;
  ASSERT_TRUE(vehicle.get_param("COM_AUTOS_PAR", auto_save));
  ASSERT_EQ(0.0, auto_save) << "stopped before automatic saving was turned off";

  auto knobkeeper = startKnobkeeper(overlay, false);
  vehicle.send_boot_complete(true);
  EXPECT_TRUE(wait_until([&] { return vehicle.get_param("COM_AUTOS_PAR", auto_save) && auto_save == 1.0; }, 30.0));
  EXPECT_EQ("saved", get("foo"));
  vehicle.stop();
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  master_port = freePort();
  std::map<std::string, std::string> remappings = {{"__master", "http://127.0.0.1:" + std::to_string(master_port)}};
  ros::init(remappings, "knobkeeper_restart_test", ros::init_options::NoSigintHandler);
  {
    // ROS starts once, against a first master; each test then starts its
    // own at the same address.
    Master first;
    if (!first.up())
      return 1;
    ros::start();
  }
  const int result = RUN_ALL_TESTS();
  ros::shutdown();
  return result;
}
