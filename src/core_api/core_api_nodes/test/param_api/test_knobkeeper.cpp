// knobkeeper on the ROS graph: the real node hosted in this process, a real
// rosmaster, and the simulated vehicle as the autopilot bridge.
#include <gtest/gtest.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/String.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boardid/boardid.h>
#include <core_api/AutopilotReboot.h>
#include <core_api/ParamCreate.h>
#include <core_api/ParamDelete.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamGetAll.h>
#include <core_api/ParamGetGlobalNamespace.h>
#include <core_api/ParamLoad.h>
#include <core_api/ParamReset.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>
#include <zarl_common/mavlink.h>

#include "core_api_nodes/param_api/param_api.h"
#include "core_api_nodes/persistent_service_client.h"
#include "file_helpers.h"
#include "tcp_connections.h"

using param_test_files::exists;
using param_test_files::folderEntries;
using param_test_files::readText;
using param_test_files::writeText;
using vehicle_sim::Answer;
using vehicle_sim::call_service;
using vehicle_sim::LogRecorder;
using vehicle_sim::SimulatedVehicle;
using vehicle_sim::wait_until;
using Level = ros::console::Level;

namespace
{

// The command whose param1 values storageCommands() collects from what the simulated vehicle
// received. The tests expect 1.0 after a save and 0.0 when a reset reads back from storage.
const uint16_t kPreflightStorage = zarl_common::MAV_CMD_PREFLIGHT_STORAGE;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- small helpers on the graph ---------------------------------------------

// The names announced on "parameter_updated", on a thread of the log's own.
class Announcements : public vehicle_sim::TopicLog<std_msgs::String>
{
 public:
  // The log subscribes in its constructor, so an object made after start() still gets the latched
  // start-up name and then every later one.
  Announcements() : TopicLog("parameter_updated", vehicle_sim::own_thread) {}
  std::vector<std::string> names() const
  {
    std::vector<std::string> names;
    for (const std_msgs::String& announced : messages())
    {
      names.push_back(announced.data);
    }
    return names;
  }
};

// Stands in for rigwright's "setup/autopilot_reboot": records each mode.
class RebootDouble
{
 public:
  // spinner_ is built from &queue_, which is declared before it. The node handle gets queue_
  // before the service is advertised, so cb runs on the spinner's one thread while the test thread
  // waits in its own calls.
  RebootDouble() : spinner_(1, &queue_)
  {
    nh_.setCallbackQueue(&queue_);
    srv_ = nh_.advertiseService("setup/autopilot_reboot", &RebootDouble::cb, this);
    spinner_.start();
  }
  ~RebootDouble()
  {
    spinner_.stop();
    srv_.shutdown();
  }
  // Returns a copy under the lock, because cb appends from the spinner thread.
  std::vector<std::pair<int, ros::WallTime>> calls() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  bool cb(core_api::AutopilotReboot::Request& req, core_api::AutopilotReboot::Response& res)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The wall time lets the boot-complete test show that the wake came before the storage
    // command.
    calls_.emplace_back(req.reboot_mode, ros::WallTime::now());
    // Every call is answered as a success with a fixed message.
    res.success = true;
    res.message = "[INFO] autopilot reboot command sent";
    return true;
  }
  ros::NodeHandle nh_;
  ros::CallbackQueue queue_;
  ros::AsyncSpinner spinner_;
  ros::ServiceServer srv_;
  mutable std::mutex mutex_;  // guards calls_
  std::vector<std::pair<int, ros::WallTime>> calls_;
};

// The vehicle states on "mavros/state", on a thread of the log's own.
class StateWatch : public vehicle_sim::TopicLog<mavros_msgs::State>
{
 public:
  StateWatch() : TopicLog("mavros/state", vehicle_sim::own_thread) {}
  // Until the last state is of this autopilot kind.
  bool wait_for_autopilot(int mav_autopilot, double timeout_s) const
  {
    // Only the newest state counts, so earlier states of another autopilot do not satisfy it; the
    // call gives false after timeout_s.
    return wait_until(
        [&] {
          const std::vector<mavros_msgs::State> states = messages();
          return !states.empty() && states.back().mav_autopilot == mav_autopilot;
        },
        timeout_s);
  }
};

// Reads a system parameter straight from the parameter server, bypassing the node. It gives ""
// when the entry is missing or is not text.
std::string systemText(const std::string& name)
{
  std::string value;
  ros::param::get("/zns/parameters/zarl/" + name, value);
  return value;
}

// ---- service calls ----------------------------------------------------------

core_api::ParamGet get(const std::string& name)
{
  core_api::ParamGet srv;
  srv.request.param_id = name;
  // Only the call itself is checked here; callers check response.success and the message.
  EXPECT_TRUE(call_service("param/param_get", srv)) << name;
  return srv;
}

// ParamSet and ParamCreate share the param_info request layout. expect_call_ok is false for inputs
// where the service call itself fails, as opposed to answering success false.
template <class Service>
Service write(const std::string& service, const std::string& name, const std::string& value, bool expect_call_ok = true)
{
  Service srv;
  srv.request.param_info.param_id = name;
  srv.request.param_info.param_value = value;
  EXPECT_EQ(expect_call_ok, call_service(service, srv)) << service << " " << name << " " << value;
  return srv;
}
core_api::ParamSet set(const std::string& name, const std::string& value, bool expect_call_ok = true)
{
  return write<core_api::ParamSet>("param/param_set", name, value, expect_call_ok);
}
core_api::ParamCreate create(const std::string& name, const std::string& value)
{
  return write<core_api::ParamCreate>("param/param_create", name, value);
}

core_api::ParamDelete del(const std::string& name)
{
  core_api::ParamDelete srv;
  srv.request.param_id = name;
  EXPECT_TRUE(call_service("param/param_delete", srv)) << name;
  return srv;
}

// refresh asks for a pull before listing; autopilot_only leaves the system entries out, as the
// get-all test shows.
core_api::ParamGetAll getAll(bool refresh, bool autopilot_only)
{
  core_api::ParamGetAll srv;
  srv.request.refresh = refresh;
  srv.request.autopilot_only = autopilot_only;
  EXPECT_TRUE(call_service("param/param_get_all", srv));
  return srv;
}

// For request types with no fields to fill.
template <class Service>
Service callEmpty(const std::string& service, bool expect_call_ok = true)
{
  Service srv;
  EXPECT_EQ(expect_call_ok, call_service(service, srv)) << service;
  return srv;
}
core_api::ParamSave save()
{
  return callEmpty<core_api::ParamSave>("param/param_save");
}
core_api::ParamLoad load()
{
  return callEmpty<core_api::ParamLoad>("param/param_load");
}
core_api::ParamReset reset(bool expect_call_ok = true)
{
  return callEmpty<core_api::ParamReset>("param/param_reset", expect_call_ok);
}

// Flattens the list into (name, value) pairs in response order, so whole lists compare in one
// EXPECT.
Pairs pairs(const core_api::ParamGetAll& srv)
{
  Pairs out;
  for (const auto& info : srv.response.param_list)
    out.emplace_back(info.param_id, info.param_value);
  return out;
}

