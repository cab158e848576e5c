// Follow benchmark: how closely the vehicle follows the simulated camera's
// target, and whether blobseer keeps the camera's rate while it commands
// helmsman. Started by launch/follow_benchmark.launch with the whole system
// (real helmsman, goalrunner, knobkeeper, framegrab, blobseer; the simulated
// PX4 vehicle and camera). It takes off to 4 m, selects the target once in
// view, turns following on, waits until the vehicle is within 1.5 m of the
// target (30 s at most) plus 10 s to settle, then measures for the given seconds: horizontal distance
// vehicle-target (sampled at 20 Hz: median, p95, max), centroids per second
// against the camera's frames per second, and gaps between centroids (the
// longest, and how many exceed 0.3 s and 0.5 s).
//
//   follow_benchmark <path> <speed m/s> <seconds>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <core_api/AccessRequest.h>
#include <core_api/ParamSet.h>
#include <core_api/TakeOff.h>
#include <geometry_msgs/PointStamped.h>
#include <geometry_msgs/TwistStamped.h>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <std_msgs/Float32MultiArray.h>
#include <std_msgs/Int32MultiArray.h>

#include "camera_sim/camera_model.h"
#include "../test/follow_world.h"

namespace
{

using vision_test::World;

bool waitUntil(const std::function<bool()>& done, double timeout_s)
{
  const ros::WallTime limit = ros::WallTime::now() + ros::WallDuration(timeout_s);
  while (ros::ok() && ros::WallTime::now() < limit)
  {
    if (done())
    {
      return true;
    }
    ros::WallDuration(0.05).sleep();
  }
  return false;
}

int fail(const char* what)
{
  std::fprintf(stderr, "follow_benchmark: %s\n", what);
  ros::shutdown();
  return 1;
}

double percentile(std::vector<double> v, double p)
{
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "follow_benchmark");
  const std::string path = argc > 1 ? argv[1] : "circle";
  const double speed = argc > 2 ? std::atof(argv[2]) : 1.0;
  const double seconds = argc > 3 ? std::max(5.0, std::atof(argv[3])) : 45.0;
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  World world;

  for (const char* service : {"navigation/take_off", "navigation/access_request", "param/param_set"})
  {
    if (!ros::service::waitForService(service, ros::Duration(60.0)))
    {
      return fail("helmsman or knobkeeper never came up");
    }
  }
  if (!waitUntil([&] { return world.ready(); }, 60.0))
  {
    return fail("no telemetry or camera target");
  }
  core_api::AccessRequest access;
  access.request.enable_access = true;
  if (!waitUntil([&] { return ros::service::call("navigation/access_request", access) && access.response.success; },
                 30.0))
  {
    return fail("no API access");
  }
  core_api::TakeOff take_off;
  take_off.request.takeoff_alt = 4.0f;
  if (!ros::service::call("navigation/take_off", take_off) || !take_off.response.success)
  {
    return fail("take-off failed");
  }
  ros::Publisher select = nh.advertise<std_msgs::Int32MultiArray>("/zarl/object/obj_select", 1, true);
  // Select the target where the camera shows it, again until blobseer's
  // centroid is the target (a fast target may leave a small box before the
  // selection arrives).
  bool tracking = false;
  for (int attempt = 0; attempt < 20 && !tracking && ros::ok(); ++attempt)
  {
    cv::Rect box;
    if (!waitUntil(
            [&] {
              const geometry_msgs::Point target = world.target();
              return camera_sim::selectionAround(camera_sim::CameraModel(), world.pose(),
                                                 {target.x, target.y, target.z}, 4, box);
            },
            60.0))
    {
      return fail("the target never came into view");
    }
    std_msgs::Int32MultiArray rectangle;
    rectangle.data = {box.x, box.y, box.width, box.height};
    select.publish(rectangle);
    world.startCounting();
    tracking = waitUntil([&] { return world.centroids() >= 10 && world.centroidError_m() < 0.5; }, 3.0);
  }
  if (!tracking)
  {
    return fail("blobseer does not track the target");
  }
  core_api::ParamSet follow;
  follow.request.param_info.param_id = "ob_track_follow";
  follow.request.param_info.param_value = "1";
  if (!ros::service::call("param/param_set", follow) || !follow.response.success)
  {
    return fail("following could not be turned on");
  }
  // Settled: within 1.5 m (or 30 s of trying, for a target faster than the
  // vehicle keeps up with), then 10 s more.
  if (!waitUntil([&] { return world.distance_m() < 1.5; }, 30.0))
  {
    std::printf("follow_benchmark: not within 1.5 m of the target after 30 s; measuring all the same\n");
  }
  ros::WallDuration(10.0).sleep();

  // Measuring.
  world.startCounting();
  std::vector<double> distances;
  const ros::WallTime begin = ros::WallTime::now();
  while (ros::ok() && (ros::WallTime::now() - begin).toSec() < seconds)
  {
    distances.push_back(world.distance_m());
    ros::WallDuration(0.05).sleep();
  }
  const double elapsed = (ros::WallTime::now() - begin).toSec();
  const std::vector<double> times = world.centroidTimes();
  const size_t frames = world.frames();
  double max_gap = times.empty() ? elapsed : times.front() - begin.toSec();
  int gaps_03 = 0, gaps_05 = 0;
  for (size_t i = 1; i < times.size(); ++i)
  {
    const double gap = times[i] - times[i - 1];
    max_gap = std::max(max_gap, gap);
    gaps_03 += gap > 0.3 ? 1 : 0;
    gaps_05 += gap > 0.5 ? 1 : 0;
  }
  if (distances.empty())
  {
    return fail("interrupted");
  }
  std::printf(
      "follow %s %.1f m/s, %.0f s: distance median %.2f m  p95 %.2f m  max %.2f m | centroids %.1f/s of %.1f "
      "frames/s (%.0f%%) | longest gap %.2f s, gaps > 0.3 s: %d, > 0.5 s: %d\n",
      path.c_str(), speed, elapsed, percentile(distances, 0.5), percentile(distances, 0.95), percentile(distances, 1.0),
      times.size() / elapsed, frames / elapsed, frames ? 100.0 * times.size() / frames : 0.0, max_gap, gaps_03,
      gaps_05);
  std::fflush(stdout);
  ros::shutdown();
  return 0;
}
