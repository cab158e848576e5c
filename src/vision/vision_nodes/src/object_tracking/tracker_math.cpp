/*
 * Pure helpers behind the object tracker. They turn an HSV target into an inRange window, gate
 * frame-to-frame jumps of the tracked point, and project a pixel offset onto the ground in metres
 * and then into north/east. They also pick a height source and check selection rectangles and
 * outside-tracker boxes. No function keeps state: each takes its inputs and returns a value or a
 * check struct. groundOffset feeds navigationOffset, and centroidData packs both results into one
 * six-value vector.
 */
#include "vision_apps/object_tracking/tracker_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vision_apps
{

float focalLengthPx()
{
  // Focal length in pixels of the output image. Dividing by the pixel pitch gives sensor pixels,
  // and dividing by the binning factor accounts for each output pixel spanning several sensor
  // pixels.
  return kFocalLength_m / kPixelSize_m / kBinning;
}

// ---- colour range -----------------------------------------------------------

HsvBounds computeBounds(const cv::Scalar& target_hsv, int hrange, int srange, int vrange)
{
  const double h = target_hsv[0];
  const double s = target_hsv[1];
  const double v = target_hsv[2];
  HsvBounds bounds;
  const double upper_h = h + hrange;
  // Only hue is clamped, to OpenCV's 0..179, and it never wraps round the hue circle: h 5 with
  // hrange 10 gives hue 0..15. Saturation and value bounds are passed through unclamped, and the
  // fourth channel spans 0..255.
  bounds.lower = cv::Scalar(h >= hrange ? h - hrange : 0.0, s - srange, v - vrange, 0.0);
  bounds.upper = cv::Scalar(upper_h <= 179.0 ? upper_h : 179.0, s + srange, v + vrange, 255.0);
  return bounds;
}

// ---- jump gate --------------------------------------------------------------

float normalisedJump(const cv::Point& estimate, const cv::Point& last_point)
{
  // Manhattan distance, scaled so 1.0 means a kMaxJumpPx jump: estimate (110, 105) against (100,
  // 100) gives 15 / kMaxJumpPx.
  const float l1 = static_cast<float>(std::abs(estimate.x - last_point.x) + std::abs(estimate.y - last_point.y));
  return l1 / kMaxJumpPx;
}

double nextJumpGate(int lost_count, double gate)
{
  // Up to kMaxLostAtBaseGate lost frames the gate resets to kBaseGate. After that, each call
  // scales the previous gate by kGateWidening, compounding while the object stays lost.
  return lost_count <= kMaxLostAtBaseGate ? kBaseGate : gate * kGateWidening;
}

bool gateRejects(float jump, double gate, float area_px2)
{
  // A jump equal to the gate already rejects, as does any blob smaller than kMinArea_px2.
  return static_cast<double>(jump) >= gate || area_px2 < kMinArea_px2;
}

// ---- ground offsets ---------------------------------------------------------

ImageOffset groundOffset(const cv::Point& object, const cv::Size& frame, float roll_rad, float pitch_rad,
                         float height_m, bool compensate)
{
  const float focal_px = focalLengthPx();
  ImageOffset o;
  // Integer halving: a 320x240 frame has centre (160, 120), so an object at (260, 120) gives ex
  // 100, ey 0.
  const cv::Point centre(frame.width / 2, frame.height / 2);
  o.ex_px = static_cast<float>(object.x - centre.x);
  o.ey_px = static_cast<float>(object.y - centre.y);
  // Small-angle correction: a tilt in radians times the focal length is the image shift it causes.
  // When compensation is off, cx_px and cy_px keep their defaults.
  if (compensate)
  {
    o.cx_px = -roll_rad * focal_px;
    o.cy_px = -pitch_rad * focal_px;
  }
  // Pinhole similar triangles: ex 100 px seen from 3 m gives 100 * 3 / focal_px metres to the
  // right.
  o.offset_x_m = o.ex_px * height_m / focal_px + o.cx_px * height_m / focal_px;
  o.offset_y_m = o.ey_px * height_m / focal_px + o.cy_px * height_m / focal_px;
  return o;
}

cv::Matx33f fromEuler(float roll_rad, float pitch_rad, float yaw_rad)
{
  const float cr = std::cos(roll_rad), sr = std::sin(roll_rad);
  const float cp = std::cos(pitch_rad), sp = std::sin(pitch_rad);
  const float cy = std::cos(yaw_rad), sy = std::sin(yaw_rad);
  return cv::Matx33f(cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy,  //
                     cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy,  //
                     -sp, sr * cp, cr * cp);
}

NavOffset navigationOffset(const ImageOffset& offset, std::optional<float> yaw_rad)
{
  // Image right is body right, and image down is backwards, so forward is the negated y offset.
  const cv::Vec3f body(-offset.offset_y_m, offset.offset_x_m, 0.0f);  // forward, right, down
  NavOffset nav;
  if (!yaw_rad)
  {
    nav.north_m = body[0];
    nav.east_m = body[1];
    return nav;
  }
  // Yaw-only rotation from body to north/east. At yaw pi/2 an object to the right (forward 0,
  // right r) gives north -r, east 0.
  const cv::Matx33f r = fromEuler(0.0f, 0.0f, *yaw_rad);
  // Summed in column order, as a matrix product does.
  nav.north_m = r(0, 0) * body[0] + r(0, 1) * body[1] + r(0, 2) * body[2];
  nav.east_m = r(1, 0) * body[0] + r(1, 1) * body[1] + r(1, 2) * body[2];
  return nav;
}

std::vector<float> centroidData(const ImageOffset& o, const NavOffset& nav)
{
  // Layout: forward px, right px (both including compensation), forward m, right m, north m, east
  // m.
  return {-(o.ey_px + o.cy_px), o.ex_px + o.cx_px, -o.offset_y_m, o.offset_x_m, nav.north_m, nav.east_m};
}

// ---- height above ground ----------------------------------------------------

bool rangeUsable(const RangeReading& r)
{
  if (!std::isfinite(r.range_m) || r.range_m <= 0.0f || r.range_m > kMaxHeight_m)
  {
    return false;
  }
  // Sensor limits count only as a finite, non-empty interval with a positive maximum. Both limits
  // zero means they are ignored.
  const bool limits_stated = std::isfinite(r.min_range_m) && std::isfinite(r.max_range_m) &&
                             r.max_range_m > r.min_range_m && r.max_range_m > 0.0f;
  return !limits_stated || (r.range_m >= r.min_range_m && r.range_m <= r.max_range_m);
}

std::optional<float> heightAboveGround(const std::optional<RangeReading>& lidar,
                                       const std::optional<double>& local_down_m)
{
  // Priority: a usable lidar range, then the local position, then the default only when neither
  // source exists.
  if (lidar && rangeUsable(*lidar))
  {
    return lidar->range_m;
  }
  if (local_down_m)
  {
    // Local down is negative above ground, so z -3 gives height 3.
    const double height = -*local_down_m;  // checked in double: it must fit a float
    if (std::isfinite(height) && height > 0.0 && height <= kMaxHeight_m)
    {
      return static_cast<float>(height);
    }
    return std::nullopt;
  }
  // A lidar that is present but unusable, with no local position, yields no height rather than the
  // default.
  if (lidar)
  {
    return std::nullopt;
  }
  return kDefaultHeight_m;
}

// ---- selections and boxes ---------------------------------------------------

SelectionCheck checkSelection(const std::vector<int32_t>& data, const std::optional<cv::Size>& frame)
{
  SelectionCheck check;
  if (data.size() < 4)
  {
    check.problem = "a selection needs four values (x, y, width, height), got " + std::to_string(data.size());
    return check;
  }
  // Widened to 64 bits so x + w cannot overflow for any int32 input.
  int64_t x = data[0], y = data[1], w = data[2], h = data[3];
  // Zero or negative size is reported as Empty, not as a problem.
  if (w < 1 || h < 1)
  {
    check.kind = SelectionKind::Empty;
    return check;
  }
  if (frame)
  {
    // Cut to the frame; 64-bit so that no sum overflows.
    const int64_t x_end = std::min<int64_t>(x + w, frame->width);
    const int64_t y_end = std::min<int64_t>(y + h, frame->height);
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    if (x_end <= x || y_end <= y)
    {
      check.problem = "the selection lies outside the " + std::to_string(frame->width) + "x" +
                      std::to_string(frame->height) + " frame";
      return check;
    }
    w = x_end - x;
    h = y_end - y;
  }
  else
  {
    // No frame yet (box mode needs none): keep the sums inside int.
    const int64_t max_int = INT32_MAX;
    // Shrinks w and h so x + w and y + h stay within int.
    w = std::min(w, max_int - std::max<int64_t>(x, 0));
    h = std::min(h, max_int - std::max<int64_t>(y, 0));
  }
  check.kind = SelectionKind::Valid;
  check.rect = cv::Rect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
  // Centre rounds down: x 250, w 21 gives 260.
  check.centre = cv::Point(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
  return check;
}

BoxCheck checkBox(double x1, double y1, double x2, double y2, const cv::Size& frame)
{
  BoxCheck check;
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
  {
    check.problem = "box corners are not finite";
    return check;
  }
  // Midpoint of the two corners, whatever their order.
  const double cx = (x2 - x1) / 2.0 + x1;
  const double cy = (y2 - y1) / 2.0 + y1;
  // The centre must be at least 1 and strictly less than the frame size.
  if (!(cx >= 1.0 && cy >= 1.0 && cx < frame.width && cy < frame.height))
  {
    check.problem = "box centre lies outside the frame";
    return check;
  }
  check.valid = true;
  check.centre = cv::Point(static_cast<int>(cx), static_cast<int>(cy));
  // Clamps to [0, hi] before the int cast, so huge doubles cannot overflow the cast.
  auto clamp = [](double v, int hi) { return static_cast<int>(std::min<double>(std::max(v, 0.0), hi)); };
  const int left = clamp(x1, frame.width);
  const int top = clamp(y1, frame.height);
  // Width is bounded by what remains right of left, keeping the rect inside the frame. Box (10,
  // 20)-(50, 60) on 320x240 gives centre (30, 40) and rect 10, 20, 40, 40.
  const int width = clamp(std::fabs(x2 - x1), frame.width - left);
  const int height = clamp(std::fabs(y2 - y1), frame.height - top);
  check.rect = cv::Rect(left, top, width, height);
  return check;
}

}  // namespace vision_apps