// ---- fixture ----------------------------------------------------------------

struct Scenario
{
  // The defaults give a PX4 vehicle on board "laptop" under namespace "zns", not DJI, with the
  // real tools. Each test overrides only what it needs.
  vehicle_sim::Flavour flavour = vehicle_sim::Flavour::Px4;
  bool is_dji = false;
  std::string ns = "zns";
  std::string board = "laptop";
  // The hanging-rosparam test swaps in a script and a shorter time limit here.
  param_api::ParamFileTools tools;  // the real rosparam and md5sum
};

class KnobkeeperTest : public testing::Test
{
 protected:
  KnobkeeperTest()
  {
    // DEBUG lines of this package only: the success lines are DEBUG.
    if (ros::console::set_logger_level("ros.core_api_nodes", ros::console::levels::Debug))
    {
      // Applies the new level to loggers that already exist, so log_ sees the DEBUG success lines.
      ros::console::notifyLoggerLevelsChanged();
    }
  }

  void TearDown() override
  {
    // The node goes before the vehicle it calls. The folder is emptied before rmdir, which removes
    // only empty folders. folder_ is empty when start() never ran.
    node_.reset();
    vehicle_.reset();
    for (const auto& name : folderEntries(folder_))
      unlink((folder_ + "/" + name).c_str());
    if (!folder_.empty())
      rmdir(folder_.c_str());
    // Puts the parameter server back for the next test, including a namespace that start()
    // changed.
    ros::param::del("/zns/parameters");
    ros::param::set("/global_namespace", std::string("zns"));
  }

  // Brings up the vehicle, fills the autopilot cache by one pull, then starts
  // knobkeeper with a parameter folder of its own.
  void start(const Scenario& setup = Scenario())
  {
    // Clears what an earlier run may have left, then sets the namespace the node reads at start.
    ros::param::del("/zns/parameters");
    ros::param::set("/global_namespace", setup.ns);
    // is_dji goes into this process's private namespace, which the node hosted here reads.
    ros::NodeHandle("~").setParam("is_dji", setup.is_dji);
    // The boot-complete tests put FLIGHT_COMPUTER_BOARD here; the others keep "laptop".
    device_type = setup.board;

    char dir_template[] = "/tmp/knobkeeper_test_XXXXXX";
    // mkdtemp fills in the XXXXXX of the array in place; folder_ keeps the created path.
    folder_ = mkdtemp(dir_template);

    vehicle_config_.flavour = setup.flavour;
    // Tests send boot complete themselves when they need it.
    vehicle_config_.publish_boot_complete = false;
    // The vehicle keeps its parameter cache under the same /zns/parameters tree as the system
    // store, which get-all lists and a save dumps.
    vehicle_config_.param_cache_ns = "/zns/parameters/autopilot";
    vehicle_.reset(new SimulatedVehicle(vehicle_config_));
    // Set before start, so MPC_XY_VEL is 5 in every test.
    vehicle_->set_param("MPC_XY_VEL", 5.0);
    vehicle_->start();
    // A forced pull fills the autopilot cache; the DJI flavour has no pull.
    if (setup.flavour != vehicle_sim::Flavour::Dji)
    {
      mavros_msgs::ParamPull pull;
      pull.request.force_pull = true;
      ASSERT_TRUE(call_service("mavros/param/pull", pull, 5.0));
    }
    // Drops the pull and start-up traffic, so each test's call lists hold only what the node did
    // afterwards.
    vehicle_->clear_records();

    node_.reset(new ParamAPI(folder_, setup.tools));
    // The node counts as ready once its get service is advertised; the timeout is in milliseconds.
    ASSERT_TRUE(ros::service::waitForService("param/param_get", 5000));
  }

  std::string yamlPath() const { return folder_ + "/zarl_params.yaml"; }
  std::string checksumPath() const { return folder_ + "/zarl_params.md5sum"; }

  std::vector<float> storageCommands() const
  {
    std::vector<float> param1;
    for (const auto& c : vehicle_->commands(kPreflightStorage))
      param1.push_back(c.msg.param1);
    return param1;
  }

  // The bridge calls of the parameter services, in order, as "service detail".
  std::vector<std::string> paramCalls() const
  {
    std::vector<std::string> calls;
    for (const auto& c : vehicle_->service_calls())
    {
      if (c.service.rfind("mavros/param/", 0) == 0 || c.service == "mavros/cmd/command")
      {
        calls.push_back(c.service + (c.detail.empty() ? "" : " " + c.detail));
      }
    }
    return calls;
  }

  // The TCP port of a bridge service, as the master names it now.
  static uint16_t servicePort(const std::string& service)
  {
    // The name is resolved first, because the master lists services by full name.
    return connection_count::service_port(ros::names::resolve(service));
  }

  // Stops the bridge and starts a new one (a new process in real life). The
  // new one starts once knobkeeper has noticed that its connections to the
  // old one are gone: roscpp cannot finish a call that starts at the very
  // moment its connection is taken down, which a real restart never comes
  // close to. (All in-process nodes share one TCP port.)
  void restartVehicle()
  {
    // The port must be read while the old bridge still offers the service.
    const uint16_t port = servicePort("mavros/param/get");
    vehicle_.reset();
    // Waits up to 10 s for the count of sockets on that port left open by the gone peer to reach
    // 0.
    ASSERT_TRUE(wait_until([port] { return connection_count::sockets_left_open_by_peer(port) == 0; }, 10.0));
    // Same config as the first vehicle, so the new bridge serves the same names and cache
    // namespace; its records start empty.
    vehicle_.reset(new SimulatedVehicle(vehicle_config_));
    vehicle_->start();
  }

  LogRecorder log_{false};
  std::string folder_;
  vehicle_sim::Config vehicle_config_;
  std::unique_ptr<SimulatedVehicle> vehicle_;
  std::unique_ptr<ParamAPI> node_;
};

}  // namespace

// ---- start-up and the system store -------------------------------------------

TEST_F(KnobkeeperTest, StartUpCreatesAndAnnouncesTheGlobalNamespace)
{
  start();
  Announcements announced;  // subscribes after the start: the latched name arrives
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  EXPECT_EQ("global_namespace", announced.names()[0]);
  // Success lines are logged with tabs, and also in the double-spaced form the service messages
  // use.
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] Parameter Creation Successful\tglobal_namespace\tzns"));
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] Parameter Creation Successful  global_namespace  zns"));

  // global_namespace is readable as an ordinary system parameter.
  const auto got = get("global_namespace");
  EXPECT_TRUE(got.response.success);
  EXPECT_EQ("zns", got.response.param_info.param_value);

  // The namespace service keeps the start-up value after a create overwrote it.
  create("global_namespace", "other");
  // The leading slash calls the service at the root, not relative to this node's namespace.
  auto ns = callEmpty<core_api::ParamGetGlobalNamespace>("/get_global_namespace");
  EXPECT_TRUE(ns.response.success);
  EXPECT_EQ("global_namespace", ns.response.param_info.param_id);
  EXPECT_EQ("zns", ns.response.param_info.param_value);
  EXPECT_EQ("ZarlOS namespace is  zns", ns.response.message);
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] ZarlOS namespace is\tzns"));
}

