// goalrunner_benchmark: measures a running goalrunner's setpoint period jitter
// on "mavros/setpoint_position/local" and its CPU time per second, in three
// phases: idle (no goal yet), one active position goal, and after that goal has
// ended (the setpoint keeps streaming). While it measures it feeds goalrunner a
// steady local position and attitude at a bridge-like rate, so that every
// local-position message is evaluated against the active goal.
//
//   goalrunner_benchmark [--seconds S] [--telemetry-hz H] [--node NAME] [--end-run]
//
// S: length of each phase (default 10), H: rate of the telemetry it publishes
// (default 50, 0 for none), NAME: goalrunner's node name (default "goalrunner",
// resolved in this node's namespace). Needs a ROS master and goalrunner running
// (see launch/benchmark.launch). The report comes at the end, once measured.
// --end-run: then stop goalrunner and end the roslaunch run that started this
// program (the launch file's way to end cleanly).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <actionlib/client/simple_action_client.h>
#include <geometry_msgs/PoseStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <zarl_common/benchmark_run.h>

#include "navigation_util/NavigationPosAction.h"

namespace
{

using SteadyClock = std::chrono::steady_clock;
constexpr double SETPOINT_PERIOD_S = 0.2;

struct Options
{
  double seconds = 10.0;
  double telemetry_hz = 50.0;
  std::string node = "goalrunner";
  bool end_run = false;
};

bool parse_options(int argc, char** argv, Options& options)
{
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--end-run")
    {
      options.end_run = true;
      continue;
    }
    if (i + 1 >= argc)
      return false;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--seconds")
      options.seconds = std::strtod(value.c_str(), &end);
    else if (arg == "--telemetry-hz")
      options.telemetry_hz = std::strtod(value.c_str(), &end);
    else if (arg == "--node")
    {
      options.node = value;
      continue;
    }
    else
      return false;
    if (end == value.c_str() || *end != '\0' || !std::isfinite(options.seconds) || options.seconds <= 0.0 ||
        !std::isfinite(options.telemetry_hz) || options.telemetry_hz < 0.0)
      return false;
  }
  return true;
}

// User plus system CPU time of a process, seconds; negative when unreadable.
double process_cpu_s(int pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return -1.0;
  // Fields after the parenthesised command name: state is field 3, utime 14, stime 15.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos)
    return -1.0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
  {
    if (number == 14)
      utime = std::stoull(field);
    else if (number == 15)
      stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Arrival times of the position setpoints, steady clock.
class SetpointRecorder
{
 public:
  explicit SetpointRecorder(ros::NodeHandle& nh)
  {
    sub_ = nh.subscribe("mavros/setpoint_position/local", 10, &SetpointRecorder::setpointCb, this);
  }

  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.clear();
  }

  std::vector<SteadyClock::time_point> arrivals() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
  }

 private:
  void setpointCb(const geometry_msgs::PoseStamped::ConstPtr&)
  {
    const SteadyClock::time_point now = SteadyClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.push_back(now);
  }

  ros::Subscriber sub_;
  mutable std::mutex mutex_;
  std::vector<SteadyClock::time_point> arrivals_;  // guarded by mutex_
};

