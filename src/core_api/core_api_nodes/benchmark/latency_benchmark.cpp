// latency_benchmark: how close the system's services come to a direct bridge
// call, measured side by side in one run on the running system (the simulated
// vehicle as bridge, goalrunner, helmsman, knobkeeper) and the ideal
// forwarder (benchmark/ideal_forwarder.cpp). Started by scripts/benchmark.sh
// through launch/latency_benchmark.launch; once measured it stops the system's
// nodes one by one, prints its report, writes it to the file given and ends
// the roslaunch run.
//
// For every path it takes the same number of samples of the system, of the
// ideal forwarder and of the direct reference, interleaved one by one in a
// random order with random gaps (so no path gets the quieter moments and no
// sample keeps one phase of goalrunner's 5 Hz tick), after a few warm-up calls:
//   - arm: from the arrival of the first state report that shows the vehicle
//     armed to the arrival of the answer. The wait for that report is the
//     vehicle's (its state comes with the 1 Hz heartbeat), not the relay's,
//     and is left out; each sample also waits for the report that shows the
//     vehicle disarmed again, so the row has fewer samples of its own.
//     Direct: the arm floor (benchmark/arm_floor.cpp), a relay that answers
//     as soon as it receives that report, measured the same way: the least
//     that a node answering on the report can take;
//   - position_set (async) to the first setpoint with the new target on
//     "mavros/setpoint_position/local"; forwarder: "bench/position_set" to its
//     setpoint; direct: publish-to-receive, half a ping round trip;
//   - param_get of an autopilot parameter; direct: "mavros/param/get";
//   - waypoint_get of a 10-item mission; direct: "mavros/mission/pull".
// Then it sends 200 param_get per second for a while through knobkeeper, the
// forwarder and to the bridge directly, and reports each process's CPU time.
// Every caller here keeps its connections open, so the figures are the
// servers' own costs; the last column counts the connections made to the
// bridge (from the kernel's socket table) while each path ran.
//
// It says on stderr, as it goes, how long the run will take, which step runs
// and what is left (scripts/benchmark.sh shows those lines).
//
//   latency_benchmark [--samples N] [--arm-samples N] [--cpu-seconds S] [--rate HZ] [--report FILE]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <core_api/AccessRequest.h>
#include <core_api/Arm.h>
#include <core_api/ParamGet.h>
#include <core_api/PositionSet.h>
#include <core_api/TakeOff.h>
#include <core_api/WaypointGet.h>
#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/CommandLong.h>
#include <mavros_msgs/ParamGet.h>
#include <mavros_msgs/State.h>
#include <mavros_msgs/WaypointPull.h>
#include <mavros_msgs/WaypointPush.h>
#include <ros/master.h>
#include <ros/network.h>
#include <ros/ros.h>
#include <xmlrpcpp/XmlRpcClient.h>
#include <zarl_common/benchmark_run.h>
#include <zarl_common/command_long.h>
#include <zarl_common/mavlink.h>

#include "core_api_nodes/persistent_service_client.h"
#include "tcp_connections.h"

namespace
{

using Clock = std::chrono::steady_clock;
using core_api_nodes::PersistentServiceClient;

constexpr char PARAM_ID[] = "MPC_XY_VEL_MAX";  // an autopilot parameter no step of the run changes
constexpr int WARM_UP_CALLS = 10;
constexpr int ARM_WARM_UP_CALLS = 2;  // each takes two heartbeats
constexpr double WAIT_S = 5.0;
constexpr char ARMED_ANSWER[] = "[INFO] CAUTION!!! Vehicle armed";

// Gaps between samples: random, so that no way keeps one phase of another.
constexpr int GAP_MIN_MS = 10;
constexpr int GAP_MAX_MS = 60;

// What the steps take, for the estimates said as the run goes (seconds). An
// arm sample of each way waits for two state reports (armed, then disarmed
// again), and the vehicle reports its state once a second; a sample of the
// other rows is three calls of a few milliseconds, each followed by a gap.
// The fixed steps as measured on an 8-core machine, with some room.
constexpr double HEARTBEAT_S = 1.0;
constexpr double ARM_SAMPLE_S = 6.0 * HEARTBEAT_S;  // per sample of the three ways
constexpr double CALL_S = 0.005;                    // a call of those rows, about
constexpr double CALL_SAMPLE_S = 3 * (CALL_S + 0.001 * (GAP_MIN_MS + GAP_MAX_MS) / 2.0);
constexpr double START_S = 10.0;  // until helmsman grants access
constexpr double TAKE_OFF_S = 5.0;
constexpr double STOP_S = 5.0;
constexpr double PROGRESS_PERIOD_S = 30.0;  // a line at least this often during a row

struct Options
{
  int samples = 300;
  int arm_samples = 60;
  double cpu_seconds = 10.0;
  double rate_hz = 200.0;
  std::string report;
};

bool parse_options(int argc, char** argv, Options& options)
{
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--samples")
    {
      options.samples = std::atoi(value.c_str());
    }
    else if (name == "--arm-samples")
    {
      options.arm_samples = std::atoi(value.c_str());
    }
    else if (name == "--cpu-seconds")
    {
      options.cpu_seconds = std::atof(value.c_str());
    }
    else if (name == "--rate")
    {
      options.rate_hz = std::atof(value.c_str());
    }
    else if (name == "--report")
    {
      options.report = value;
    }
    else
    {
      return false;
    }
  }
  return argc % 2 == 1 && options.samples > 0 && options.arm_samples > 0 && options.cpu_seconds > 0.0 &&
         options.rate_hz > 0.0;
}