TEST_F(KnobkeeperTest, ASystemParameterIsCreatedReadSetAndDeleted)
{
  start();
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  // Drops the latched start-up name, so the counts below start at the test's own calls.
  announced.clear();

  auto created = create("foo", "1");
  EXPECT_TRUE(created.response.success);
  // Service messages separate their parts with two spaces, while the log lines use tabs.
  EXPECT_EQ("Parameter Creation Successful  foo  1", created.response.message);
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] Parameter Creation Successful\tfoo\t1"));

  auto got = get("foo");
  EXPECT_TRUE(got.response.success);
  EXPECT_EQ("foo", got.response.param_info.param_id);
  EXPECT_EQ("1", got.response.param_info.param_value);
  EXPECT_EQ("Parameter Get Successful  foo  1", got.response.message);
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] Parameter Get Successful\tfoo\t1"));

  auto was_set = set("foo", "two words");
  EXPECT_TRUE(was_set.response.success);
  EXPECT_EQ("Parameter Set Successful  foo  two words", was_set.response.message);
  // A value with a space is stored exactly as given.
  EXPECT_EQ("two words", systemText("foo"));

  auto deleted = del("foo");
  EXPECT_TRUE(deleted.response.success);
  EXPECT_EQ("Parameter Delete Successful  foo", deleted.response.message);
  // A delete removes the entry from the parameter server, not only its value.
  EXPECT_FALSE(ros::param::has("/zns/parameters/zarl/foo"));

  // Only the create and the set were announced.
  ASSERT_TRUE(announced.wait_for_count(2, 5.0));
  // The wait comes after all four calls, which gives any delete announcement time to arrive; only
  // the create and the set names are there.
  EXPECT_EQ((std::vector<std::string>{"foo", "foo"}), announced.names());

  got = get("foo");
  EXPECT_FALSE(got.response.success);
  EXPECT_EQ("Cannot Get Parameter: foo ..parameter not found", got.response.message);
  // A failed get leaves param_info empty.
  EXPECT_TRUE(got.response.param_info.param_id.empty());
  EXPECT_TRUE(log_.contains(Level::Error, "[PARAM API] Cannot Get Parameter: foo ..parameter not found"));
  // Set and delete of a missing name fail with the same suffix as get.
  EXPECT_EQ("Cannot Set Parameter: foo ..parameter not found", set("foo", "1").response.message);
  EXPECT_EQ("Cannot Delete Parameter: foo ..parameter not found", del("foo").response.message);
}

TEST_F(KnobkeeperTest, TheGlobalNamespaceParameterCannotBeSetOrDeleted)
{
  start();
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  announced.clear();

  auto was_set = set("global_namespace", "x");
  EXPECT_FALSE(was_set.response.success);
  // The set refusal carries no reason, unlike the delete refusal below.
  EXPECT_EQ("Cannot Set Parameter: global_namespace", was_set.response.message);
  auto deleted = del("global_namespace");
  EXPECT_FALSE(deleted.response.success);
  EXPECT_EQ("Parameter Delete Un-Successful, cannot delete restricted access param:  global_namespace",
            deleted.response.message);
  EXPECT_TRUE(log_.contains(Level::Error,
                            "[PARAM API] Parameter Delete Un-Successful, cannot delete restricted access "
                            "param:\tglobal_namespace"));
  EXPECT_EQ("zns", systemText("global_namespace"));

  // Announcements arrive asynchronously. Once this later one is in, a list holding only "marker"
  // shows the refused calls announced nothing.
  create("marker", "m");  // an announcement to wait for
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  EXPECT_EQ((std::vector<std::string>{"marker"}), announced.names());
}

TEST_F(KnobkeeperTest, NamesThatAreNotPlainAreRefusedAndWriteNothing)
{
  start();
  // The whole tree is compared as XML before and after, so no call may write anywhere under it.
  XmlRpc::XmlRpcValue before;
  ASSERT_TRUE(ros::param::get("/zns/parameters", before));

  // An empty name, a slash, a leading tilde, a space and a path with "..". Create, set and delete
  // each refuse them with "invalid name".
  for (const std::string name : {"", "a/b", "~x", "a b", "zarl/../x"})
  {
    SCOPED_TRACE("name \"" + name + "\"");
    auto created = create(name, "v");
    EXPECT_FALSE(created.response.success);
    EXPECT_EQ("Cannot Create Parameter: " + name + " ..invalid name", created.response.message);
    auto was_set = set(name, "v");
    EXPECT_FALSE(was_set.response.success);
    EXPECT_EQ("Cannot Set Parameter: " + name + " ..invalid name", was_set.response.message);
    auto deleted = del(name);
    EXPECT_FALSE(deleted.response.success);
    EXPECT_EQ("Cannot Delete Parameter: " + name + " ..invalid name", deleted.response.message);
    EXPECT_TRUE(log_.contains(Level::Error, "[PARAM API] Cannot Create Parameter: " + name + " ..invalid name"));
  }
  XmlRpc::XmlRpcValue after;
  ASSERT_TRUE(ros::param::get("/zns/parameters", after));
  EXPECT_EQ(before.toXml(), after.toXml());
}

TEST_F(KnobkeeperTest, EntriesThatAreNotTextAreNeverChanged)
{
  start();
  // An int entry written straight to the server beside a text one.
  ros::param::set("/zns/parameters/zarl/number", 3);
  ros::param::set("/zns/parameters/zarl/text", std::string("t"));

  auto got = get("number");
  EXPECT_FALSE(got.response.success);
  EXPECT_EQ("Cannot Get Parameter: number ..try again", got.response.message);
  auto was_set = set("number", "4");
  EXPECT_FALSE(was_set.response.success);
  EXPECT_EQ("Cannot Set Parameter: number ..try again", was_set.response.message);
  auto deleted = del("number");
  EXPECT_FALSE(deleted.response.success);
  // The refused delete answers with an empty message, unlike the other refusals.
  EXPECT_EQ("", deleted.response.message);
  int number = 0;
  EXPECT_TRUE(ros::param::get("/zns/parameters/zarl/number", number));
  EXPECT_EQ(3, number);

  // get-all lists the text entries only and logs what it skipped.
  const auto listed = pairs(getAll(false, false));
  ASSERT_GE(listed.size(), 2u);
  // The system entries come last, sorted by name; the int entry is absent and its skip is logged.
  EXPECT_EQ((Pairs{{"global_namespace", "zns"}, {"text", "t"}}), Pairs(listed.end() - 2, listed.end()));
  for (const auto& entry : listed)
    EXPECT_NE("number", entry.first);
  EXPECT_TRUE(log_.contains(Level::Error, "[PARAM API] Skipping system parameter number: not a text value"));
}

// ---- autopilot parameters through the bridge ---------------------------------

