// blobseer's arithmetic and tunable texts: colour range, jump gate, ground
// offsets, the turn into north/east, heights, selections, boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vision_apps/names.h"
#include "vision_apps/object_tracking/tracker_math.h"
#include "vision_apps/object_tracking/tracker_tunables.h"

namespace vision_apps
{
namespace
{

// Used below as lidar ranges that must not be taken as a height.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ColourRange, HueClampedToItsCircleSaturationAndValueNot)
{
  struct Case
  {
    cv::Scalar hsv;
    int hr, sr, vr;
    cv::Scalar lower, upper;
  };
  // The bounds are hsv minus and plus the three ranges. Only the hue is kept inside 0..179, while
  // S and V may run past 0..255 (for example 30 - 70 = -40 and 240 + 70 = 310). The fourth channel
  // always spans 0..255.
  const Case cases[] = {
      {{100, 200, 150}, 10, 70, 70, {90, 130, 80, 0}, {110, 270, 220, 255}},
      {{5, 30, 240}, 10, 70, 70, {0, -40, 170, 0}, {15, 100, 310, 255}},      // hue below its half-width
      {{10, 30, 240}, 10, 70, 70, {0, -40, 170, 0}, {20, 100, 310, 255}},     // hue equal to it
      {{175, 255, 255}, 10, 0, 0, {165, 255, 255, 0}, {179, 255, 255, 255}},  // upper hue capped at 179
      {{0, 0, 0}, 10, 70, 70, {0, -70, -70, 0}, {10, 70, 70, 255}},           // before any selection
  };
  for (const Case& c : cases)
  {
    const HsvBounds b = computeBounds(c.hsv, c.hr, c.sr, c.vr);
    for (int i = 0; i < 4; ++i)
    {
      EXPECT_DOUBLE_EQ(c.lower[i], b.lower[i]) << "lower " << i << " of " << c.hsv;
      EXPECT_DOUBLE_EQ(c.upper[i], b.upper[i]) << "upper " << i << " of " << c.hsv;
    }
  }
}

TEST(JumpGate, RejectsJumpsOf56PixelsUntilSixRejectionsThenWidensByHalf)
{
  // The jump is the L1 pixel distance divided by 560: 56 px gives exactly 0.1, and the 40 + 60 =
  // 100 px case gives 100 / 560.
  EXPECT_FLOAT_EQ(56.0f / 560.0f, normalisedJump({60, 100}, {4, 100}));
  EXPECT_FLOAT_EQ(100.0f / 560.0f, normalisedJump({10, 10}, {50, 70}));  // L1: 40 + 60

  // The gate over a run of rejections: 0.1 while at most 5 came before.
  double gate = kBaseGate;
  // nextJumpGate returns kBaseGate (0.1) while at most 5 rejections came before. After that it
  // multiplies the previous gate by 1.5: 0.15, 0.225, then 0.3375.
  const double expected[] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.15, 0.225, 0.3375};
  for (int lost = 0; lost < 9; ++lost)
  {
    gate = nextJumpGate(lost, gate);
    EXPECT_NEAR(expected[lost], gate, 1e-12) << "after " << lost << " rejections";
  }
  EXPECT_DOUBLE_EQ(kBaseGate, nextJumpGate(0, gate)) << "an acceptance brings the gate back";

  struct Case
  {
    float jump;
    double gate;
    float area;
    bool rejected;
  };
  // A jump equal to the gate is rejected. An area below 10 is rejected wherever the object is. A
  // gate of 100 lets any normalised jump through.
  const Case cases[] = {
      {56.0f / 560.0f, 0.1, 500.0f, true},   // at the gate
      {55.0f / 560.0f, 0.1, 500.0f, false},  // inside
      {0.0f, 0.1, 9.9f, true},               // too small, wherever it is
      {0.0f, 0.1, 10.0f, false},
      {0.0f, 100.0, 100.0f, false},  // the box mode's open gate
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.rejected, gateRejects(c.jump, c.gate, c.area))
        << c.jump << " against " << c.gate << ", area " << c.area;
  }
}

