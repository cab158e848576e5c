// Follow benchmark: how closely the vehicle follows the simulated camera's
// target, and whether blobseer keeps the camera's rate while it commands
// helmsman. Started by launch/follow_benchmark.launch with the whole system
// (real helmsman, goalrunner, knobkeeper, framegrab, blobseer; the simulated
// PX4 vehicle and camera). It takes off to 4 m, selects the target once in
// view, turns following on, waits until the vehicle is within 1.5 m of the
// target (30 s at most) plus 10 s to settle, then measures for the given
// seconds: horizontal distance vehicle-target (sampled at 20 Hz: median, p95,
// max, and the share of samples beyond the 1.5 m at which following sets off
// again), centroids per second against the camera's frames per second, and gaps
// between centroids (the longest, and how many exceed 0.3 s and 0.5 s).
// Then it stops the system's nodes one by one (blobseer first, which holds
// the vehicle on its way out; the simulated vehicle last), prints its report
// and ends the roslaunch run.
//
//   follow_benchmark <path> <speed m/s> <seconds>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <core_api/AccessRequest.h>
#include <core_api/ParamSet.h>
#include <core_api/TakeOff.h>
#include <ros/ros.h>
#include <std_msgs/Int32MultiArray.h>
#include <zarl_common/benchmark_run.h>

#include "camera_sim/camera_model.h"
#include "../test/follow_world.h"