double ms_since(Clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class Response>
bool pulled_ten(const Response& response)
{
  return response.success && response.waypoints.size() == 10;
}

// How long `call` took, in ms; NaN when it did not succeed.
double timed_ms(const std::function<bool()>& call)
{
  const Clock::time_point t0 = Clock::now();
  const bool ok = call();
  const double ms = ms_since(t0);
  return ok ? ms : NAN;
}

// ---- figures ------------------------------------------------------------------

struct Figures
{
  std::size_t samples = 0;
  double median = NAN;
  double p95 = NAN;
  double max = NAN;
};

Figures figures_of(std::vector<double> ms)
{
  Figures f;
  f.samples = ms.size();
  if (ms.empty())
  {
    return f;
  }
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  f.median = n % 2 == 1 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
  f.p95 = ms[static_cast<std::size_t>(std::ceil(0.95 * n)) - 1];
  f.max = ms.back();
  return f;
}

// ---- progress -------------------------------------------------------------------

// A line on stderr, which scripts/benchmark.sh shows as it comes.
void say(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  std::fputs("latency_benchmark: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::fflush(stderr);
}

// "40 s", "4.5 min".
std::string duration_text(double seconds)
{
  char text[32];
  if (seconds < 90.0)
  {
    std::snprintf(text, sizeof(text), "%.0f s", seconds);
  }
  else
  {
    std::snprintf(text, sizeof(text), "%.1f min", seconds / 60.0);
  }
  return text;
}

// One step of the run, what it does and what it is expected to take.
struct Step
{
  std::string name;
  std::string detail;
  double estimate_s = 0.0;
};

// The steps of a run with these options, in the order they run.
std::vector<Step> plan(const Options& options)
{
  const double samples = options.samples + WARM_UP_CALLS;
  const std::string per_way = std::to_string(options.samples) + " samples per way";
  const std::string cpu = std::to_string(static_cast<int>(std::lround(options.rate_hz))) + " param_get/s for " +
                          duration_text(options.cpu_seconds);
  return {
      {"start", "the system comes up and grants API access", START_S},
      {"arm",
       std::to_string(options.arm_samples) +
           " samples per way, each waiting for two of the vehicle's 1 Hz state reports",
       (options.arm_samples + ARM_WARM_UP_CALLS) * ARM_SAMPLE_S},
      {"take-off", "to 3 m", TAKE_OFF_S},
      {"position_set", per_way, samples * CALL_SAMPLE_S},
      {"param_get", per_way, samples * CALL_SAMPLE_S},
      {"waypoint_get", per_way, samples * CALL_SAMPLE_S},
      {"CPU", cpu + " to knobkeeper", options.cpu_seconds},
      {"CPU", cpu + " to the ideal forwarder", options.cpu_seconds},
      {"CPU", cpu + " to the bridge", options.cpu_seconds},
      {"stop", "the system's nodes one by one", STOP_S},
  };
}

// Says how long the run takes, which step runs and what is left.
class Progress
{
 public:
  explicit Progress(std::vector<Step> steps) : steps_(std::move(steps)), run_start_(Clock::now()) {}

  void announce_run() const
  {
    say("this run takes about %s; its steps follow as they begin", duration_text(left_from(0)).c_str());
  }

  // The next step of the plan begins.
  void next()
  {
    current_ = started_ ? current_ + 1 : 0;
    started_ = true;
    step_start_ = last_said_ = Clock::now();
    const Step& step = steps_.at(current_);
    say("[%zu/%zu] %s: %s; about %s, %s left in all", current_ + 1, steps_.size(), step.name.c_str(),
        step.detail.c_str(), duration_text(step.estimate_s).c_str(), duration_text(left_from(current_)).c_str());
  }

  // Within a sampling step: the warm-up is over, the samples begin.
  void sampling() { step_start_ = Clock::now(); }

  // `done` of `total` samples taken. What is left is judged on this step's
  // pace so far.
  void sampled(int done, int total)
  {
    const Clock::time_point now = Clock::now();
    if (std::chrono::duration<double>(now - last_said_).count() < PROGRESS_PERIOD_S || done >= total)
    {
      return;
    }
    last_said_ = now;
    const double per_sample_s = std::chrono::duration<double>(now - step_start_).count() / done;
    const double left_s = per_sample_s * (total - done) + left_from(current_ + 1);
    say("      %s: %d of %d samples, %s left in all", steps_.at(current_).name.c_str(), done, total,
        duration_text(left_s).c_str());
  }

  void done() const
  {
    say("done in %s", duration_text(std::chrono::duration<double>(Clock::now() - run_start_).count()).c_str());
  }

 private:
  // The estimates of step `first` and the steps after it, seconds.
  double left_from(size_t first) const
  {
    double left_s = 0.0;
    for (size_t i = first; i < steps_.size(); ++i)
    {
      left_s += steps_[i].estimate_s;
    }
    return left_s;
  }

  const std::vector<Step> steps_;
  const Clock::time_point run_start_;
  size_t current_ = 0;
  bool started_ = false;
  Clock::time_point step_start_;
  Clock::time_point last_said_;
};

// ---- processes ----------------------------------------------------------------

int master_pid()
{
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  if (!ros::master::execute("getPid", args, result, payload, false))
  {
    return -1;
  }
  return static_cast<int>(payload);
}

// The nodes that the simulated vehicle sends each state report to, by name
// in the namespace, in the order it sends it to them (the order in which they
// connected); empty when it cannot tell.
std::vector<std::string> state_report_receivers()
{
  XmlRpc::XmlRpcValue args, result, api;
  args[0] = ros::this_node::getName();
  args[1] = ros::names::resolve("vehicle_sim");
  std::string host;
  uint32_t port = 0;
  if (!ros::master::execute("lookupNode", args, result, api, false) ||
      api.getType() != XmlRpc::XmlRpcValue::TypeString || !ros::network::splitURI(api, host, port))
  {
    return {};
  }
  XmlRpc::XmlRpcClient client(host.c_str(), static_cast<int>(port), "/");
  XmlRpc::XmlRpcValue caller, answer;
  caller[0] = ros::this_node::getName();
  if (!client.execute("getBusInfo", caller, answer) || answer.getType() != XmlRpc::XmlRpcValue::TypeArray ||
      answer.size() != 3 || answer[2].getType() != XmlRpc::XmlRpcValue::TypeArray)
  {
    return {};
  }
  // Each connection: [id, other node, direction, transport, topic, connected, ...].
  const std::string topic = ros::names::resolve("mavros/state");
  const std::string ns = ros::this_node::getNamespace() == "/" ? "/" : ros::this_node::getNamespace() + "/";
  std::vector<std::string> receivers;
  for (int i = 0; i < answer[2].size(); ++i)
  {
    XmlRpc::XmlRpcValue& connection = answer[2][i];
    const auto text = [&connection](int field) {
      return connection.getType() == XmlRpc::XmlRpcValue::TypeArray && connection.size() > field &&
                     connection[field].getType() == XmlRpc::XmlRpcValue::TypeString
                 ? static_cast<std::string>(connection[field])
                 : std::string();
    };
    const std::string node = text(1);
    if (text(4) == topic && text(2) == "o")
    {
      receivers.push_back(node.rfind(ns, 0) == 0 ? node.substr(ns.size()) : node);
    }
  }
  return receivers;
}

// User plus system CPU time of a process (all its threads), seconds.
double cpu_seconds(int pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line) || line.rfind(')') == std::string::npos)
  {
    return NAN;
  }
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
  {
    if (number == 14)
    {
      utime = std::stoull(field);
    }
    else if (number == 15)
    {
      stime = std::stoull(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- what the benchmark hears -------------------------------------------------

// Arrival times of setpoints (by their north coordinate) and state reports.
class Listener
{
 public:
  explicit Listener(ros::NodeHandle& nh)
  {
    subs_.push_back(nh.subscribe<geometry_msgs::PoseStamped>(
        "mavros/setpoint_position/local", 50,
        [this](const geometry_msgs::PoseStampedConstPtr& m) { setpointCb("system", m->pose.position.x); }));
    subs_.push_back(nh.subscribe<geometry_msgs::PoseStamped>(
        "bench/setpoint", 50,
        [this](const geometry_msgs::PoseStampedConstPtr& m) { setpointCb("forwarder", m->pose.position.x); }));
    subs_.push_back(nh.subscribe<geometry_msgs::PoseStamped>(
        "bench/pong", 50,
        [this](const geometry_msgs::PoseStampedConstPtr& m) { setpointCb("direct", m->pose.position.x); }));
    subs_.push_back(nh.subscribe("mavros/state", 10, &Listener::stateCb, this));
  }

  // Forgets the setpoints heard so far.
  void clear_setpoints()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setpoints_.clear();
  }

  // True once a setpoint with this north coordinate came from `source`.
  bool wait_setpoint(const std::string& source, double x)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(WAIT_S), [&] {
      for (const auto& heard : setpoints_)
      {
        if (heard.first == source && std::fabs(heard.second - x) < 1e-4)
        {
          return true;
        }
      }
      return false;
    });
  }

  uint64_t states() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }

  // A state report after the first `after` that shows `armed`.
  bool wait_armed(bool armed, uint64_t after)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(WAIT_S),
                             [&] { return states_ > after && armed_ == armed; });
  }

  // When the first state report after the first `after` that shows the
  // vehicle armed arrived; false when none came within the wait.
  bool armed_report_arrival(uint64_t after, Clock::time_point& arrival)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool came =
        changed_.wait_for(lock, std::chrono::duration<double>(WAIT_S), [&] { return first_armed_report_ > after; });
    arrival = first_armed_arrival_;
    return came;
  }

 private:
  void setpointCb(const char* source, double x)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      setpoints_.emplace_back(source, x);
    }
    changed_.notify_all();
  }

  void stateCb(const mavros_msgs::StateConstPtr& msg)
  {
    const Clock::time_point arrival = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++states_;
      if (msg->armed && !armed_)
      {
        first_armed_report_ = states_;
        first_armed_arrival_ = arrival;
      }
      armed_ = msg->armed;
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<std::pair<std::string, double>> setpoints_;
  bool armed_ = false;
  uint64_t states_ = 0;
  uint64_t first_armed_report_ = 0;  // the number of the latest report that showed the vehicle newly armed
  Clock::time_point first_armed_arrival_;
  std::vector<ros::Subscriber> subs_;
};