TEST(GroundOffset, PixelsToMetresAndIntoNorthEast)
{
  const float f = focalLengthPx();
  // All expected metre values below are derived from this value.
  EXPECT_NEAR(191.66667f, f, 1e-4);

  struct Case
  {
    const char* what;
    cv::Point object;
    cv::Size frame;
    float roll, pitch, height;
    bool compensate;
    std::optional<float> yaw;
    std::vector<float> centroid;
  };
  // Metres are pixels times height over focal length: 100 * 3 / 191.667 ≈ 1.565 m.
  const float right = 100.0f * 3.0f / f;  // 1.565 m
  // The six centroid values are laid out as pixels up, pixels right, body metres ahead and right,
  // then north and east. At yaw 0, ahead equals north and right equals east. Heading east (π/2), a
  // point to the right lies south, so north = -right. With no yaw, the body offset is passed
  // through unchanged.
  const Case cases[] = {
      {"100 px right at 3 m, yaw 0", {260, 120}, {320, 240}, 0, 0, 3, false, 0.0f, {0, 100, 0, right, 0, right}},
      {"the same heading east", {260, 120}, {320, 240}, 0, 0, 3, false, float(M_PI / 2), {0, 100, 0, right, -right, 0}},
      {"no attitude: the body offset",
       {260, 120},
       {320, 240},
       0,
       0,
       3,
       false,
       std::nullopt,
       {0, 100, 0, right, 0, right}},
      {"60 px up at 6 m, heading south",
       {160, 60},
       {320, 240},
       0,
       0,
       6,
       false,
       float(M_PI),
       {60, 0, 60 * 6 / f, 0, -60 * 6 / f, 0}},
      {"the centre follows the frame",
       {330, 240},
       {640, 480},
       0,
       0,
       3,
       false,
       0.0f,
       {0, 10, 0, 10 * 3 / f, 0, 10 * 3 / f}},
      {"compensation off ignores the tilt", {160, 120}, {320, 240}, 0.1f, 0.2f, 3, false, 0.0f, {0, 0, 0, 0, 0, 0}},
      {"rolled and pitched, compensated",
       {160, 120},
       {320, 240},
       0.1f,
       0.2f,
       3,
       true,
       0.0f,
       {0.2f * f, -0.1f * f, 0.6f, -0.3f, 0.6f, -0.3f}},
  };
  for (const Case& c : cases)
  {
    const ImageOffset offset = groundOffset(c.object, c.frame, c.roll, c.pitch, c.height, c.compensate);
    const std::vector<float> data = centroidData(offset, navigationOffset(offset, c.yaw));
    ASSERT_EQ(6u, data.size());
    for (size_t i = 0; i < 6; ++i)
    {
      EXPECT_NEAR(c.centroid[i], data[i], 1e-4) << c.what << ", index " << i;
    }
  }
}

TEST(GroundOffset, FromEulerIsTheZYXRotation)
{
  // The second argument acts as pitch and the third as yaw. The first column of a ZYX rotation is
  // (cos p cos y, cos p sin y, -sin p).
  const cv::Matx33f r = fromEuler(0.1f, -0.2f, 0.7f);
  const cv::Vec3f x = r * cv::Vec3f(1, 0, 0);
  EXPECT_NEAR(std::cos(-0.2f) * std::cos(0.7f), x[0], 1e-6);
  EXPECT_NEAR(std::cos(-0.2f) * std::sin(0.7f), x[1], 1e-6);
  EXPECT_NEAR(-std::sin(-0.2f), x[2], 1e-6);
  // R times its transpose must be the identity, so the matrix is a proper rotation.
  const cv::Matx33f identity = r * r.t();
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      EXPECT_NEAR(i == j ? 1.0f : 0.0f, identity(i, j), 1e-6);
    }
  }
}

