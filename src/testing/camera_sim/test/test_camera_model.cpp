// The simulated camera's geometry: where points show in the image, where the
// target is on its path, and what the rendered view holds.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "camera_sim/camera_model.h"

namespace camera_sim
{
namespace
{

// The default model, with focal 0.0023 / 6e-06 / 2 ≈ 191.67 px. Expected offsets below are kF
// times lateral metres over height.
const CameraModel kCamera;  // 320 x 240, focal 191.67 px
const double kF = kCamera.focal_px;

// The ground is at down 0, so a negative d puts the vehicle above it.
Pose at(double n, double e, double d, double roll = 0.0, double pitch = 0.0, double yaw = 0.0)
{
  Pose pose;
  pose.north_m = n;
  pose.east_m = e;
  pose.down_m = d;
  pose.roll_rad = roll;
  pose.pitch_rad = pitch;
  pose.yaw_rad = yaw;
  return pose;
}

TEST(CameraModel, GroundPointsShowWhereATrackerExpectsThem)
{
  struct Case
  {
    const char* what;
    Pose pose;
    cv::Point3d point;
    double x, y;
  };
  // For example, 1 m right from 3 m up is 160 + 63.9. With a yaw of π/2, body forward is east. A
  // roll of 0.1 turns the body's right axis so that the point below lands at kF·tan(0.1) ≈ 19.2 px
  // right of centre.
  const Case cases[] = {
      {"straight below: the image centre", at(1, 2, -3), {1, 2, 0}, 160, 120},
      {"1 m right: f/h pixels right", at(0, 0, -3), {0, 1, 0}, 160 + kF / 3, 120},
      {"1 m ahead: f/h pixels up", at(0, 0, -3), {1, 0, 0}, 160, 120 - kF / 3},
      {"heading east, 1 m east is ahead", at(0, 0, -3, 0, 0, M_PI / 2), {0, 1, 0}, 160, 120 - kF / 3},
      {"heading east, 1 m north is left", at(0, 0, -3, 0, 0, M_PI / 2), {1, 0, 0}, 160 - kF / 3, 120},
      {"rolled right: the point below moves right", at(0, 0, -3, 0.1), {0, 0, 0}, 160 + kF * std::tan(0.1), 120},
      {"nose up: the point below moves down", at(0, 0, -3, 0, 0.1), {0, 0, 0}, 160, 120 + kF * std::tan(0.1)},
      {"higher up: smaller offsets", at(0, 0, -6), {0, 1, 0}, 160 + kF / 6, 120},
  };
  for (const Case& c : cases)
  {
    cv::Point2d pixel;
    // ASSERT stops at a failed projection before pixel is compared with stale values.
    ASSERT_TRUE(projectToImage(kCamera, c.pose, c.point, pixel)) << c.what;
    EXPECT_NEAR(c.x, pixel.x, 1e-6) << c.what;
    EXPECT_NEAR(c.y, pixel.y, 1e-6) << c.what;
  }
}

TEST(CameraModel, PointsNotBelowTheLensAreNotSeen)
{
  cv::Point2d pixel;
  // Level gives depth 0 and above gives a negative depth, both under the 1 cm minimum. With the
  // camera on the ground, the point sits at the lens with depth 0.
  EXPECT_FALSE(projectToImage(kCamera, at(0, 0, -3), {1, 0, -3}, pixel)) << "level with the camera";
  EXPECT_FALSE(projectToImage(kCamera, at(0, 0, -3), {0, 0, -4}, pixel)) << "above the camera";
  EXPECT_FALSE(projectToImage(kCamera, at(0, 0, 0), {0, 0, 0}, pixel)) << "camera on the ground";
}

TEST(CameraModel, SelectionBoxAroundWhereThePointShows)
{
  cv::Rect box;
  ASSERT_TRUE(selectionAround(kCamera, at(0, 0, -3), {0, 1, 0}, 4, box));
  // 63.9 px rounds to 64, so the centre is (224, 120) and the box starts at (220, 116).
  EXPECT_EQ(cv::Rect(160 + 64 - 4, 120 - 4, 9, 9), box);  // 1 m right at 3 m: 63.9 px
  // 2.45 m from 3 m up is 156.5 px, so the centre is 317 and the box spans columns 313 to 321,
  // past the last column, 319.
  EXPECT_FALSE(selectionAround(kCamera, at(0, 0, -3), {0, 2.45, 0}, 4, box)) << "box across the right edge";
  EXPECT_FALSE(selectionAround(kCamera, at(0, 0, -3), {0, 0, -4}, 4, box)) << "not below the lens";
}

TEST(TargetPath, MovesAlongItsPath)
{
  TargetPath line;
  line.kind = PathKind::Line;
  line.north_m = 1.0;
  line.east_m = 0.5;
  line.heading_rad = M_PI / 2;  // east
  line.length_m = 4.0;
  // At 0.5 m/s a 4 m line turns back at 8 s and is back at its start at 16 s.
  line.speed_mps = 0.5;
  TargetPath circle = line;
  circle.kind = PathKind::Circle;
  circle.radius_m = 2.0;
  TargetPath still = line;
  still.kind = PathKind::Still;

  struct Case
  {
    const char* what;
    const TargetPath& path;
    double t_s, north, east;
  };
  // After 2π s the circle has covered π m, which on a 2 m radius is an angle of π/2, due east of
  // the centre.
  const Case cases[] = {
      {"still stays", still, 30.0, 1.0, 0.5},
      {"line starts at its start", line, 0.0, 1.0, 0.5},
      {"line: 2 m east after 4 s", line, 4.0, 1.0, 2.5},
      {"line turns back at its length", line, 8.0, 1.0, 4.5},
      {"line: 1 m back after 10 s", line, 10.0, 1.0, 3.5},
      {"line: back at the start after 16 s", line, 16.0, 1.0, 0.5},
      {"circle starts north of its centre", circle, 0.0, 3.0, 0.5},
      {"circle: a quarter turn east", circle, M_PI * 2.0, 1.0, 2.5},
  };
  for (const Case& c : cases)
  {
    const cv::Point2d p = targetPosition(c.path, c.t_s);
    EXPECT_NEAR(c.north, p.x, 1e-9) << c.what;
    EXPECT_NEAR(c.east, p.y, 1e-9) << c.what;
  }
  TargetPath kind_of;
  EXPECT_TRUE(parsePathKind("circle", kind_of.kind));
  EXPECT_EQ(PathKind::Circle, kind_of.kind);
  // An unknown name makes the parse fail.
  EXPECT_FALSE(parsePathKind("zigzag", kind_of.kind));
}

TEST(RenderView, DrawsTheTargetDiscWhereItProjects)
{
  const Scene scene;
  struct Case
  {
    const char* what;
    Pose pose;
    cv::Point2d target;
  };
  const Case cases[] = {
      {"below, level", at(0, 0, -3), {0, 0}},
      {"ahead and right, turned", at(1, 2, -3, 0, 0, 0.5), {2.0, 2.5}},
      {"rolled and pitched, higher", at(0, 0, -5, 0.05, -0.04, 1.0), {0.5, -0.8}},
  };
  for (const Case& c : cases)
  {
    cv::Mat image;
    renderView(kCamera, scene, c.pose, c.target, image);
    ASSERT_EQ(CV_8UC3, image.type());
    ASSERT_EQ(cv::Size(320, 240), image.size());
    cv::Mat target_pixels;
    cv::inRange(image, scene.target_bgr, scene.target_bgr, target_pixels);
    // With a binary image, m00 is the target's pixel count and m10 / m00, m01 / m00 its centroid.
    const cv::Moments m = cv::moments(target_pixels, true);
    ASSERT_GT(m.m00, 0.0) << c.what;
    cv::Point2d expected;
    ASSERT_TRUE(projectToImage(kCamera, c.pose, {c.target.x, c.target.y, 0.0}, expected));
    EXPECT_NEAR(expected.x, m.m10 / m.m00, 0.6) << c.what;
    EXPECT_NEAR(expected.y, m.m01 / m.m00, 0.6) << c.what;
    const double height = scene.ground_down_m - c.pose.down_m;
    const double radius_px = kCamera.focal_px * scene.target_radius_m / height;
    // The expected area is that of a circle with radius kF · 0.3 / height, about 19.2 px and 1155
    // px² at 3 m. The 10 % tolerance allows for the ellipse that the tilted and turned views
    // produce.
    EXPECT_NEAR(M_PI * radius_px * radius_px, m.m00, 0.1 * m.m00) << c.what;
    // Everything else is plain ground.
    cv::Mat ground_pixels;
    cv::inRange(image, scene.ground_bgr, scene.ground_bgr, ground_pixels);
    // Filling with LINE_8 blends no colours, so every pixel is either ground or target.
    EXPECT_EQ(image.total(), static_cast<size_t>(cv::countNonZero(ground_pixels) + m.m00)) << c.what;
  }
}

TEST(RenderView, PlainGroundWhenTheVehicleSitsOnIt)
{
  cv::Mat image;
  // From the ground every rim point has depth 0, so the disc is not drawn.
  renderView(kCamera, Scene(), at(0, 0, 0), {0, 0}, image);
  cv::Mat target_pixels;
  cv::inRange(image, Scene().target_bgr, Scene().target_bgr, target_pixels);
  EXPECT_EQ(0, cv::countNonZero(target_pixels));
}

}  // namespace
}  // namespace camera_sim

int main(int argc, char** argv)
{
  // InitGoogleTest removes its own flags from argv before the tests run.
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