TEST_F(KnobkeeperTest, AnAutopilotParameterIsReadAndWrittenThroughTheBridge)
{
  start();
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  announced.clear();

  auto got = get("MPC_XY_VEL");
  EXPECT_TRUE(got.response.success);
  // Autopilot values are answered in six-decimal form.
  EXPECT_EQ("5.000000", got.response.param_info.param_value);
  EXPECT_EQ("Parameter Get Successful  MPC_XY_VEL  5.000000", got.response.message);

  auto was_set = set("MPC_XY_VEL", "7.5");
  EXPECT_TRUE(was_set.response.success);
  EXPECT_EQ("Parameter Set Successful  MPC_XY_VEL  7.5", was_set.response.message);
  auto sets = vehicle_->param_set_requests();
  ASSERT_EQ(1u, sets.size());
  EXPECT_EQ("MPC_XY_VEL", sets[0].msg.param_id);
  EXPECT_DOUBLE_EQ(7.5, sets[0].msg.value.real);
  // The value is sent as a real, with integer left at 0.
  EXPECT_EQ(0, sets[0].msg.value.integer);

  // The leading number is sent; the text is answered and announced unchanged.
  was_set = set("MPC_XY_VEL", " 1.5abc");
  // Only the leading number 1.5 reaches the vehicle; the answer echoes the text as given.
  EXPECT_EQ("Parameter Set Successful  MPC_XY_VEL   1.5abc", was_set.response.message);
  sets = vehicle_->param_set_requests();
  ASSERT_EQ(2u, sets.size());
  EXPECT_DOUBLE_EQ(1.5, sets[1].msg.value.real);
  double live = 0;
  EXPECT_TRUE(vehicle_->get_param("MPC_XY_VEL", live));
  EXPECT_DOUBLE_EQ(1.5, live);

  ASSERT_TRUE(announced.wait_for_count(2, 5.0));
  EXPECT_EQ((std::vector<std::string>{"MPC_XY_VEL", "MPC_XY_VEL"}), announced.names());

  // An autopilot parameter cannot be deleted.
  auto deleted = del("MPC_XY_VEL");
  EXPECT_FALSE(deleted.response.success);
  EXPECT_EQ("Parameter Delete Un-Successful, cannot delete restricted access param:  MPC_XY_VEL",
            deleted.response.message);

  // A system parameter of the same name hides the autopilot's.
  create("MPC_XY_VEL", "mine");
  // With both names present, get answers the system value.
  EXPECT_EQ("mine", get("MPC_XY_VEL").response.param_info.param_value);
}

TEST_F(KnobkeeperTest, ValuesTheAutopilotCannotCarryNeverReachTheBridge)
{
  start();
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  announced.clear();

  const std::string not_finite = "Cannot Set Parameter: MIS_TAKEOFF_ALT ..value is not a finite number";
  // 1e39 and above exceed the largest 32-bit float, about 3.4e38, so they are refused before any
  // bridge call even when, like 1e308, they are finite doubles.
  const std::string too_big = "Cannot Set Parameter: MIS_TAKEOFF_ALT ..value does not fit the autopilot's 32-bit float";
  const struct
  {
    const char* value;
    const std::string& message;
  } cases[] = {
      {"nan", not_finite},
      {"inf", not_finite},
      {"-Infinity", not_finite},
      {"1e39", too_big},
      {"-1e39", too_big},
      {"1e308", too_big},
      {"1234567890123456789012345678901234567890", too_big},
  };
  for (const auto& c : cases)
  {
    auto was_set = set("MIS_TAKEOFF_ALT", c.value);
    EXPECT_FALSE(was_set.response.success) << c.value;
    EXPECT_EQ(c.message, was_set.response.message) << c.value;
    EXPECT_TRUE(log_.contains(Level::Error, "[PARAM API] " + c.message)) << c.value;
  }
  // A text without a leading number, or one beyond a double, fails the call itself.
  set("MIS_TAKEOFF_ALT", "abc", false);
  set("MIS_TAKEOFF_ALT", "1e999", false);

  // None of the refused values reached the vehicle.
  EXPECT_TRUE(vehicle_->param_set_requests().empty());
  // As before, the marker shows that no refused set was announced.
  create("marker", "m");
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  EXPECT_EQ((std::vector<std::string>{"marker"}), announced.names());

  // A value it can carry is sent, reaches the bridge's cache, and so the file.
  auto was_set = set("MIS_TAKEOFF_ALT", "3.3");
  EXPECT_TRUE(was_set.response.success) << was_set.response.message;
  ASSERT_TRUE(save().response.success);
  const std::string yaml = readText(yamlPath());
  // The autopilot entry is dumped as a one-item list under its name, the shape the get-all test
  // requires of cache entries.
  EXPECT_NE(std::string::npos, yaml.find("  MIS_TAKEOFF_ALT:\n  - 3.3\n")) << yaml;
}

TEST_F(KnobkeeperTest, AFailedBridgeCallIsReportedAsOneAndARefusalAsNotFound)
{
  start();
  vehicle_->set_service_answer("mavros/param/set", Answer::Refuse);
  // A refused set answers "try again", while a refused get answers "parameter not found" below.
  EXPECT_EQ("Cannot Set Parameter: MPC_XY_VEL ..try again", set("MPC_XY_VEL", "2").response.message);

  // A read lost once on its way is asked again and answered.
  vehicle_->fail_next_calls("mavros/param/get", 1);
  auto got = get("MPC_XY_VEL");
  EXPECT_TRUE(got.response.success) << got.response.message;
  EXPECT_EQ("5.000000", got.response.param_info.param_value);
  // One lost read is retried, so two get requests reach the vehicle for a single get.
  EXPECT_EQ(2u, vehicle_->param_get_requests().size());

  // Fail comes before Absent: a failed call closes its kept connection, so
  // none is open when the service goes away (see restartVehicle()).
  const struct
  {
    Answer answer;
    const char* message;
  } cases[] = {
      {Answer::Fail, "Cannot Get Parameter: MPC_XY_VEL ..try again"},
      {Answer::Absent, "Cannot Get Parameter: MPC_XY_VEL ..try again"},
      {Answer::Refuse, "Cannot Get Parameter: MPC_XY_VEL ..parameter not found"},
  };
  for (const auto& c : cases)
  {
    // Fail and Absent answer "try again", Refuse answers "parameter not found", and none of them
    // returns a value.
    vehicle_->set_service_answer("mavros/param/get", c.answer);
    got = get("MPC_XY_VEL");
    EXPECT_FALSE(got.response.success);
    EXPECT_EQ(c.message, got.response.message);
    EXPECT_TRUE(got.response.param_info.param_value.empty());
    EXPECT_TRUE(log_.contains(Level::Error, std::string("[PARAM API] ") + c.message));
  }
}