namespace
{

using vision_test::World;

constexpr double kServiceWait_s = 60.0;
constexpr double kTakeOffHeight_m = 4.0;
constexpr double kCloseEnough_m = 1.5;
constexpr double kApproachLimit_s = 30.0;
constexpr double kSettle_s = 10.0;
constexpr double kSamplePeriod_s = 0.05;
constexpr double kMinimumSeconds = 5.0;
constexpr int kSelectionAttempts = 20;
constexpr int kSelectionBox_px = 4;
// The system's nodes in the order they stop: those that command others
// first (blobseer holds the vehicle on its way out), the simulated vehicle
// (the bridge) last. Others in the namespace follow them.
const std::vector<std::string> kStopOrder = {"blobseer",   "chaser",     "framegrab", "camera_sim", "helmsman",
                                             "goalrunner", "knobkeeper", "rigwright", "cargohand",  "vehicle_sim"};

struct Settings
{
  std::string path = "circle";
  double speed_m_s = 1.0;
  double seconds = 45.0;
};

struct Figures
{
  double elapsed_s = 0.0;
  std::vector<double> distances_m;
  std::vector<double> centroid_times_s;
  size_t frames = 0;
};

bool waitUntil(const std::function<bool()>& done, double timeout_s)
{
  const ros::WallTime limit = ros::WallTime::now() + ros::WallDuration(timeout_s);
  while (ros::ok() && ros::WallTime::now() < limit)
  {
    if (done())
    {
      return true;
    }
    ros::WallDuration(kSamplePeriod_s).sleep();
  }
  return false;
}

double percentile(std::vector<double> v, double p)
{
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

double percentBeyond(const std::vector<double>& v, double limit)
{
  const auto beyond = std::count_if(v.begin(), v.end(), [limit](double x) { return x > limit; });
  return v.empty() ? 0.0 : 100.0 * beyond / v.size();
}

Settings parseSettings(int argc, char** argv)
{
  Settings settings;
  if (argc > 1)
    settings.path = argv[1];
  if (argc > 2)
    settings.speed_m_s = std::atof(argv[2]);
  if (argc > 3)
    settings.seconds = std::max(kMinimumSeconds, std::atof(argv[3]));
  return settings;
}

// ---- the steps of a run; each says what went wrong in `problem` -------------------

bool waitForSystem(const World& world, std::string& problem)
{
  for (const char* service : {"navigation/take_off", "navigation/access_request", "param/param_set"})
  {
    if (!ros::service::waitForService(service, ros::Duration(kServiceWait_s)))
    {
      problem = "helmsman or knobkeeper never came up";
      return false;
    }
  }
  if (!waitUntil([&] { return world.ready(); }, kServiceWait_s))
  {
    problem = "no telemetry or camera target";
    return false;
  }
  return true;
}

bool takeOff(std::string& problem)
{
  core_api::AccessRequest access;
  access.request.enable_access = true;
  if (!waitUntil([&] { return ros::service::call("navigation/access_request", access) && access.response.success; },
                 30.0))
  {
    problem = "no API access";
    return false;
  }
  core_api::TakeOff take_off;
  take_off.request.takeoff_alt = kTakeOffHeight_m;
  if (!ros::service::call("navigation/take_off", take_off) || !take_off.response.success)
  {
    problem = "take-off failed";
    return false;
  }
  return true;
}

// Selects the target where the camera shows it, again until blobseer's
// centroid is the target (a fast target may leave a small box before the
// selection arrives).
bool selectTarget(ros::NodeHandle& nh, World& world, std::string& problem)
{
  ros::Publisher select = nh.advertise<std_msgs::Int32MultiArray>("/zarl/object/obj_select", 1, true);
  for (int attempt = 0; attempt < kSelectionAttempts && ros::ok(); ++attempt)
  {
    cv::Rect box;
    const bool in_view = waitUntil(
        [&] {
          const geometry_msgs::Point target = world.target();
          return camera_sim::selectionAround(camera_sim::CameraModel(), world.pose(), {target.x, target.y, target.z},
                                             kSelectionBox_px, box);
        },
        kServiceWait_s);
    if (!in_view)
    {
      problem = "the target never came into view";
      return false;
    }
    std_msgs::Int32MultiArray rectangle;
    rectangle.data = {box.x, box.y, box.width, box.height};
    select.publish(rectangle);
    world.startCounting();
    if (waitUntil([&] { return world.centroids() >= 10 && world.centroidError_m() < 0.5; }, 3.0))
      return true;
  }
  problem = "blobseer does not track the target";
  return false;
}

bool startFollowing(const World& world, std::string& problem)
{
  core_api::ParamSet follow;
  follow.request.param_info.param_id = "ob_track_follow";
  follow.request.param_info.param_value = "1";
  if (!ros::service::call("param/param_set", follow) || !follow.response.success)
  {
    problem = "following could not be turned on";
    return false;
  }
  // Settled: close enough (or the approach limit passed, for a target faster
  // than the vehicle keeps up with), then a little more.
  if (!waitUntil([&] { return world.distance_m() < kCloseEnough_m; }, kApproachLimit_s))
  {
    std::printf("follow_benchmark: not within %.1f m of the target after %.0f s; measuring all the same\n",
                kCloseEnough_m, kApproachLimit_s);
    std::fflush(stdout);
  }
  ros::WallDuration(kSettle_s).sleep();
  return true;
}

bool measure(World& world, double seconds, Figures& figures, std::string& problem)
{
  world.startCounting();
  const ros::WallTime begin = ros::WallTime::now();
  while (ros::ok() && (ros::WallTime::now() - begin).toSec() < seconds)
  {
    figures.distances_m.push_back(world.distance_m());
    ros::WallDuration(kSamplePeriod_s).sleep();
  }
  figures.elapsed_s = (ros::WallTime::now() - begin).toSec();
  for (double t : world.centroidTimes())
    figures.centroid_times_s.push_back(t - begin.toSec());
  figures.frames = world.frames();
  if (figures.distances_m.empty())
  {
    problem = "interrupted";
    return false;
  }
  return true;
}

void stopSystem()
{
  for (const std::string& node : zarl_common::stop_namespace_nodes(kStopOrder))
    std::fprintf(stderr, "follow_benchmark: %s did not stop\n", node.c_str());
}

void printReport(const Settings& settings, const Figures& f)
{
  const std::vector<double>& times = f.centroid_times_s;
  double max_gap = times.empty() ? f.elapsed_s : times.front();
  int gaps_03 = 0, gaps_05 = 0;
  for (size_t i = 1; i < times.size(); ++i)
  {
    const double gap = times[i] - times[i - 1];
    max_gap = std::max(max_gap, gap);
    gaps_03 += gap > 0.3 ? 1 : 0;
    gaps_05 += gap > 0.5 ? 1 : 0;
  }
  std::printf(
      "follow %s %.1f m/s, %.0f s: distance median %.2f m  p95 %.2f m  max %.2f m  beyond %.1f m %.0f%% | "
      "centroids %.1f/s of %.1f frames/s (%.0f%%) | longest gap %.2f s, gaps > 0.3 s: %d, > 0.5 s: %d\n",
      settings.path.c_str(), settings.speed_m_s, f.elapsed_s, percentile(f.distances_m, 0.5),
      percentile(f.distances_m, 0.95), percentile(f.distances_m, 1.0), kCloseEnough_m,
      percentBeyond(f.distances_m, kCloseEnough_m), times.size() / f.elapsed_s, f.frames / f.elapsed_s,
      f.frames ? 100.0 * times.size() / f.frames : 0.0, max_gap, gaps_03, gaps_05);
  std::fflush(stdout);
}

bool run(const Settings& settings, ros::NodeHandle& nh, World& world, Figures& figures, std::string& problem)
{
  return waitForSystem(world, problem) && takeOff(problem) && selectTarget(nh, world, problem) &&
         startFollowing(world, problem) && measure(world, settings.seconds, figures, problem);
}

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "follow_benchmark");
  const Settings settings = parseSettings(argc, argv);
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  World world;
  Figures figures;
  std::string problem;
  const bool measured = run(settings, nh, world, figures, problem);
  stopSystem();
  if (measured)
    printReport(settings, figures);
  else
    std::fprintf(stderr, "follow_benchmark: %s\n", problem.c_str());
  zarl_common::end_launch_run();
  return measured ? 0 : 1;
}
