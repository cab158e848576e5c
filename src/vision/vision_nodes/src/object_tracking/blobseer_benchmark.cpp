// Per-frame processing time of blobseer on 640x480 frames, in each tracking
// mode, on one core: what the node does with a frame short of publishing it
// (conversion from the image message, the unannotated copy, the pipeline with
// its drawing, the two outgoing image messages). Prints median, p95 and max,
// frames per second, and the ratio to a reference measured in the same run on
// the same frames (a plain BGR->HSV conversion and colour threshold).
//
//   rosrun vision_apps blobseer_benchmark [frames]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "vision_apps/object_tracking/object_tracker.h"

namespace {

using vision_apps::FrameContext;
using vision_apps::FrameOutcome;
using vision_apps::ObjectTracker;
using vision_apps::TrackerTunables;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kWarmUpFrames = 30;
const cv::Scalar kGround(90, 120, 100);
const cv::Scalar kTarget(0, 0, 220);

struct Figures {
  double median_ms, p95_ms, max_ms;
};

Figures figuresOf(std::vector<double> samples_ms)
{
  std::sort(samples_ms.begin(), samples_ms.end());
  const size_t n = samples_ms.size();
  return {samples_ms[n / 2], samples_ms[std::min(n - 1, n * 95 / 100)], samples_ms.back()};
}

// The target moves on a small circle so that every frame differs and the
// tracker keeps accepting it.
cv::Point targetCentre(int frame)
{
  const double a = frame * 0.05;
  return cv::Point(kWidth / 2 + 60 + static_cast<int>(20 * std::cos(a)),
                   kHeight / 2 + static_cast<int>(20 * std::sin(a)));
}

sensor_msgs::ImagePtr frameMessage(int frame)
{
  cv::Mat image(kHeight, kWidth, CV_8UC3, kGround);
  cv::circle(image, targetCentre(frame), 30, kTarget, cv::FILLED, cv::LINE_8);
  std_msgs::Header header;
  header.seq = static_cast<uint32_t>(frame);
  return cv_bridge::CvImage(header, "bgr8", image).toImageMsg();
}

double elapsedMs(const std::chrono::steady_clock::time_point& start)
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One frame as blobseer handles it, short of publishing.
void nodeFrame(ObjectTracker& tracker, const sensor_msgs::ImagePtr& msg, const FrameContext& context,
               const TrackerTunables& tunables, size_t& accepted)
{
  cv_bridge::CvImagePtr image = cv_bridge::toCvCopy(msg, "bgr8");
  tracker.rememberFrame(image->image);
  if (tracker.process(image->image, context, tunables).outcome == FrameOutcome::Accepted) {
    ++accepted;
  }
  sensor_msgs::ImagePtr annotated = image->toImageMsg();
  sensor_msgs::ImagePtr mask = cv_bridge::CvImage(std_msgs::Header(), "mono8", tracker.mask()).toImageMsg();
  (void)annotated;
  (void)mask;
}

void report(const char* name, const Figures& f, const Figures& reference, size_t accepted, size_t frames)
{
  std::printf("%-22s median %7.3f ms  p95 %7.3f ms  max %7.3f ms  %7.1f fps  ratio %5.2f  accepted %zu/%zu\n", name,
              f.median_ms, f.p95_ms, f.max_ms, 1000.0 / f.median_ms, f.median_ms / reference.median_ms, accepted,
              frames);
}

}  // namespace

int main(int argc, char** argv)
{
  const int frames = argc > 1 ? std::max(50, std::atoi(argv[1])) : 600;
  // One core: pin the process and keep OpenCV to one thread.
  cpu_set_t one_core;
  CPU_ZERO(&one_core);
  CPU_SET(0, &one_core);
  if (sched_setaffinity(0, sizeof(one_core), &one_core) != 0) {
    std::perror("sched_setaffinity");
  }
  cv::setNumThreads(1);

  std::vector<sensor_msgs::ImagePtr> messages;
  for (int i = 0; i < frames + kWarmUpFrames; ++i) {
    messages.push_back(frameMessage(i));
  }

  // Reference: conversion and colour threshold alone.
  std::vector<double> reference_ms;
  cv::Mat hsv, mask;
  for (int i = 0; i < frames + kWarmUpFrames; ++i) {
    const cv::Mat image(kHeight, kWidth, CV_8UC3, messages[i]->data.data());
    const auto start = std::chrono::steady_clock::now();
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, 150, 150), cv::Scalar(10, 255, 255), mask);
    if (i >= kWarmUpFrames) {
      reference_ms.push_back(elapsedMs(start));
    }
  }
  const Figures reference = figuresOf(reference_ms);
  std::printf("blobseer per-frame processing, %dx%d, %d frames, one core (OpenCV %s)\n", kWidth, kHeight, frames,
              CV_VERSION);
  std::printf("%-22s median %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", "reference (HSV+range)", reference.median_ms,
              reference.p95_ms, reference.max_ms);

  struct Mode {
    const char* name;
    int mode;
  };
  for (const Mode& m : {Mode{"contour (mode 0)", 0}, Mode{"circle (mode 1)", 1}, Mode{"box (mode 2)", 2}}) {
    ObjectTracker tracker;
    TrackerTunables tunables;
    tunables.mode = m.mode;
    tracker.rememberFrame(cv_bridge::toCvCopy(messages[0], "bgr8")->image);
    const cv::Point first = targetCentre(0);
    std::string problem;
    tracker.select({first.x - 10, first.y - 10, 21, 21}, tunables, problem);
    FrameContext context;
    context.yaw_rad = 0.3f;
    context.height_m = 3.0f;
    std::vector<double> samples_ms;
    size_t accepted = 0;
    for (int i = 0; i < frames + kWarmUpFrames; ++i) {
      if (m.mode == vision_apps::kModeBox) {
        const cv::Point c = targetCentre(i);
        context.box_corners = cv::Vec4d(c.x - 30, c.y - 30, c.x + 30, c.y + 30);
        tracker.boxArrived();
      }
      const auto start = std::chrono::steady_clock::now();
      size_t counted = 0;
      nodeFrame(tracker, messages[i], context, tunables, counted);
      if (i >= kWarmUpFrames) {
        samples_ms.push_back(elapsedMs(start));
        accepted += counted;
      }
    }
    report(m.name, figuresOf(samples_ms), reference, accepted, static_cast<size_t>(frames));
  }
  return 0;
}