// ---- the run --------------------------------------------------------------------

// One path measured three ways.
struct Row
{
  Row(std::string path_, std::string system_name_, std::string direct_name_)
      : path(std::move(path_)), system_name(std::move(system_name_)), direct_name(std::move(direct_name_))
  {}

  std::string path;
  std::string system_name;
  std::string direct_name;
  std::vector<double> system_ms, forwarder_ms, direct_ms;
  std::size_t failed = 0;
  std::size_t bridge_connections = 0;  // opened while the system was measured
  bool bridge_connections_known = false;
};

class Benchmark
{
 public:
  Benchmark(const Options& options, Progress& progress)
      : options_(options),
        progress_(progress),
        listener_(nh_),
        random_(20240611),
        nav_arm_(nh_, "navigation/arm"),
        nav_position_set_(nh_, "navigation/position_set"),
        nav_waypoint_get_(nh_, "navigation/waypoint_get"),
        knob_param_get_(nh_, "param/param_get"),
        fwd_arm_(nh_, "bench/arm"),
        floor_arm_(nh_, "bench/arm_floor"),
        fwd_position_set_(nh_, "bench/position_set"),
        fwd_waypoint_get_(nh_, "bench/waypoint_get"),
        fwd_param_get_(nh_, "bench/param_get"),
        bridge_command_(nh_, "mavros/cmd/command"),
        bridge_param_get_(nh_, "mavros/param/get"),
        bridge_mission_pull_(nh_, "mavros/mission/pull")
  {
    ping_pub_ = nh_.advertise<geometry_msgs::PoseStamped>("bench/ping", 10);
  }