// The bridge's connections are kept between calls; a restarted bridge is
// still reached.
TEST_F(KnobkeeperTest, BridgeCallsKeepTheirConnectionAndFindARestartedBridge)
{
  start();
  // The test's own calls go over kept connections too, so that every
  // connection made while they run is knobkeeper's.
  core_api_nodes::PersistentServiceClient<core_api::ParamGet> param_get(ros::NodeHandle(), "param/param_get");
  core_api_nodes::PersistentServiceClient<core_api::ParamSet> param_set(ros::NodeHandle(), "param/param_set");
  auto getValue = [&param_get] {
    core_api::ParamGet srv;
    srv.request.param_id = "MPC_XY_VEL";
    EXPECT_TRUE(param_get.call(srv));
    EXPECT_TRUE(srv.response.success) << srv.response.message;
    return srv.response.param_info.param_value;
  };
  auto setValue = [&param_set](const std::string& value) {
    core_api::ParamSet srv;
    srv.request.param_info.param_id = "MPC_XY_VEL";
    srv.request.param_info.param_value = value;
    // False when either the call fails or the answer is not a success.
    return param_set.call(srv) && srv.response.success;
  };
  EXPECT_EQ("5.000000", getValue());
  ASSERT_TRUE(setValue("5"));

  const uint16_t port = servicePort("mavros/param/get");
  ASSERT_NE(0, port);
  // Snapshot of the client ends on the bridge port before the ten rounds; afterwards
  // opened_between must find none new.
  const auto before = connection_count::client_ends(port);
  for (int i = 0; i < 10; ++i)
  {
    EXPECT_EQ("5.000000", getValue());
    EXPECT_TRUE(setValue("5"));
  }
  EXPECT_EQ(0u, connection_count::opened_between(before, connection_count::client_ends(port)));
  // One get before the snapshot plus ten in the loop; start() cleared the records before that.
  EXPECT_EQ(11u, vehicle_->param_get_requests().size());

  restartVehicle();
  // get can answer 6 only if the node reads through the new bridge.
  vehicle_->set_param("MPC_XY_VEL", 6.0);
  EXPECT_EQ("6.000000", getValue());
  EXPECT_TRUE(setValue("6.5"));
  double live = 0;
  EXPECT_TRUE(vehicle_->get_param("MPC_XY_VEL", live));
  EXPECT_DOUBLE_EQ(6.5, live);
  EXPECT_EQ(1u, vehicle_->param_get_requests().size());  // no failed first try
}

TEST_F(KnobkeeperTest, TextsTheParameterServerCannotCarryAreRefusedAndTheValueStays)
{
  start();
  create("foo", "before");
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  announced.clear();

  // A control character, a byte that is not valid UTF-8, a carriage return, and an embedded NUL.
  // The explicit length 4 keeps the NUL in the string.
  for (const std::string& value : std::vector<std::string>{"a\x01", "bad\xff", "cr\rlf", std::string("nul\0", 4)})
  {
    SCOPED_TRACE(testing::PrintToString(value));
    auto created = create("foo", value);
    EXPECT_FALSE(created.response.success);
    EXPECT_EQ("Cannot Create Parameter: foo ..value holds control characters or is not valid UTF-8",
              created.response.message);
    auto was_set = set("foo", value);
    EXPECT_FALSE(was_set.response.success);
    EXPECT_EQ("Cannot Set Parameter: foo ..value holds control characters or is not valid UTF-8",
              was_set.response.message);
    // Each refusal leaves "before" in place.
    EXPECT_EQ("before", get("foo").response.param_info.param_value);
  }
  EXPECT_TRUE(log_.contains(
      Level::Error, "[PARAM API] Cannot Create Parameter: foo ..value holds control characters or is not valid UTF-8"));

  // What the parameter server carries is stored unchanged.
  const std::string text = "tab\tline\nfeed caf\xc3\xa9";
  // Tab, newline and a valid two-byte UTF-8 sequence are accepted, so not every control character
  // is refused.
  EXPECT_TRUE(create("foo", text).response.success);
  EXPECT_EQ(text, get("foo").response.param_info.param_value);
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  EXPECT_EQ((std::vector<std::string>{"foo"}), announced.names());
}

TEST_F(KnobkeeperTest, OnADjiVehicleTheBridgeIsNeverCalled)
{
  Scenario setup;
  setup.is_dji = true;
  start(setup);
  // start() still pulled, because the flavour is PX4, but then cleared the records. So the empty
  // service_calls below show that the node itself never called the bridge.
  create("foo", "1");

  EXPECT_EQ("Cannot Get Parameter: MPC_XY_VEL ..parameter not found", get("MPC_XY_VEL").response.message);
  EXPECT_EQ("Cannot Set Parameter: MPC_XY_VEL ..parameter not found", set("MPC_XY_VEL", "1").response.message);
  const auto all = getAll(true, false);
  // Even with refresh, the list holds only the system entries.
  EXPECT_EQ((Pairs{{"foo", "1"}, {"global_namespace", "zns"}}), pairs(all));
  // With nothing to list, autopilot_only fails.
  EXPECT_FALSE(getAll(false, true).response.success);

  const auto saved = save();
  EXPECT_TRUE(saved.response.success);
  EXPECT_EQ("Parameter Save Successful", saved.response.message);
  // The save still writes the file, though no storage command is sent.
  EXPECT_TRUE(exists(yamlPath()));
  EXPECT_TRUE(vehicle_->service_calls().empty());
}

// ---- get-all -------------------------------------------------------------------

TEST_F(KnobkeeperTest, GetAllListsTheAutopilotThenTheSystemParametersByName)
{
  start();
  create("zeta", "z");
  create("alpha", "a");
  XmlRpc::XmlRpcValue bad;
  bad = std::string("not a list");
  // A cache entry that is a string, not a list, placed under the autopilot namespace.
  ros::param::set("/zns/parameters/autopilot/BROKEN", bad);

  auto all = getAll(false, false);
  EXPECT_TRUE(all.response.success);
  const auto listed = pairs(all);
  ASSERT_FALSE(listed.empty());
  // Autopilot entries first, sorted, in the six-decimal form.
  Pairs autopilot(listed.begin(), listed.end() - 3);
  EXPECT_TRUE(std::is_sorted(autopilot.begin(), autopilot.end()));
  // BROKEN is not a vehicle parameter, so equal counts show that it was skipped.
  EXPECT_EQ(vehicle_->params().size(), autopilot.size());
  EXPECT_NE(autopilot.end(), std::find(autopilot.begin(), autopilot.end(),
                                       std::make_pair(std::string("MPC_XY_VEL"), std::string("5.000000"))));
  EXPECT_NE(autopilot.end(), std::find(autopilot.begin(), autopilot.end(),
                                       std::make_pair(std::string("COM_AUTOS_PAR"), std::string("1.000000"))));
  // Then the system entries, sorted.
  EXPECT_EQ((Pairs{{"alpha", "a"}, {"global_namespace", "zns"}, {"zeta", "z"}}), Pairs(listed.end() - 3, listed.end()));
  // The count covers both parts of the list.
  EXPECT_EQ("Received " + std::to_string(listed.size()) + " parameters", all.response.message);
  EXPECT_TRUE(log_.contains(Level::Error,
                            "[PARAM API] Skipping autopilot parameter BROKEN: cache entry is not a list "
                            "holding a number"));

  // autopilot_only leaves the system entries out; refresh pulls first.
  vehicle_->set_param("NEW_PARAM", 3.0);
  all = getAll(true, true);
  EXPECT_EQ(1u, vehicle_->param_pull_requests().size());
  // NEW_PARAM is visible only after a pull, so the one extra entry shows that refresh pulled.
  EXPECT_EQ(autopilot.size() + 1, all.response.param_list.size());

  // A refused pull still answers from the cache.
  vehicle_->set_service_answer("mavros/param/pull", Answer::Refuse);
  all = getAll(true, true);
  EXPECT_TRUE(all.response.success);
  EXPECT_TRUE(log_.contains(Level::Error,
                            "[PARAM API] Could not complete a fresh pull of parameters from autopilot, "
                            "returning list of parameters stored in cache."));
}