// A vehicle holding still at (0, 0, -5) NED, heading north.
class TelemetryFeed
{
 public:
  TelemetryFeed(ros::NodeHandle& nh, double rate_hz) : rate_hz_(rate_hz)
  {
    local_pos_pub_ = nh.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1);
    imu_pub_ = nh.advertise<sensor_msgs::Imu>("mavros/imu/data", 1);
    if (rate_hz_ > 0.0)
      thread_ = std::thread([this] { run(); });
  }

  ~TelemetryFeed()
  {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

 private:
  void run()
  {
    geometry_msgs::TwistStamped local_pos;
    local_pos.twist.linear.z = -5.0;
    sensor_msgs::Imu imu;
    imu.orientation.w = 1.0;
    const auto period =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / rate_hz_));
    SteadyClock::time_point next = SteadyClock::now();
    while (!stop_ && ros::ok())
    {
      local_pos.header.stamp = imu.header.stamp = ros::Time::now();
      imu_pub_.publish(imu);
      local_pos_pub_.publish(local_pos);
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  double rate_hz_;
  ros::Publisher local_pos_pub_;
  ros::Publisher imu_pub_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct PhaseFigures
{
  std::size_t setpoints = 0;
  double mean_interval_s = NAN;
  double stddev_interval_s = NAN;
  double max_deviation_s = NAN;
  double cpu_ms_per_s = NAN;
};

PhaseFigures measure_phase(int pid, double seconds, SetpointRecorder& recorder)
{
  PhaseFigures figures;
  recorder.clear();
  const double cpu_start = process_cpu_s(pid);
  const SteadyClock::time_point start = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu_end = process_cpu_s(pid);
  const double elapsed_s = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (cpu_start >= 0.0 && cpu_end >= 0.0)
    figures.cpu_ms_per_s = 1000.0 * (cpu_end - cpu_start) / elapsed_s;

  const std::vector<SteadyClock::time_point> arrivals = recorder.arrivals();
  figures.setpoints = arrivals.size();
  if (arrivals.size() < 3)
    return figures;
  // The first arrival may be the latched copy delivered on connection.
  std::vector<double> intervals;
  for (std::size_t i = 2; i < arrivals.size(); ++i)
    intervals.push_back(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count());
  double sum = 0.0, max_deviation = 0.0;
  for (double interval : intervals)
  {
    sum += interval;
    max_deviation = std::max(max_deviation, std::fabs(interval - SETPOINT_PERIOD_S));
  }
  const double mean = sum / intervals.size();
  double square_sum = 0.0;
  for (double interval : intervals)
    square_sum += (interval - mean) * (interval - mean);
  figures.mean_interval_s = mean;
  figures.stddev_interval_s = std::sqrt(square_sum / intervals.size());
  figures.max_deviation_s = max_deviation;
  return figures;
}

void print_phase(const char* name, const PhaseFigures& f)
{
  std::printf("%-22s setpoints %4zu  interval mean %8.2f ms  stddev %6.2f ms  max dev %6.2f ms  CPU %7.3f ms/s\n", name,
              f.setpoints, 1000.0 * f.mean_interval_s, 1000.0 * f.stddev_interval_s, 1000.0 * f.max_deviation_s,
              f.cpu_ms_per_s);
}

using PosClient = actionlib::SimpleActionClient<navigation_util::NavigationPosAction>;

// The measured node's process id, once it answers (10 s at most); -1 if not.
int wait_for_node_pid(const std::string& node_name)
{
  int pid = -1;
  for (int attempt = 0; attempt < 100 && pid < 0 && ros::ok(); ++attempt)
  {
    pid = zarl_common::node_pid(node_name);
    if (pid < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pid;
}

// A position goal far from the vehicle, so that it stays active for the
// whole phase; false when goalrunner does not take it within 5 s.
bool send_far_goal(PosClient& client)
{
  navigation_util::NavigationPosGoal goal;
  goal.pose.header.frame_id = "world";
  goal.pose.pose.position.x = 100.0;
  goal.pose.pose.position.z = -5.0;
  goal.pose.pose.orientation.w = 1.0;
  goal.tolerance = 0.5;
  goal.xy_valid = true;
  client.sendGoal(goal);
  const ros::WallTime deadline = ros::WallTime::now() + ros::WallDuration(5.0);
  while (client.getState() != actionlib::SimpleClientGoalState::ACTIVE && ros::WallTime::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return client.getState() == actionlib::SimpleClientGoalState::ACTIVE;
}

struct Report
{
  std::string heading;
  PhaseFigures idle, active, after_goal;
};

// The three phases; the failure, if any, in `problem`.
bool measure(const Options& options, const std::string& node_name, ros::NodeHandle& nh, Report& report,
             std::string& problem)
{
  const int pid = wait_for_node_pid(node_name);
  if (pid < 0)
  {
    problem = "node " + node_name + " not found";
    return false;
  }
  PosClient client(nh, "goalrunner_pos", false);
  if (!client.waitForServer(ros::Duration(10.0)))
  {
    problem = "action goalrunner_pos not available";
    return false;
  }
  SetpointRecorder recorder(nh);
  TelemetryFeed telemetry(nh, options.telemetry_hz);
  char heading[256];
  std::snprintf(heading, sizeof(heading), "goalrunner %s (pid %d), %.1f s per phase, telemetry %.1f Hz",
                node_name.c_str(), pid, options.seconds, options.telemetry_hz);
  report.heading = heading;

  report.idle = measure_phase(pid, options.seconds, recorder);
  if (!send_far_goal(client))
  {
    problem = "goal not active (" + client.getState().toString() + ")";
    return false;
  }
  report.active = measure_phase(pid, options.seconds, recorder);
  client.cancelGoal();
  client.waitForResult(ros::Duration(5.0));
  report.after_goal = measure_phase(pid, options.seconds, recorder);
  return true;
}

void print_report(const Report& report)
{
  std::printf("%s\n", report.heading.c_str());
  print_phase("idle, no goal", report.idle);
  print_phase("one active goal", report.active);
  print_phase("after the goal ended", report.after_goal);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "goalrunner_benchmark");
  Options options;
  if (!parse_options(argc, argv, options))
  {
    std::fprintf(stderr, "usage: goalrunner_benchmark [--seconds S] [--telemetry-hz H] [--node NAME] [--end-run]\n");
    return 2;
  }
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const std::string node_name = ros::names::resolve(options.node);
  Report report;
  std::string problem;
  const bool measured = measure(options, node_name, nh, report, problem);
  // With --end-run: goalrunner stops first (nothing is left waiting on it),
  // the report follows, and the run ends last.
  if (options.end_run && !zarl_common::stop_node(node_name))
    std::fprintf(stderr, "goalrunner_benchmark: %s did not stop\n", node_name.c_str());
  if (measured)
    print_report(report);
  else
    std::fprintf(stderr, "goalrunner_benchmark: %s\n", problem.c_str());
  if (options.end_run && !zarl_common::end_launch_run())
    std::fprintf(stderr, "goalrunner_benchmark: not started by roslaunch, no run to end\n");
  return measured ? 0 : 1;
}