  int run()
  {
    progress_.next();
    if (!wait_for_system())
    {
      return 1;
    }
    pids_ = {{"knobkeeper", zarl_common::node_pid(ros::names::resolve("knobkeeper"))},
             {"helmsman", zarl_common::node_pid(ros::names::resolve("helmsman"))},
             {"bridge", zarl_common::node_pid(ros::names::resolve("vehicle_sim"))},
             {"forwarder", zarl_common::node_pid(ros::names::resolve("ideal_forwarder"))},
             {"rosmaster", master_pid()}};
    bridge_port_ = connection_count::service_port(ros::names::resolve("mavros/param/get"));
    if (!upload_mission())
    {
      return 1;
    }

    receivers_ = state_report_receivers();
    std::vector<Row> rows;
    rows.push_back(measure_arm());
    if (!ros::ok())
    {
      return interrupted();
    }
    progress_.next();
    if (!take_off())
    {
      return 1;
    }
    rows.push_back(measure_position_set());
    rows.push_back(measure_param_get());
    rows.push_back(measure_waypoint_get());
    const std::vector<CpuRow> cpu = measure_cpu();
    if (!ros::ok())
    {
      return interrupted();
    }
    report_ = report(rows, cpu);
    return 0;
  }

  // The report of a finished run; empty before.
  const std::string& report_text() const { return report_; }

 private:
  struct CpuRow
  {
    std::string target;
    double calls_per_s = NAN;
    std::map<std::string, double> percent;  // per process
    std::size_t bridge_connections = 0;
  };

  // Ctrl-C (or roslaunch) ended the run before its figures were whole: no report.
  int interrupted()
  {
    say("interrupted");
    return 1;
  }