// ---- save, load, reset -----------------------------------------------------------

TEST_F(KnobkeeperTest, SaveWritesTheFileWithItsChecksumAndStoresOnPx4)
{
  start();
  create("foo", "1.5");
  const auto saved = save();
  EXPECT_TRUE(saved.response.success);
  EXPECT_EQ("Parameter Save Successful", saved.response.message);
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] Parameter Save Successful"));

  const std::string yaml = readText(yamlPath());
  // The system value "1.5" is quoted, so it stays text when loaded, while the autopilot value is a
  // list holding a number.
  EXPECT_NE(std::string::npos, yaml.find("  foo: '1.5'\n")) << yaml;
  EXPECT_NE(std::string::npos, yaml.find("  MPC_XY_VEL:\n  - 5.0\n")) << yaml;
  // With --status -c, md5sum checks each file named in the checksum file and reports only through
  // its exit status.
  EXPECT_TRUE(param_test_files::runTool({"md5sum", "--status", "-c", checksumPath()}));
  // On PX4 each save sends one storage command with param1 1.0.
  EXPECT_EQ((std::vector<float>{1.0f}), storageCommands());

  // A refused storage command fails the save; the file stays written.
  vehicle_->set_service_answer("mavros/cmd/command", Answer::Refuse);
  create("foo", "2.5");
  const auto refused = save();
  EXPECT_FALSE(refused.response.success);
  EXPECT_EQ("Cannot Save Parameters ..try again", refused.response.message);
  EXPECT_TRUE(log_.contains(Level::Error, "[PARAM API] Cannot Save Parameters ..try again"));
  // The new value shows that the file was rewritten even though the save failed.
  EXPECT_NE(std::string::npos, readText(yamlPath()).find("  foo: '2.5'\n"));
}

TEST_F(KnobkeeperTest, SaveOnArduPilotSendsNoStorageCommand)
{
  Scenario setup;
  setup.flavour = vehicle_sim::Flavour::Apm;
  start(setup);
  StateWatch state;
  // Waits until mavros/state reports the ArduPilot kind before saving.
  ASSERT_TRUE(state.wait_for_autopilot(3, 5.0));

  const auto saved = save();
  EXPECT_TRUE(saved.response.success);
  EXPECT_TRUE(exists(yamlPath()));
  EXPECT_TRUE(storageCommands().empty());
}

TEST_F(KnobkeeperTest, LoadRestoresTheSavedValuesAndPushesThemWithAutoSaveOff)
{
  start();
  create("foo", "saved foo");
  create("bar", "saved bar");
  ASSERT_TRUE(save().response.success);
  set("foo", "changed");
  set("bar", "changed");
  // Clears the calls made by the save and the sets, so paramCalls() holds only the load's calls.
  vehicle_->clear_records();
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));  // the latched last name
  announced.clear();

  const auto loaded = load();
  EXPECT_TRUE(loaded.response.success);
  EXPECT_EQ("Parameter Load Successful", loaded.response.message);
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] Parameter Load Successful"));
  EXPECT_EQ("saved foo", systemText("foo"));
  EXPECT_EQ("saved bar", systemText("bar"));

  // Re-announced in name order; the two COM_AUTOS_PAR writes follow.
  ASSERT_TRUE(announced.wait_for_count(4, 5.0));
  // The loaded names come in name order, before the two COM_AUTOS_PAR sets.
  EXPECT_EQ((std::vector<std::string>{"bar", "foo", "COM_AUTOS_PAR", "COM_AUTOS_PAR"}), announced.names());

  // COM_AUTOS_PAR 0, a save, the push, COM_AUTOS_PAR 1, a save.
  EXPECT_EQ((std::vector<std::string>{"mavros/param/set COM_AUTOS_PAR", "mavros/cmd/command 245", "mavros/param/push",
                                      "mavros/param/set COM_AUTOS_PAR", "mavros/cmd/command 245"}),
            paramCalls());
  const auto sets = vehicle_->param_set_requests();
  ASSERT_EQ(2u, sets.size());
  // 0.0 before the push and 1.0 after it.
  EXPECT_DOUBLE_EQ(0.0, sets[0].msg.value.real);
  EXPECT_DOUBLE_EQ(1.0, sets[1].msg.value.real);
}

TEST_F(KnobkeeperTest, ALoadWhosePushIsRefusedStillTurnsAutoSaveBackOn)
{
  start();
  ASSERT_TRUE(save().response.success);
  vehicle_->set_service_answer("mavros/param/push", Answer::Refuse);
  vehicle_->clear_records();

  const auto loaded = load();
  EXPECT_FALSE(loaded.response.success);
  EXPECT_EQ("Cannot Load Parameters ..try again", loaded.response.message);
  const auto sets = vehicle_->param_set_requests();
  ASSERT_EQ(2u, sets.size());
  // Both sets are still sent, the second with 1.0, and the vehicle ends at 1.
  EXPECT_DOUBLE_EQ(1.0, sets[1].msg.value.real);
  double auto_save = 0;
  EXPECT_TRUE(vehicle_->get_param("COM_AUTOS_PAR", auto_save));
  EXPECT_DOUBLE_EQ(1.0, auto_save);
}

TEST_F(KnobkeeperTest, AMissingOrCorruptedFileIsRefusedByLoadAndReset)
{
  start();
  create("foo", "saved");
  ASSERT_TRUE(save().response.success);
  std::string yaml = readText(yamlPath());
  // A replacement of the same length changes only the content, so the checksum no longer matches.
  yaml.replace(yaml.find("saved"), 5, "evil!");
  writeText(yamlPath(), yaml);
  set("foo", "current");
  vehicle_->clear_records();
  Announcements announced;
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  announced.clear();

  const auto loaded = load();
  EXPECT_FALSE(loaded.response.success);
  EXPECT_EQ("Cannot Load Parameters ..try again", loaded.response.message);
  EXPECT_TRUE(log_.contains(Level::Error, "[PARAM API] Cannot Load Parameters ..try again"));
  const auto was_reset = reset();
  EXPECT_FALSE(was_reset.response.success);
  // Reset answers with the load's failure message.
  EXPECT_EQ("Cannot Load Parameters ..try again", was_reset.response.message);

  // With the file gone, both calls fail again.
  unlink(yamlPath().c_str());
  EXPECT_FALSE(load().response.success);
  EXPECT_FALSE(reset().response.success);

  EXPECT_EQ("current", systemText("foo"));
  // Neither call changed the store or called the bridge, and the marker below shows that nothing
  // was announced.
  EXPECT_TRUE(vehicle_->service_calls().empty());
  create("marker", "m");
  ASSERT_TRUE(announced.wait_for_count(1, 5.0));
  EXPECT_EQ((std::vector<std::string>{"marker"}), announced.names());
}

