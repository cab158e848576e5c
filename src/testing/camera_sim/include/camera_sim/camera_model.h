// The simulated camera's geometry, apart from ROS: a pinhole camera fixed
// under the vehicle and looking straight down, image up = the vehicle's
// forward, image right = its right, with the tracker's focal length in pixels
// and its principal point at (columns / 2, rows / 2). A point straight below
// the vehicle therefore shows at the image centre, and a point d metres to the
// right, h metres below, at d * focal / h pixels right of it.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace camera_sim
{

struct CameraModel
{
  int width_px = 320;
  int height_px = 240;
  double focal_px = 0.0023 / 6e-06 / 2.0;  // 191.67: focal length / pixel pitch / binning
};

// Vehicle pose in the local NED frame: metres and radians (Z-Y-X Euler angles).
struct Pose
{
  double north_m = 0.0;
  double east_m = 0.0;
  double down_m = 0.0;
  double roll_rad = 0.0;
  double pitch_rad = 0.0;
  double yaw_rad = 0.0;
};

// Image position (x right, y down, in pixel index coordinates) of a point
// given in the local frame; false when the point is not in front of the lens.
bool projectToImage(const CameraModel& camera, const Pose& pose, const cv::Point3d& ned_m, cv::Point2d& pixel);

// A selection box of (2 half_px + 1) pixels square around where a ground
// point shows; false when it does not show with the whole box in the image.
bool selectionAround(const CameraModel& camera, const Pose& pose, const cv::Point3d& ned_m, int half_px, cv::Rect& box);

// Where the target is on its path at time t (seconds since the camera started).
enum class PathKind
{
  Still,
  Line,
  Circle
};
struct TargetPath
{
  PathKind kind = PathKind::Still;
  double north_m = 1.0;  // start point (Still, Line) or centre (Circle)
  double east_m = 0.5;
  double heading_rad = 0.0;  // Line: direction of travel from the start point (0 = north)
  double length_m = 6.0;     // Line: distance before turning back
  double radius_m = 2.0;     // Circle
  double speed_mps = 0.3;
};
bool parsePathKind(const std::string& text, PathKind& kind);
cv::Point2d targetPosition(const TargetPath& path, double t_s);  // x north, y east

struct Scene
{
  double ground_down_m = 0.0;  // the ground plane's down coordinate
  double target_radius_m = 0.3;
  cv::Scalar ground_bgr{90, 120, 100};
  cv::Scalar target_bgr{0, 0, 220};
};

// Renders the camera's view: plain ground with the target, a flat disc on it,
// centred at target_ne (north, east).
void renderView(const CameraModel& camera, const Scene& scene, const Pose& pose, const cv::Point2d& target_ne,
                cv::Mat& image);

}  // namespace camera_sim