  void gap()
  {
    std::uniform_int_distribution<int> gap_ms(GAP_MIN_MS, GAP_MAX_MS);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random_)));
  }

  // ---- set-up ---------------------------------------------------------------

  bool wait_for_system()
  {
    for (const char* service : {"navigation/access_request", "navigation/arm", "param/param_get", "bench/arm",
                                "bench/arm_floor", "bench/param_get", "mavros/param/get", "mavros/cmd/command"})
    {
      if (!ros::service::waitForService(service, ros::Duration(60.0)))
      {
        say("%s did not come up", service);
        return false;
      }
    }
    // helmsman grants access once it holds the vehicle's telemetry and the
    // autopilot has booted.
    const Clock::time_point start = Clock::now();
    while (ros::ok() && ms_since(start) < 60000.0)
    {
      core_api::AccessRequest access;
      access.request.enable_access = true;
      if (ros::service::call("navigation/access_request", access) && access.response.success)
      {
        say("%s", access.response.message.c_str());
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    say("helmsman gave no API access");
    return false;
  }

  bool upload_mission()
  {
    mavros_msgs::WaypointPush push;
    for (int i = 0; i < 10; ++i)
    {
      mavros_msgs::Waypoint item;
      item.frame = mavros_msgs::Waypoint::FRAME_GLOBAL_REL_ALT;
      item.command = 16;  // waypoint
      item.autocontinue = true;
      item.x_lat = 47.397742 + 0.0001 * i;
      item.y_long = 8.545594;
      item.z_alt = 10.0;
      push.request.waypoints.push_back(item);
    }
    if (!ros::service::call("mavros/mission/push", push) || !push.response.success)
    {
      say("the mission upload failed");
      return false;
    }
    return true;
  }

  bool take_off()
  {
    core_api::TakeOff takeoff;
    takeoff.request.takeoff_alt = 3.0f;
    if (!ros::service::call("navigation/take_off", takeoff) || !takeoff.response.success)
    {
      if (ros::ok())
      {
        say("take-off failed: %s", takeoff.response.message.c_str());
      }
      else
      {
        interrupted();
      }
      return false;
    }
    return true;
  }

  bool command_arm(float param1)
  {
    zarl_common::CommandParams arm;
    arm.param1 = param1;
    mavros_msgs::CommandLong srv = zarl_common::command_long(zarl_common::MAV_CMD_COMPONENT_ARM_DISARM, arm);
    return bridge_command_.call(srv) && srv.response.success;
  }

  // Disarmed again, and helmsman has seen it (it reads the same report).
  bool disarm_between_samples()
  {
    const uint64_t states = listener_.states();
    if (!command_arm(0.0f) || !listener_.wait_armed(false, states))
    {
      return false;
    }
    gap();
    return true;
  }

  // ---- latency rows -----------------------------------------------------------

  // Runs warm-up calls and then `samples` samples, the three ways in turn.
  void sample(Row& row, int samples, int warm_up_calls, const std::function<double()>& system,
              const std::function<double()>& forwarder, const std::function<double()>& direct)
  {
    const std::function<double()> ways[] = {system, forwarder, direct};
    std::vector<double>* results[] = {&row.system_ms, &row.forwarder_ms, &row.direct_ms};
    for (int i = 0; i < warm_up_calls; ++i)
    {
      for (const auto& way : ways)
      {
        way();
      }
    }
    // The forwarder's and the benchmark's own connections were opened by the
    // warm-up and are kept: whatever opens now is the system's.
    const connection_count::ClientEnds before = connection_count::client_ends(bridge_port_);
    progress_.sampling();
    int order[] = {0, 1, 2};
    for (int i = 0; i < samples && ros::ok(); ++i)
    {
      // A new order every time: no way always follows the same other one.
      std::shuffle(std::begin(order), std::end(order), random_);
      for (const int way : order)
      {
        const double ms = ways[way]();
        if (std::isnan(ms))
        {
          ++row.failed;
        }
        else
        {
          results[way]->push_back(ms);
        }
        gap();
      }
      progress_.sampled(i + 1, samples);
    }
    row.bridge_connections = connection_count::opened_between(before, connection_count::client_ends(bridge_port_));
    row.bridge_connections_known = bridge_port_ != 0;
  }

  // Half a ping round trip through the forwarder: one hop, publish to
  // receive. Milliseconds; NaN when the echo did not come.
  double one_hop_ms(double x)
  {
    geometry_msgs::PoseStamped ping;
    ping.pose.position.x = x;
    ping.pose.orientation.w = 1.0;
    listener_.clear_setpoints();
    const Clock::time_point t0 = Clock::now();
    ping_pub_.publish(ping);
    return listener_.wait_setpoint("direct", ping.pose.position.x) ? ms_since(t0) / 2.0 : NAN;
  }

  // An arm through `call` (true when it answered that the vehicle is armed):
  // from the arrival of the first state report that shows the vehicle armed
  // to the arrival of the answer, in ms; then the vehicle is disarmed again.
  // NaN when the arm or the disarm failed.
  double armed_report_to_answer_ms(const std::function<bool()>& call)
  {
    const uint64_t states = listener_.states();
    const bool armed = call();
    const Clock::time_point answered = Clock::now();
    Clock::time_point report;
    const bool reported = armed && listener_.armed_report_arrival(states, report);
    const bool disarmed = disarm_between_samples();
    if (!reported || !disarmed)
    {
      return NAN;
    }
    return std::chrono::duration<double, std::milli>(answered - report).count();
  }

  Row measure_arm()
  {
    progress_.next();
    Row row{"arm: from the state report that shows the vehicle armed to the answer", "navigation/arm",
            "arm floor, answering on the report"};
    auto system = [this] {
      return armed_report_to_answer_ms([this] {
        core_api::Arm srv;
        return nav_arm_.call(srv) && srv.response.message == ARMED_ANSWER;
      });
    };
    auto forwarder = [this] {
      return armed_report_to_answer_ms([this] {
        core_api::Arm srv;
        return fwd_arm_.call(srv) && srv.response.success;
      });
    };
    auto direct = [this] {
      return armed_report_to_answer_ms([this] {
        core_api::Arm srv;
        return floor_arm_.call(srv) && srv.response.success;
      });
    };
    sample(row, options_.arm_samples, ARM_WARM_UP_CALLS, system, forwarder, direct);
    return row;
  }

  Row measure_position_set()
  {
    progress_.next();
    Row row{"position_set (async) to the first setpoint with the new target", "helmsman + goalrunner",
            "publish-to-receive (half a ping round trip)"};
    // Targets alternate around the hover point; each sample has its own.
    int next_target = 0;
    auto target = [&next_target] {
      const int sample = next_target++;
      return 0.2 * ((sample % 2 == 0) ? 1.0 : -1.0) + 1e-5 * next_target;
    };
    auto system = [&] {
      core_api::PositionSet srv;
      srv.request.x = static_cast<float>(target());
      srv.request.y = 0.0f;
      srv.request.z = -3.0f;
      srv.request.async = true;
      const double x = srv.request.x;
      listener_.clear_setpoints();
      const Clock::time_point t0 = Clock::now();
      if (!nav_position_set_.call(srv) || !srv.response.success)
      {
        say("position_set: %s", srv.response.message.c_str());
        return static_cast<double>(NAN);
      }
      return listener_.wait_setpoint("system", x) ? ms_since(t0) : NAN;
    };
    auto forwarder = [&] {
      core_api::PositionSet srv;
      srv.request.x = static_cast<float>(target());
      srv.request.z = -3.0f;
      const double x = srv.request.x;
      listener_.clear_setpoints();
      const Clock::time_point t0 = Clock::now();
      if (!fwd_position_set_.call(srv))
      {
        return static_cast<double>(NAN);
      }
      return listener_.wait_setpoint("forwarder", x) ? ms_since(t0) : NAN;
    };
    auto direct = [&] { return one_hop_ms(target()); };
    sample(row, options_.samples, WARM_UP_CALLS, system, forwarder, direct);
    row.bridge_connections_known = false;  // no bridge service on this path
    return row;
  }

  Row measure_param_get()
  {
    progress_.next();
    Row row{std::string("param_get ") + PARAM_ID, "knobkeeper", "mavros/param/get"};
    auto system = [this] {
      core_api::ParamGet srv;
      srv.request.param_id = PARAM_ID;
      return timed_ms([&] { return knob_param_get_.call(srv) && srv.response.success; });
    };
    auto forwarder = [this] {
      core_api::ParamGet srv;
      srv.request.param_id = PARAM_ID;
      return timed_ms([&] { return fwd_param_get_.call(srv) && srv.response.success; });
    };
    auto direct = [this] {
      mavros_msgs::ParamGet srv;
      srv.request.param_id = PARAM_ID;
      return timed_ms([&] { return bridge_param_get_.call(srv) && srv.response.success; });
    };
    sample(row, options_.samples, WARM_UP_CALLS, system, forwarder, direct);
    return row;
  }

  Row measure_waypoint_get()
  {
    progress_.next();
    Row row{"waypoint_get (10 items)", "helmsman", "mavros/mission/pull"};
    auto system = [this] {
      core_api::WaypointGet srv;
      return timed_ms([&] { return nav_waypoint_get_.call(srv) && pulled_ten(srv.response); });
    };
    auto forwarder = [this] {
      core_api::WaypointGet srv;
      return timed_ms([&] { return fwd_waypoint_get_.call(srv) && pulled_ten(srv.response); });
    };
    auto direct = [this] {
      mavros_msgs::WaypointPull srv;
      return timed_ms([&] { return bridge_mission_pull_.call(srv) && pulled_ten(srv.response); });
    };
    sample(row, options_.samples, WARM_UP_CALLS, system, forwarder, direct);
    return row;
  }

  // ---- CPU rows --------------------------------------------------------------

  // `call` at options_.rate_hz from two threads for options_.cpu_seconds.
  CpuRow load(const std::string& target, const std::function<bool()>& call)
  {
    progress_.next();
    for (int i = 0; i < WARM_UP_CALLS; ++i)
    {
      call();
    }
    CpuRow row;
    row.target = target;
    std::map<std::string, double> cpu_before;
    for (const auto& pid : pids_)
    {
      cpu_before[pid.first] = cpu_seconds(pid.second);
    }
    const connection_count::ClientEnds ends_before = connection_count::client_ends(bridge_port_);
    std::atomic<long> calls{0};
    const Clock::time_point start = Clock::now();
    using Seconds = std::chrono::duration<double>;
    const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(2.0 / options_.rate_hz));  // per caller
    const auto length = std::chrono::duration_cast<Clock::duration>(Seconds(options_.cpu_seconds));
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
    {
      callers.emplace_back([&, t] {
        Clock::time_point next = start + t * period / 2;
        while (ros::ok() && next < start + length)
        {
          std::this_thread::sleep_until(next);
          if (call())
          {
            ++calls;
          }
          next += period;
        }
      });
    }
    for (std::thread& caller : callers)
    {
      caller.join();
    }
    const double elapsed_s = ms_since(start) / 1000.0;
    for (const auto& pid : pids_)
    {
      row.percent[pid.first] = 100.0 * (cpu_seconds(pid.second) - cpu_before[pid.first]) / elapsed_s;
    }
    row.calls_per_s = calls / elapsed_s;
    row.bridge_connections = connection_count::opened_between(ends_before, connection_count::client_ends(bridge_port_));
    return row;
  }

  std::vector<CpuRow> measure_cpu()
  {
    auto through = [](PersistentServiceClient<core_api::ParamGet>& client) {
      return [&client] {
        core_api::ParamGet srv;
        srv.request.param_id = PARAM_ID;
        return client.call(srv) && srv.response.success;
      };
    };
    std::vector<CpuRow> rows;
    rows.push_back(load("knobkeeper", through(knob_param_get_)));
    rows.push_back(load("ideal forwarder", through(fwd_param_get_)));
    rows.push_back(load("bridge (direct)", [this] {
      mavros_msgs::ParamGet srv;
      srv.request.param_id = PARAM_ID;
      return bridge_param_get_.call(srv) && srv.response.success;
    }));
    return rows;
  }

  // ---- report -----------------------------------------------------------------

  std::string report(const std::vector<Row>& rows, const std::vector<CpuRow>& cpu) const
  {
    std::ostringstream out;
    char line[512];
    auto put = [&](const char* format, auto... values) {
      std::snprintf(line, sizeof(line), format, values...);
      out << line;
    };
    put("# Latency benchmark: %d samples per path and way (arm: %d), interleaved; milliseconds\n\n", options_.samples,
        options_.arm_samples);
    put("| path | measured | median | p95 | max | x direct | x forwarder | new bridge connections |\n");
    put("|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows)
    {
      const Figures system = figures_of(row.system_ms);
      const Figures forwarder = figures_of(row.forwarder_ms);
      const Figures direct = figures_of(row.direct_ms);
      const std::string connections =
          row.bridge_connections_known ? std::to_string(row.bridge_connections) : std::string("-");
      put("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n", row.path.c_str(), row.system_name.c_str(),
          system.median, system.p95, system.max, system.median / direct.median, system.median / forwarder.median,
          connections.c_str());
      put("| | ideal forwarder | %.2f | %.2f | %.2f | %.2f | 1.00 | |\n", forwarder.median, forwarder.p95,
          forwarder.max, forwarder.median / direct.median);
      put("| | direct: %s | %.2f | %.2f | %.2f | 1.00 | | |\n", row.direct_name.c_str(), direct.median, direct.p95,
          direct.max);
      if (row.failed > 0)
      {
        put("| | (%zu samples failed and are left out) | | | | | | |\n", row.failed);
      }
    }
    const CpuRow* direct = nullptr;
    const CpuRow* forwarder = nullptr;
    for (const CpuRow& row : cpu)
    {
      if (row.target == "bridge (direct)")
      {
        direct = &row;
      }
      else if (row.target == "ideal forwarder")
      {
        forwarder = &row;
      }
    }
    put("\n# CPU at %.0f param_get per second for %.0f s, %% of one core\n\n", options_.rate_hz, options_.cpu_seconds);
    put("| sent to | calls/s | knobkeeper | rosmaster | bridge | forwarder | helmsman | knobkeeper + rosmaster | "
        "x direct | relay + rosmaster | x forwarder | new bridge connections |\n");
    put("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const double direct_sum = direct ? direct->percent.at("knobkeeper") + direct->percent.at("rosmaster") : NAN;
    // The relaying process (knobkeeper, or the forwarder in its own row) with
    // the master: what the same load costs on its way to the bridge.
    auto relay_sum = [](const CpuRow& row) {
      const char* relay = row.target == "ideal forwarder" ? "forwarder" : "knobkeeper";
      return row.percent.at(relay) + row.percent.at("rosmaster");
    };
    const double forwarder_sum = forwarder ? relay_sum(*forwarder) : NAN;
    for (const CpuRow& row : cpu)
    {
      const double sum = row.percent.at("knobkeeper") + row.percent.at("rosmaster");
      const bool relayed = row.target != "bridge (direct)";
      char relay[64] = "-";
      char versus_forwarder[64] = "-";
      if (relayed)
      {
        std::snprintf(relay, sizeof(relay), "%.1f", relay_sum(row));
        std::snprintf(versus_forwarder, sizeof(versus_forwarder), "%.2f", relay_sum(row) / forwarder_sum);
      }
      put("| %s | %.0f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %s | %s | %zu |\n", row.target.c_str(),
          row.calls_per_s, row.percent.at("knobkeeper"), row.percent.at("rosmaster"), row.percent.at("bridge"),
          row.percent.at("forwarder"), row.percent.at("helmsman"), sum, sum / direct_sum, relay, versus_forwarder,
          row.bridge_connections);
    }
    put("\nx direct, x forwarder: the system's median over the direct reference's and the ideal forwarder's,\n"
        "measured in the same run. New bridge connections: TCP connections made to the bridge while the\n"
        "system's calls of that row ran (the benchmark's own connections are kept open and left out).\n");
    put("arm: the wait for the state report that shows the vehicle armed is the vehicle's (it reports its\n"
        "state with its 1 Hz heartbeat) and is left out: measured is from that report's arrival here to the\n"
        "answer's, what the relay adds (the report reaches the relay over a connection of its own, a little\n"
        "earlier or later).\n");
    put("Its direct reference is the arm floor, a relay that does nothing but answer as soon as it receives\n"
        "that report, under the default scheduling policy as helmsman (the ideal forwarder runs under\n"
        "SCHED_BATCH), measured the same way. The vehicle sends each report to one node after the other, in\n"
        "the order they connected, and on a busy machine the first may be answering before the last has it;\n"
        "the arm floor starts first so that it has the report first: the least a node answering on the\n"
        "report takes.\n");
    out << receivers_text();
    put("CPU: relay + rosmaster is the relaying process of the row (knobkeeper, or the forwarder) with the\n"
        "master; x forwarder compares it with the forwarder row's, x direct the knobkeeper + rosmaster sum\n"
        "with the direct row's, where neither takes part.\n");
    return out.str();
  }

  // The order in which the vehicle sent its state reports, and whether the
  // arm floor had them before helmsman.
  std::string receivers_text() const
  {
    if (receivers_.empty())
    {
      return "The order in which the vehicle sent its state reports is not known: the arm floor may have had\n"
             "them after helmsman.\n";
    }
    std::string names;
    for (const std::string& receiver : receivers_)
    {
      names += (names.empty() ? "" : ", ") + receiver;
    }
    std::string text = "The vehicle sent its state reports to " + names + ", in this order.\n";
    const auto floor = std::find(receivers_.begin(), receivers_.end(), "arm_floor");
    if (floor > std::find(receivers_.begin(), receivers_.end(), "helmsman"))
    {
      text += "The arm floor had them after helmsman: in this run the arm row's direct reference is no floor.\n";
    }
    return text;
  }

  // ---- state ------------------------------------------------------------------

  const Options options_;
  Progress& progress_;
  std::string report_;
  ros::NodeHandle nh_;
  Listener listener_;
  std::mt19937 random_;
  std::map<std::string, int> pids_;
  uint16_t bridge_port_ = 0;
  std::vector<std::string> receivers_;  // of the vehicle's state reports, in the order it sends them
  ros::Publisher ping_pub_;
  PersistentServiceClient<core_api::Arm> nav_arm_;
  PersistentServiceClient<core_api::PositionSet> nav_position_set_;
  PersistentServiceClient<core_api::WaypointGet> nav_waypoint_get_;
  PersistentServiceClient<core_api::ParamGet> knob_param_get_;
  PersistentServiceClient<core_api::Arm> fwd_arm_;
  PersistentServiceClient<core_api::Arm> floor_arm_;
  PersistentServiceClient<core_api::PositionSet> fwd_position_set_;
  PersistentServiceClient<core_api::WaypointGet> fwd_waypoint_get_;
  PersistentServiceClient<core_api::ParamGet> fwd_param_get_;
  PersistentServiceClient<mavros_msgs::CommandLong> bridge_command_;
  PersistentServiceClient<mavros_msgs::ParamGet> bridge_param_get_;
  PersistentServiceClient<mavros_msgs::WaypointPull> bridge_mission_pull_;
};

// The system's nodes in the order they stop once measured: the relays
// before what they call, the simulated vehicle (the bridge) last. Others in
// the namespace follow them.
const std::vector<std::string> kStopOrder = {"ideal_forwarder", "arm_floor", "helmsman",  "goalrunner",
                                             "knobkeeper",      "rigwright", "cargohand", "vehicle_sim"};

// Prints the report and writes it to `file` (none: no file).
void publish_report(const std::string& text, const std::string& file)
{
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  if (!file.empty())
  {
    std::ofstream(file) << text;
  }
}

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "latency_benchmark");
  Options options;
  if (!parse_options(argc, argv, options))
  {
    std::fprintf(stderr,
                 "usage: latency_benchmark [--samples N] [--arm-samples N] [--cpu-seconds S] [--rate HZ] "
                 "[--report FILE]\n");
    return 2;
  }
  Progress progress(plan(options));
  progress.announce_run();
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(4);
  spinner.start();
  std::string report;
  int result = 0;
  {
    Benchmark benchmark(options, progress);
    result = benchmark.run();
    report = benchmark.report_text();
  }
  if (result == 0)
  {
    progress.next();
  }
  for (const std::string& node : zarl_common::stop_namespace_nodes(kStopOrder))
  {
    say("%s did not stop", node.c_str());
  }
  if (result == 0)
  {
    progress.done();
  }
  publish_report(report, options.report);
  zarl_common::end_launch_run();
  ros::shutdown();
  return result;
}