TEST(Height, LidarThenLocalPositionThenThreeMetres)
{
  struct Case
  {
    const char* what;
    std::optional<RangeReading> lidar;
    std::optional<double> down;
    std::optional<float> height;
  };
  // A lidar reading wins when it is finite, above zero and inside [min, max]. Limits of 0 and 0
  // mean none were stated. Otherwise the height is -down when that is positive. The 3 m default is
  // used only when neither source has been heard; an invalid lidar alone, a down of 0 or more, or
  // a NaN down gives no height.
  const Case cases[] = {
      {"nothing heard yet", std::nullopt, std::nullopt, 3.0f},
      {"lidar", RangeReading{4.5f, 0.1f, 40.0f}, -3.0, 4.5f},
      {"lidar without stated limits", RangeReading{4.5f, 0.0f, 0.0f}, std::nullopt, 4.5f},
      {"local position", std::nullopt, -3.0, 3.0f},
      {"lidar beyond its range: local position", RangeReading{45.0f, 0.1f, 40.0f}, -3.0, 3.0f},
      {"lidar below its range: local position", RangeReading{0.05f, 0.1f, 40.0f}, -2.0, 2.0f},
      {"lidar NaN: local position", RangeReading{kNaN, 0.1f, 40.0f}, -2.0, 2.0f},
      {"lidar infinite: local position", RangeReading{kInf, 0.0f, 0.0f}, -2.0, 2.0f},
      {"lidar zero: local position", RangeReading{0.0f, 0.0f, 0.0f}, -2.0, 2.0f},
      {"lidar invalid and no position", RangeReading{kNaN, 0.1f, 40.0f}, std::nullopt, std::nullopt},
      {"on the ground", std::nullopt, 0.0, std::nullopt},
      {"below the ground", std::nullopt, 0.5, std::nullopt},
      {"position NaN", std::nullopt, std::nan(""), std::nullopt},
  };
  for (const Case& c : cases)
  {
    const std::optional<float> h = heightAboveGround(c.lidar, c.down);
    ASSERT_EQ(c.height.has_value(), h.has_value()) << c.what;
    if (h)
    {
      EXPECT_FLOAT_EQ(*c.height, *h) << c.what;
    }
  }
}

