/*
 * Projects points given in the local NED frame into a downward-looking pinhole camera and draws
 * what that camera sees of a flat target disc on the ground plane. bodyToLocal builds the
 * vehicle's attitude rotation, projectToImage undoes it to get body-frame coordinates and divides
 * by depth, and selectionAround and renderView both build on projectToImage. targetPosition is a
 * pure function of elapsed time, so a caller that stores only its start time can ask where the
 * target is at any moment. Nothing here keeps state between calls.
 */
#include "camera_sim/camera_model.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace camera_sim
{
namespace
{

// Points less than 1 cm in front of the lens count as not seen, which also keeps the division by
// depth well away from zero.
constexpr double kMinDepth_m = 0.01;
constexpr int kDiscVertices = 48;
// fillConvexPoly reads vertices as fixed-point numbers with this many fractional bits, so each
// pixel coordinate is multiplied by 16 before rounding.
constexpr int kSubpixelBits = 4;
// Clamping to ±1e6 px keeps a vertex times 16 (at most 1.6e7) inside int range after lround.
constexpr double kFarOutside_px = 1e6;

// Body-to-local rotation R = Rz(yaw) Ry(pitch) Rx(roll).
cv::Matx33d bodyToLocal(const Pose& pose)
{
  const double cr = std::cos(pose.roll_rad), sr = std::sin(pose.roll_rad);
  const double cp = std::cos(pose.pitch_rad), sp = std::sin(pose.pitch_rad);
  const double cy = std::cos(pose.yaw_rad), sy = std::sin(pose.yaw_rad);
  return cv::Matx33d(cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy,  //
                     cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy,  //
                     -sp, sr * cp, cr * cp);
}

}  // namespace

bool projectToImage(const CameraModel& camera, const Pose& pose, const cv::Point3d& ned_m, cv::Point2d& pixel)
{
  const cv::Vec3d relative(ned_m.x - pose.north_m, ned_m.y - pose.east_m, ned_m.z - pose.down_m);
  // The transpose of a rotation is its inverse, so this maps local offsets into body axes; body
  // down is the camera's depth.
  const cv::Vec3d body = bodyToLocal(pose).t() * relative;  // forward, right, down
  // Written as a negation so that a NaN depth is rejected too.
  if (!(body[2] > kMinDepth_m))
  {
    return false;
  }
  // Integer halving puts the centre at 160 for a width of 320. For example, 1 m right from 3 m up
  // gives 191.67 / 3 = 63.9 px, so x = 223.9.
  pixel.x = camera.width_px / 2 + camera.focal_px * body[1] / body[2];
  // Forward points up in the image, so a positive forward offset lowers y.
  pixel.y = camera.height_px / 2 - camera.focal_px * body[0] / body[2];
  return true;
}

bool selectionAround(const CameraModel& camera, const Pose& pose, const cv::Point3d& ned_m, int half_px, cv::Rect& box)
{
  cv::Point2d pixel;
  if (!projectToImage(camera, pose, ned_m, pixel))
  {
    return false;
  }
  const cv::Point centre(static_cast<int>(std::lround(pixel.x)), static_cast<int>(std::lround(pixel.y)));
  box = cv::Rect(centre.x - half_px, centre.y - half_px, 2 * half_px + 1, 2 * half_px + 1);
  // The box lies wholly inside the image only when clipping it leaves it unchanged. For example, a
  // centre of (224, 120) with half 4 gives (220, 116, 9, 9), which passes.
  return (box & cv::Rect(0, 0, camera.width_px, camera.height_px)) == box;
}

bool parsePathKind(const std::string& text, PathKind& kind)
{
  if (text == "still")
  {
    kind = PathKind::Still;
  }
  else if (text == "line")
  {
    kind = PathKind::Line;
  }
  else if (text == "circle")
  {
    kind = PathKind::Circle;
  }
  else
  {
    return false;
  }
  return true;
}

cv::Point2d targetPosition(const TargetPath& path, double t_s)
{
  // A negative time counts as zero, so the target is at its start before the clock begins.
  const double travelled_m = path.speed_mps * std::max(0.0, t_s);
  switch (path.kind)
  {
    case PathKind::Line:
    {
      // Out along the heading and back again.
      double along_m = 0.0;
      // A non-positive length holds the target at its start and keeps fmod from dividing by zero.
      if (path.length_m > 0.0)
      {
        // One round trip is 2 L long and the second half is mirrored. With L = 4 and 5 m
        // travelled, fmod gives 5 and 8 − 5 = 3 m out.
        along_m = std::fmod(travelled_m, 2.0 * path.length_m);
        if (along_m > path.length_m)
        {
          along_m = 2.0 * path.length_m - along_m;
        }
      }
      return {path.north_m + along_m * std::cos(path.heading_rad), path.east_m + along_m * std::sin(path.heading_rad)};
    }
    case PathKind::Circle:
    {
      // The angle is arc length over radius, so angle 0 puts the target due north of the centre
      // and it turns toward east. A non-positive radius gives angle 0.
      const double angle = path.radius_m > 0.0 ? travelled_m / path.radius_m : 0.0;
      return {path.north_m + path.radius_m * std::cos(angle), path.east_m + path.radius_m * std::sin(angle)};
    }
    case PathKind::Still:
      break;
  }
  return {path.north_m, path.east_m};
}

void renderView(const CameraModel& camera, const Scene& scene, const Pose& pose, const cv::Point2d& target_ne,
                cv::Mat& image)
{
  // create reallocates only when the size or type differ, and setTo then paints every pixel with
  // the ground colour.
  image.create(camera.height_px, camera.width_px, CV_8UC3);
  image.setTo(scene.ground_bgr);
  std::vector<cv::Point> outline;
  outline.reserve(kDiscVertices);
  const double scale = 1 << kSubpixelBits;
  // The rim is sampled at 48 points on the ground plane. Because every vertex lies in front of the
  // lens, the projected outline stays convex and fillConvexPoly can fill it.
  for (int i = 0; i < kDiscVertices; ++i)
  {
    const double a = 2.0 * M_PI * i / kDiscVertices;
    const cv::Point3d rim(target_ne.x + scene.target_radius_m * std::cos(a),
                          target_ne.y + scene.target_radius_m * std::sin(a), scene.ground_down_m);
    cv::Point2d pixel;
    if (!projectToImage(camera, pose, rim, pixel))
    {
      // A single unseen vertex leaves the whole disc undrawn, so the image stays plain ground.
      return;  // part of the disc is behind the lens: not drawn
    }
    // Far outside the frame a vertex only needs to stay far outside.
    const double x = std::max(-kFarOutside_px, std::min(kFarOutside_px, pixel.x));
    const double y = std::max(-kFarOutside_px, std::min(kFarOutside_px, pixel.y));
    outline.emplace_back(static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale)));
  }
  cv::fillConvexPoly(image, outline, scene.target_bgr, cv::LINE_8, kSubpixelBits);
}

}  // namespace camera_sim
