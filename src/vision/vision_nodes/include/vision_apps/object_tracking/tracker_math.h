// blobseer's arithmetic, apart from any ROS handle: colour range, jump gate,
// ground offsets from height and attitude, the yaw rotation into the local
// north/east frame, and the checks on outside selections, boxes and heights.
//
// Pixel coordinates: x to the right, y downwards, origin at the top-left
// corner. Body frame: forward (image up), right (image right). Local frame:
// NED, metres and radians.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vision_apps
{

// ---- camera -----------------------------------------------------------------
constexpr float kFocalLength_m = 0.0023f;
constexpr float kPixelSize_m = 6e-06f;
constexpr float kBinning = 2.0f;
// focal length in pixels, computed in float as the tracker always has: 191.66667
float focalLengthPx();

// ---- colour range -----------------------------------------------------------
struct HsvBounds
{
  cv::Scalar lower;
  cv::Scalar upper;
};
// Range around the selection's mean HSV colour (8-bit HSV: H 0..179).
HsvBounds computeBounds(const cv::Scalar& target_hsv, int hrange, int srange, int vrange);

// ---- jump gate --------------------------------------------------------------
constexpr float kMaxJumpPx = 560.0f;  // normaliser of the jump; fixed, whatever the frame size
constexpr double kBaseGate = 0.1;
constexpr double kGateWidening = 1.5;
constexpr int kMaxLostAtBaseGate = 5;  // up to this many rejections in a row the gate stays at its base
constexpr float kMinArea_px2 = 10.0f;

// L1 distance between the estimate and the last accepted point, over 560.
float normalisedJump(const cv::Point& estimate, const cv::Point& last_point);
// Gate for this frame, given the rejections in a row so far and the last gate.
double nextJumpGate(int lost_count, double gate);
bool gateRejects(float jump, double gate, float area_px2);

// ---- ground offsets ---------------------------------------------------------
struct ImageOffset
{
  float ex_px = 0.0f;       // object right of the image centre
  float ey_px = 0.0f;       // object below the image centre
  float cx_px = 0.0f;       // attitude compensation along x (-roll x f)
  float cy_px = 0.0f;       // attitude compensation along y (-pitch x f)
  float offset_x_m = 0.0f;  // on the ground, along image x (right)
  float offset_y_m = 0.0f;  // on the ground, along image y (down)
};
ImageOffset groundOffset(const cv::Point& object, const cv::Size& frame, float roll_rad, float pitch_rad,
                         float height_m, bool compensate);

// Z-Y-X rotation (body to local) of roll, pitch, yaw.
cv::Matx33f fromEuler(float roll_rad, float pitch_rad, float yaw_rad);

struct NavOffset
{
  float north_m = 0.0f;
  float east_m = 0.0f;
};
// The body offset (forward = -offset_y_m, right = offset_x_m) turned by the
// yaw into north/east; without a yaw the body offset itself.
NavOffset navigationOffset(const ImageOffset& offset, std::optional<float> yaw_rad);

// The six values of the centroid message: pixels forward and right, metres
// forward and right, metres north and east.
std::vector<float> centroidData(const ImageOffset& offset, const NavOffset& nav);

// ---- height above ground ----------------------------------------------------
struct RangeReading
{
  float range_m;
  float min_range_m;
  float max_range_m;
};
// Heights beyond this are no height: far above any flight of this vehicle,
// and small enough that every offset computed from it stays finite in float.
constexpr float kMaxHeight_m = 10000.0f;
// A range is usable when finite, above zero, at most kMaxHeight_m and, when
// the sensor states its limits, within them.
bool rangeUsable(const RangeReading& reading);
constexpr float kDefaultHeight_m = 3.0f;
// Height for the frame: the lidar when usable, else minus the local position's
// down coordinate when above ground and at most kMaxHeight_m, else 3 m when neither sensor has ever
// spoken; nothing when a sensor spoke but gave no usable height.
std::optional<float> heightAboveGround(const std::optional<RangeReading>& lidar,
                                       const std::optional<double>& local_down_m);

// ---- selections and boxes ---------------------------------------------------
enum class SelectionKind
{
  Refused,
  Empty,
  Valid
};
struct SelectionCheck
{
  SelectionKind kind = SelectionKind::Refused;
  cv::Rect rect;        // inside the frame (Valid)
  cv::Point centre;     // x + width / 2, y + height / 2 of rect (Valid)
  std::string problem;  // why it was refused
};
// The rectangle (x, y, width, height) of a selection message, cut to the
// frame when a frame size is known. Fewer than four values, or a rectangle
// wholly outside the frame, are refused; width or height below 1 is the empty
// selection that ends tracking.
SelectionCheck checkSelection(const std::vector<int32_t>& data, const std::optional<cv::Size>& frame);

struct BoxCheck
{
  bool valid = false;
  cv::Point centre;
  cv::Rect rect;  // the box, cut to the frame
  std::string problem;
};
// Two corners of an outside tracker's box: the centre must be finite and lie
// inside the frame (from pixel 1 on).
BoxCheck checkBox(double x1, double y1, double x2, double y2, const cv::Size& frame);

}  // namespace vision_apps