TEST(Selection, CutToTheFrameOrRefused)
{
  const cv::Size frame(320, 240);
  struct Case
  {
    const char* what;
    std::vector<int32_t> data;
    std::optional<cv::Size> frame;
    SelectionKind kind;
    cv::Rect rect;
    cv::Point centre;
  };
  // At least four values are needed, and extra values are ignored. A width or height of 0 or less
  // gives Empty. Otherwise the box is cut to the frame: 300 + 50 becomes width 20 at the 320 px
  // edge. The centre is x + w / 2 in integers: 100 + 41 / 2 = 120. Without a frame, the width is
  // cut so x + w stays within int32: INT32_MAX - 2 + 2.
  const Case cases[] = {
      {"inside", {100, 50, 41, 21}, frame, SelectionKind::Valid, {100, 50, 41, 21}, {120, 60}},
      {"extra values ignored", {100, 50, 40, 20, 7}, frame, SelectionKind::Valid, {100, 50, 40, 20}, {120, 60}},
      {"across the right edge: cut", {300, 230, 50, 50}, frame, SelectionKind::Valid, {300, 230, 20, 10}, {310, 235}},
      {"across the top-left corner: cut", {-10, -10, 30, 20}, frame, SelectionKind::Valid, {0, 0, 20, 10}, {10, 5}},
      {"wholly outside", {400, 10, 20, 20}, frame, SelectionKind::Refused, {}, {}},
      {"wholly above", {10, -50, 20, 20}, frame, SelectionKind::Refused, {}, {}},
      {"overflowing sums", {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, frame, SelectionKind::Refused, {}, {}},
      {"three values", {1, 2, 3}, frame, SelectionKind::Refused, {}, {}},
      {"none", {}, frame, SelectionKind::Refused, {}, {}},
      {"width 0 ends tracking", {10, 10, 0, 20}, frame, SelectionKind::Empty, {}, {}},
      {"negative height ends tracking", {10, 10, 20, -1}, frame, SelectionKind::Empty, {}, {}},
      {"no frame yet: taken as given",
       {10, 20, 40, 40},
       std::nullopt,
       SelectionKind::Valid,
       {10, 20, 40, 40},
       {30, 40}},
      {"no frame yet: sums kept in range",
       {INT32_MAX - 2, 0, 100, 10},
       std::nullopt,
       SelectionKind::Valid,
       {INT32_MAX - 2, 0, 2, 10},
       {INT32_MAX - 1, 5}},
  };
  for (const Case& c : cases)
  {
    const SelectionCheck check = checkSelection(c.data, c.frame);
    EXPECT_EQ(c.kind, check.kind) << c.what;
    if (c.kind == SelectionKind::Valid)
    {
      EXPECT_EQ(c.rect, check.rect) << c.what;
      EXPECT_EQ(c.centre, check.centre) << c.what;
    }
    if (c.kind == SelectionKind::Refused)
    {
      EXPECT_FALSE(check.problem.empty()) << c.what;
    }
  }
}

TEST(Box, CentreInsideTheFrameOrLost)
{
  const cv::Size frame(320, 240);
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char* what;
    double x1, y1, x2, y2;
    bool valid;
    cv::Point centre;
    cv::Rect rect;
  };
  // The centre is the truncated midpoint of the corners: (10.9 + 51.7) / 2 = 31.3 gives 31. The
  // span 51.7 - 10.9 = 40.8 gives width 40. The box is lost if the centre is below 1, outside the
  // frame, or not finite.
  const Case cases[] = {
      {"(10,20)-(50,60)", 10, 20, 50, 60, true, {30, 40}, {10, 20, 40, 40}},
      {"corners the other way round", 50, 60, 10, 20, true, {30, 40}, {50, 60, 40, 40}},
      {"fractions truncated", 10.9, 20.9, 51.7, 61.3, true, {31, 41}, {10, 20, 40, 40}},
      {"(0,0)-(1,1): centre below 1", 0, 0, 1, 1, false, {}, {}},
      {"centre right of the frame", 400, 10, 500, 50, false, {}, {}},
      {"centre below the frame", 10, 300, 50, 320, false, {}, {}},
      {"box beyond the frame, centre inside: cut", -100, -100, 300, 300, true, {100, 100}, {0, 0, 320, 240}},
      {"NaN corner", nan, 20, 50, 60, false, {}, {}},
      {"infinite corners", -HUGE_VAL, 20, HUGE_VAL, 60, false, {}, {}},
  };
  for (const Case& c : cases)
  {
    const BoxCheck box = checkBox(c.x1, c.y1, c.x2, c.y2, frame);
    EXPECT_EQ(c.valid, box.valid) << c.what;
    if (c.valid)
    {
      EXPECT_EQ(c.centre, box.centre) << c.what;
      EXPECT_EQ(c.rect, box.rect) << c.what;
    }
    else
    {
      EXPECT_FALSE(box.problem.empty()) << c.what;
    }
  }
}

TEST(Tunables, DefaultsAreWrittenInTheirTextForm)
{
  const TrackerTunables defaults;
  // The order here is the table's read order. Floating-point values are written with six decimals,
  // and integers and switches as plain integers.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"ob_track_kp", "0.500000"},
      {"ob_track_kd", "0.050000"},
      {"ob_track_vel_xy_max", "10.020000"},
      {"ob_track_vel_xy_min", "-10.020000"},
      {"ob_track_ct", "150"},
      {"ob_track_at", "35"},
      {"ob_track_ir", "2"},
      {"ob_track_mr", "8"},
      {"ob_track_mode", "0"},
      {"ob_track_follow", "0"},
      {"ob_track_tolerance_inner", "0.500000"},
      {"ob_track_tolerance_outer", "1.500000"},
      {"ob_track_hrange", "10"},
      {"ob_track_srange", "70"},
      {"ob_track_vrange", "70"},
      {"ob_track_compensate", "1"},
  };
  const std::vector<TunableInfo>& table = trackerTunableTable();
  ASSERT_EQ(expected.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i)
  {
    EXPECT_EQ(expected[i].first, table[i].name) << "read order, entry " << i;
    EXPECT_EQ(expected[i].second, tunableText(defaults, table[i])) << table[i].name;
  }
  // An unknown name gives a null pointer rather than an entry.
  EXPECT_EQ(nullptr, findTrackerTunable("obf_dxy_kp"));
}