// A parameter file that fails its check may hold all the user saved: neither
// the start nor a later save overwrites it; it is kept aside under a name
// that says so, and an ERROR names it.
TEST_F(KnobkeeperTest, AFileThatFailsItsCheckIsKeptAsideAndNamedInAnError)
{
  start();
  create("foo", "saved");
  // Returns the damaged text, so the copy kept aside can be compared with it.
  auto damage = [&](const std::string& evil) {
    std::string yaml = readText(yamlPath());
    yaml.replace(yaml.find("saved"), 5, evil);
    writeText(yamlPath(), yaml);
    return yaml;
  };
  // Full paths of the files whose names begin with the kept-aside prefix.
  auto keptAside = [&] {
    std::vector<std::string> kept;
    for (const auto& name : folderEntries(folder_))
    {
      if (name.find("zarl_params.yaml.failed-check-") == 0)
        kept.push_back(folder_ + "/" + name);
    }
    return kept;
  };
  const std::string error_text =
      "[PARAM API] parameter file " + yamlPath() + " does not match its checksum; kept aside as ";

  // At start.
  ASSERT_TRUE(save().response.success);
  const std::string first = damage("evil1");
  // The start-up load, called directly, fails and moves the damaged file aside.
  EXPECT_FALSE(param_api::loadSavedParameters(folder_));
  auto kept = keptAside();
  ASSERT_EQ(1u, kept.size());
  // The kept copy holds the damaged content byte for byte.
  EXPECT_EQ(first, readText(kept[0]));
  EXPECT_TRUE(log_.contains(Level::Error, error_text + kept[0])) << "no ERROR naming " << kept[0];

  // Before a save: the new pair is written, the damaged file stays aside.
  ASSERT_TRUE(save().response.success);
  const std::string second = damage("evil2");
  // The save succeeds although the file it replaces fails its check; that file is moved aside
  // rather than overwritten.
  EXPECT_TRUE(save().response.success);
  kept = keptAside();
  ASSERT_EQ(2u, kept.size());
  // One ERROR per damaged file, and exactly one kept copy holds the second damage.
  EXPECT_EQ(2u, log_.count(Level::Error, error_text));
  EXPECT_EQ(1, std::count_if(kept.begin(), kept.end(), [&](const std::string& k) { return readText(k) == second; }));
  // The freshly written pair passes the check.
  EXPECT_TRUE(param_test_files::runTool({"md5sum", "--status", "-c", checksumPath()}));
  EXPECT_EQ("saved", get("foo").response.param_info.param_value);
}

TEST_F(KnobkeeperTest, ResetDropsUnsavedAutopilotChangesOnlyWhenAutoSaveIsOff)
{
  start();
  create("foo", "saved");
  ASSERT_TRUE(save().response.success);
  set("foo", "changed");

  // COM_AUTOS_PAR at 1: nothing goes to the autopilot.
  vehicle_->clear_records();
  auto was_reset = reset();
  EXPECT_TRUE(was_reset.response.success);
  EXPECT_EQ("parameter reset successful", was_reset.response.message);
  EXPECT_TRUE(log_.contains(Level::Debug, "[PARAM API] parameter reset successful"));
  // Reset restores the saved system value.
  EXPECT_EQ("saved", systemText("foo"));
  EXPECT_TRUE(storageCommands().empty());
  EXPECT_TRUE(vehicle_->param_pull_requests().empty());

  // COM_AUTOS_PAR at 0: read back from permanent storage, then a forced pull.
  vehicle_->set_param("COM_AUTOS_PAR", 0.0, true);
  vehicle_->clear_records();
  // The call list below shows that reset reads COM_AUTOS_PAR first and chooses its steps by that
  // value.
  was_reset = reset();
  EXPECT_TRUE(was_reset.response.success);
  // param1 is 0.0 here, unlike the save's 1.0.
  EXPECT_EQ((std::vector<float>{0.0f}), storageCommands());
  const auto pulls = vehicle_->param_pull_requests();
  ASSERT_EQ(1u, pulls.size());
  EXPECT_TRUE(pulls[0].msg.force_pull);
  EXPECT_EQ(
      (std::vector<std::string>{"mavros/param/get COM_AUTOS_PAR", "mavros/cmd/command 245", "mavros/param/pull force"}),
      paramCalls());

  // A COM_AUTOS_PAR text without a leading integer fails the call.
  create("COM_AUTOS_PAR", "off");
  reset(false);
}

// ---- boot complete -----------------------------------------------------------------

TEST_F(KnobkeeperTest, BootCompleteOnTheFlightComputerWakesThePx4ThenSaves)
{
  Scenario setup;
  setup.board = FLIGHT_COMPUTER_BOARD;
  start(setup);
  RebootDouble rigwright;

  vehicle_->send_boot_complete(false);  // ignored
  vehicle_->send_boot_complete(true);
  ASSERT_TRUE(vehicle_->wait_for_commands(kPreflightStorage, 1, 10.0));
  // The checksum file appears once the boot-complete save has written its pair.
  ASSERT_TRUE(wait_until([&] { return exists(checksumPath()); }, 5.0));

  const auto wakes = rigwright.calls();
  ASSERT_EQ(1u, wakes.size());
  // Exactly one wake, of mode REBOOT_FROM_SLEEP; the earlier false message caused none.
  EXPECT_EQ(core_api::AutopilotReboot::Request::REBOOT_FROM_SLEEP, wakes[0].first);
  // The wake was recorded before the vehicle received the storage command.
  EXPECT_LT(wakes[0].second, vehicle_->commands(kPreflightStorage)[0].wall_time);
  EXPECT_EQ((std::vector<float>{1.0f}), storageCommands());
}

TEST_F(KnobkeeperTest, BootCompleteOnAnotherBoardOnlySaves)
{
  start();  // board "laptop"
  RebootDouble rigwright;
  vehicle_->send_boot_complete(true);
  ASSERT_TRUE(vehicle_->wait_for_commands(kPreflightStorage, 1, 10.0));
  ASSERT_TRUE(wait_until([&] { return exists(checksumPath()); }, 5.0));
  // The save still ran, but no wake was asked for.
  EXPECT_TRUE(rigwright.calls().empty());
}

TEST_F(KnobkeeperTest, BootCompleteOnTheFlightComputerWithArduPilotOnlySaves)
{
  Scenario setup;
  setup.board = FLIGHT_COMPUTER_BOARD;
  setup.flavour = vehicle_sim::Flavour::Apm;
  start(setup);
  StateWatch state;
  ASSERT_TRUE(state.wait_for_autopilot(3, 5.0));
  RebootDouble rigwright;
  vehicle_->send_boot_complete(true);
  // ArduPilot gets no storage command, so the test waits for the checksum file instead.
  ASSERT_TRUE(wait_until([&] { return exists(checksumPath()); }, 10.0));
  EXPECT_TRUE(rigwright.calls().empty());
}

// ---- concurrency and hostile input ------------------------------------------------

