// Benchmark of helmsman's set-point path, on wall time with a running master:
//   1. latency from a "navigation/position_set" call to its answer and to the
//      first setpoint carrying the new target on "mavros/setpoint_position/local";
//   2. helmsman's CPU time per second while the simulated vehicle publishes at
//      its normal rates (20 Hz telemetry, 1 Hz state) and the vehicle hovers
//      in the API mode.
//
// helmsman runs as its own process (the "helmsman" program next to this one),
// so /proc gives its CPU time alone; goalrunner and the simulated vehicle run
// in this process. Usage (a master must be up):
//   rosparam set /global_namespace zarl
//   ROS_NAMESPACE=zarl rosrun core_api_nodes helmsman_flight_benchmark [samples] [cpu_seconds]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <core_api/AccessRequest.h>
#include <core_api/PositionSet.h>
#include <navigation_util/goalrunner.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "../../knobkeeper_double.h"

extern char** environ;

namespace vs = vehicle_sim;

namespace
{

// helmsman's user + system CPU time in seconds, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold blanks) start behind ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
  {
    if (i == 14)
      utime = std::stoul(field);
    if (i == 15)
      stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string own_directory()
{
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return ".";
  path[n] = '\0';
  std::string full(path);
  return full.substr(0, full.rfind('/'));
}

double percentile(std::vector<double> values, double p)
{
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "helmsman_flight_benchmark");
  const int samples = argc > 1 ? std::atoi(argv[1]) : 50;
  const double cpu_window_s = argc > 2 ? std::atof(argv[2]) : 10.0;
  ros::NodeHandle nh;

  vs::Config config;
  config.start_z_m = -3.0;  // hovering, armed
  vs::SimulatedVehicle vehicle(config);
  vehicle.start();

  // goalrunner, as its program runs it.
  ros::CallbackQueue goal_queue;
  navigation_util::Goalrunner hosted_goalrunner(&goal_queue);
  std::thread goalrunner([&hosted_goalrunner] { hosted_goalrunner.run(); });

  // knobkeeper's reads, from the vehicle's parameter table (RC configuration).
  KnobkeeperDouble params;
  params.read_unknown_from(
      [&vehicle](const std::string& name, double& value) { return vehicle.get_param(name, value); });
  ros::AsyncSpinner spinner(2);
  spinner.start();

  // helmsman in its own process.
  const std::string program = own_directory() + "/helmsman";
  std::vector<char*> child_argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t helmsman = 0;
  if (posix_spawn(&helmsman, program.c_str(), nullptr, nullptr, child_argv.data(), environ) != 0)
  {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  int status = 1;
  auto finish = [&](int code) {
    kill(helmsman, SIGINT);
    waitpid(helmsman, nullptr, 0);
    hosted_goalrunner.stop();
    goalrunner.join();
    vehicle.stop();
    return code;
  };

  if (!ros::service::waitForService("navigation/access_request", ros::Duration(20.0)))
  {
    std::fprintf(stderr, "helmsman did not come up\n");
    return finish(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // telemetry and boot completion reach helmsman
  core_api::AccessRequest access;
  access.request.enable_access = true;
  if (!ros::service::call("navigation/access_request", access) || !access.response.success)
  {
    std::fprintf(stderr, "no API access: %s\n", access.response.message.c_str());
    return finish(1);
  }
  vehicle.wait_for_mode("OFFBOARD", 5.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // 1. Latency of asynchronous position sets, alternating 1 m north and back.
  std::vector<double> answer_ms, setpoint_ms;
  const vs::Ned start = vehicle.position();
  // Gaps between samples spread over goalrunner's 0.2 s loop period, so the
  // samples do not all fall at one phase of it.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gap_ms(250, 450);
  for (int i = 0; i < samples; ++i)
  {
    const double target_x = start.north + ((i % 2 == 0) ? 1.0 : 0.0);
    core_api::PositionSet set;
    set.request.x = static_cast<float>(target_x);
    set.request.y = static_cast<float>(start.east);
    set.request.z = static_cast<float>(start.down);
    set.request.yaw_valid = false;
    set.request.async = true;
    const size_t before = vehicle.position_setpoints().size();
    const auto t0 = std::chrono::steady_clock::now();
    const bool answered = ros::service::call("navigation/position_set", set) && set.response.success;
    const auto t1 = std::chrono::steady_clock::now();
    const bool streamed = vehicle.wait_for(
        [&] {
          const auto setpoints = vehicle.position_setpoints();
          for (size_t k = before; k < setpoints.size(); ++k)
          {
            if (std::fabs(setpoints[k].msg.pose.position.x - static_cast<float>(target_x)) < 1e-3)
              return true;
          }
          return false;
        },
        5.0);
    const auto t2 = std::chrono::steady_clock::now();
    if (!answered || !streamed)
    {
      std::fprintf(stderr, "sample %d failed: %s\n", i, set.response.message.c_str());
      continue;
    }
    answer_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    setpoint_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
  }

  // 2. CPU time per second of helmsman while the vehicle hovers.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = cpu_seconds(helmsman);
  const auto w0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(cpu_window_s));
  const double cpu1 = cpu_seconds(helmsman);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();

  std::printf("position_set -> answer (ms, %zu samples): median %.1f  p95 %.1f  max %.1f\n", answer_ms.size(),
              percentile(answer_ms, 0.5), percentile(answer_ms, 0.95), percentile(answer_ms, 1.0));
  std::printf(
      "position_set -> first setpoint on mavros/setpoint_position/local (ms): median %.1f  p95 %.1f  "
      "max %.1f\n",
      percentile(setpoint_ms, 0.5), percentile(setpoint_ms, 0.95), percentile(setpoint_ms, 1.0));
  std::printf("helmsman CPU while hovering: %.4f s per s (%.2f %% of one core) over %.1f s\n", (cpu1 - cpu0) / wall,
              100.0 * (cpu1 - cpu0) / wall, wall);
  status = answer_ms.size() == static_cast<size_t>(samples) ? 0 : 1;
  return finish(status);
}