TEST(Tunables, TextsConvertedOrRefused)
{
  struct Case
  {
    const char* name;
    const char* text;
    bool accepted;
    const char* then;  // the member's text afterwards
  };
  // The leading number is parsed and trailing text ignored. Integers are truncated toward zero,
  // and switches become 1 for any non-zero value. Values that are not finite, overflow, or fall
  // outside a tunable's range are refused. The checks cover both limits, so vel_xy_min may not
  // exceed vel_xy_max and the inner tolerance may not exceed the outer. A refusal leaves the
  // member unchanged and sets problem; an acceptance leaves problem empty.
  const Case cases[] = {
      {"ob_track_ct", "150.7", true, "150"},   // truncated toward zero
      {"ob_track_ct", "  99abc", true, "99"},  // leading number, rest ignored
      {"ob_track_follow", "0.5", true, "1"},   // non-zero: on
      {"ob_track_follow", "0", true, "0"},
      {"ob_track_compensate", "-3", true, "1"},
      {"ob_track_kp", "0.8", true, "0.800000"},
      {"ob_track_mode", "2.9", true, "2"},
      {"ob_track_mr", "0", true, "0"},
      {"ob_track_vel_xy_min", "-2", true, "-2.000000"},
      {"ob_track_kp", "abc", false, "0.500000"},
      {"ob_track_kp", "", false, "0.500000"},
      {"ob_track_kd", "nan", false, "0.050000"},
      {"ob_track_kd", "inf", false, "0.050000"},
      {"ob_track_kd", "1e400", false, "0.050000"},
      {"ob_track_kp", "-0.5", false, "0.500000"},          // would push away from the object
      {"ob_track_vel_xy_min", "20", false, "-10.020000"},  // minimum above the maximum
      {"ob_track_vel_xy_max", "-1", false, "10.020000"},   // maximum below the minimum
      {"ob_track_vel_xy_max", "1e30", false, "10.020000"},
      {"ob_track_ct", "0", false, "150"},  // the circle transform needs positive thresholds
      {"ob_track_at", "-5", false, "35"},
      {"ob_track_ir", "0.9", false, "2"},  // truncates to 0
      {"ob_track_mr", "250", false, "8"},  // above the maximum radius
      {"ob_track_mode", "3", false, "0"},
      {"ob_track_mode", "-1", false, "0"},
      {"ob_track_hrange", "180", false, "10"},
      {"ob_track_srange", "-1", false, "70"},
      {"ob_track_ct", "3e9", false, "150"},  // beyond int
      {"ob_track_tolerance_inner", "-0.1", false, "0.500000"},
      {"ob_track_follow", "nan", false, "0"},
      // The hold zone's inner radius may reach the outer one (1.5 and 0.5 by
      // default) but not pass it, from either side.
      {"ob_track_tolerance_inner", "1.5", true, "1.500000"},
      {"ob_track_tolerance_inner", "1.6", false, "0.500000"},
      {"ob_track_tolerance_outer", "0.5", true, "0.500000"},
      {"ob_track_tolerance_outer", "0.4", false, "1.500000"},
  };
  for (const Case& c : cases)
  {
    TrackerTunables tunables;
    const TunableInfo* info = findTrackerTunable(c.name);
    ASSERT_NE(nullptr, info) << c.name;
    std::string problem;
    EXPECT_EQ(c.accepted, applyTunableText(tunables, *info, c.text, problem)) << c.name << " = '" << c.text << "'";
    EXPECT_EQ(c.then, tunableText(tunables, *info)) << c.name << " = '" << c.text << "'";
    EXPECT_EQ(c.accepted, problem.empty()) << c.name << " = '" << c.text << "'";
  }
}

TEST(Names, AbsoluteNamesHaveNoDoubledSlash)
{
  // The namespace and name are joined with single slashes, and an empty namespace returns the name
  // as given. A namespace containing a space throws std::invalid_argument.
  EXPECT_EQ("/zarl/zarlcam/image_raw", absoluteName("zarl", "/zarlcam/image_raw"));
  EXPECT_EQ("/zarlcam/image_raw", absoluteName("", "/zarlcam/image_raw"));
  EXPECT_EQ("/zarl/object/centroid", absoluteName("/zarl/", "/object/centroid"));
  EXPECT_THROW(absoluteName("bad name", "/object/centroid"), std::invalid_argument);
}

}  // namespace
}  // namespace vision_apps