// The seven file operations below run one after another (they share the
// file). Together they start rosparam, a Python program, eleven times and
// md5sum about twenty times, and flush files to disk about thirty times:
// some 2 s on a quiet machine, and more than 10 s on a loaded 2-core one.
// One deadline covers the whole sequence; a deadlock still fails it.
TEST_F(KnobkeeperTest, LoadResetSaveAndBootCompleteFiredTogetherAllAnswer)
{
  start();
  create("foo", "saved");
  ASSERT_TRUE(save().response.success);
  vehicle_->clear_records();

  // All futures share this one deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::future<bool>> answers;
  // Two rounds of load, reset and save make six calls, each on a thread of its own.
  for (int round = 0; round < 2; ++round)
  {
    answers.push_back(std::async(std::launch::async, [] {
      core_api::ParamLoad srv;
      return call_service("param/param_load", srv) && srv.response.success;
    }));
    answers.push_back(std::async(std::launch::async, [] {
      core_api::ParamReset srv;
      return call_service("param/param_reset", srv) && srv.response.success;
    }));
    answers.push_back(std::async(std::launch::async, [] {
      core_api::ParamSave srv;
      return call_service("param/param_save", srv) && srv.response.success;
    }));
  }
  // Boot complete adds a seventh save that no future waits for.
  vehicle_->send_boot_complete(true);
  for (auto& answer : answers)
  {
    // A future not ready by the deadline fails the test. get() then tells whether both the call
    // and its answer succeeded.
    ASSERT_EQ(std::future_status::ready, answer.wait_until(deadline));
    EXPECT_TRUE(answer.get());
  }
  // Two saves per load, one per save, one for boot complete (which no answer
  // waits for, so it may well be the last to run).
  const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
  // 2 loads × 2 + 2 saves + 1 boot complete = 7. The resets add none while COM_AUTOS_PAR is 1, as
  // the reset test shows. The wait gets what is left of the deadline, never less than 0.
  EXPECT_TRUE(vehicle_->wait_for_commands(kPreflightStorage, 7, std::max(left.count(), 0.0)));
  // Every load and reset restores "saved" and every save writes it, so the value holds in any
  // order.
  EXPECT_EQ("saved", systemText("foo"));
  EXPECT_TRUE(param_test_files::runTool({"md5sum", "--status", "-c", checksumPath()}));
}

TEST_F(KnobkeeperTest, ANamespaceWithShellTextRunsNothingAndWritesNoFile)
{
  char dir_template[] = "/tmp/knobkeeper_marker_XXXXXX";
  // A folder of its own for the marker the shell text would create.
  const std::string marker_dir = mkdtemp(dir_template);
  const std::string marker = marker_dir + "/X";
  Scenario setup;
  // If any tool passed this namespace through a shell, the touch would create the marker.
  setup.ns = "zns;touch " + marker;
  start(setup);

  const auto saved = save();
  EXPECT_FALSE(saved.response.success);
  EXPECT_EQ("Cannot Save Parameters ..try again", saved.response.message);
  EXPECT_FALSE(load().response.success);
  EXPECT_FALSE(reset().response.success);
  vehicle_->send_boot_complete(true);
  // Two ERRORs: one from the save above and one from the save boot complete starts.
  EXPECT_TRUE(
      wait_until([&] { return log_.count(Level::Error, "[PARAM API] Cannot Save Parameters ..try again") >= 2; }, 5.0));
  // Creating a parameter under this namespace fails too.
  EXPECT_FALSE(create("foo", "1").response.success);

  EXPECT_FALSE(exists(marker));
  // No file, not even a partial one, was written.
  EXPECT_TRUE(folderEntries(folder_).empty());
  EXPECT_TRUE(storageCommands().empty());
  rmdir(marker_dir.c_str());
}

// ---- helper programs that hang ------------------------------------------------

// rosparam hangs while a switch file exists (as on a stuck master connection),
// and is the real one otherwise. A save then answers within the tool's time
// limit with an ERROR naming it, keeps the saved file, and releases the file
// lock: the next save, load and reset run as usual.
TEST_F(KnobkeeperTest, AHangingRosparamFailsTheSaveAtItsLimitAndTheNextCallsRun)
{
  char dir_template[] = "/tmp/knobkeeper_tools_XXXXXX";
  const std::string tools_dir = mkdtemp(dir_template);
  const std::string hang_switch = tools_dir + "/hang";
  Scenario setup;
  setup.tools.rosparam = tools_dir + "/rosparam";
  setup.tools.rosparam_time_limit = std::chrono::seconds(2);
  // The script sleeps while the switch file exists, and otherwise hands over to the real rosparam
  // with the same arguments.
  writeText(setup.tools.rosparam, "#!/bin/sh\nif [ -e '" + hang_switch +
                                      "' ]; then exec sleep 1000; fi\n"
                                      "exec rosparam \"$@\"\n");
  // Made executable so the node can start it.
  chmod(setup.tools.rosparam.c_str(), 0755);
  start(setup);
  create("foo", "saved");
  ASSERT_TRUE(save().response.success);
  const std::string yaml = readText(yamlPath());
  const std::string checksum = readText(checksumPath());

  // From here on, rosparam hangs.
  writeText(hang_switch, "");
  create("foo", "unsaved");
  const auto started = std::chrono::steady_clock::now();
  const auto hung = save();
  const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(hung.response.success);
  EXPECT_EQ("Cannot Save Parameters ..try again", hung.response.message);
  EXPECT_LT(took_s, 12.0);  // the 2 s limit, with room for a loaded machine
  EXPECT_TRUE(
      log_.contains(Level::Error, "[PARAM API] rosparam dump of /zns/parameters failed: " + setup.tools.rosparam +
                                      " did not end within its time limit of 2 s and was killed"));
  EXPECT_EQ(yaml, readText(yamlPath()));
  EXPECT_EQ(checksum, readText(checksumPath()));
  // The earlier pair is unchanged, and no other file was left in the folder.
  EXPECT_EQ((std::vector<std::string>{"zarl_params.md5sum", "zarl_params.yaml"}), folderEntries(folder_));

  // A load meets the same limit and leaves the stores as they were.
  const auto hung_load = load();
  EXPECT_FALSE(hung_load.response.success);
  EXPECT_EQ("Cannot Load Parameters ..try again", hung_load.response.message);
  // The failed load changed nothing.
  EXPECT_EQ("unsaved", systemText("foo"));

  unlink(hang_switch.c_str());
  EXPECT_TRUE(load().response.success);  // the lock is free again
  EXPECT_EQ("saved", systemText("foo"));
  create("foo", "saved again");
  EXPECT_TRUE(save().response.success);
  // A plain text value is written unquoted, unlike "1.5" in the save test.
  EXPECT_NE(std::string::npos, readText(yamlPath()).find("  foo: saved again\n")) << readText(yamlPath());
  EXPECT_TRUE(param_test_files::runTool({"md5sum", "--status", "-c", checksumPath()}));

  // Removes the script and its folder.
  unlink(setup.tools.rosparam.c_str());
  rmdir(tools_dir.c_str());
}
