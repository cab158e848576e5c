/*
 * Tracks a selected object across camera frames in one of three modes: a colour contour, a colour
 * circle, or the corners of a box from an outside tracker. select() takes the user's selection; in
 * the colour modes it samples the mean HSV colour there and derives threshold bounds. process()
 * then runs once per frame: it thresholds the frame into a mask, detects the object, smooths the
 * colour-mode detections with a six-state Kalman filter and gates sudden jumps. For accepted
 * frames it turns the point into ground and navigation offsets. track_state_ moves from Idle to
 * Selected to Tracking, and the filter is seeded from the selection centre only on the first
 * detection after a selection.
 */
#include "vision_apps/object_tracking/object_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace vision_apps
{
namespace
{

// Starting mask size only; cv::inRange reallocates mask_ to the size of each frame it thresholds.
constexpr int kInitialMaskRows = 240;
constexpr int kInitialMaskCols = 320;
constexpr double kPolygonTolerance_px = 3.0;
constexpr int kMaxCircleRadius_px = 200;
constexpr double kBoxGate = 100.0;
constexpr float kBoxArea_px2 = 100.0f;
constexpr float kFilterStep = 1.0f;  // dt of the image-plane model, in frames
// Truncated pi, used only to angle the arrowheads in drawArrow.
constexpr double kPi = 3.141592653;

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kRed(0, 0, 255);

// Toward zero, saturated far outside any frame so that no cast overflows.
int truncated(float v)
{
  // 1e9 fits in an int, so 3e9 becomes 1e9 and -3e9 becomes -1e9. A NaN fails the comparison in
  // std::min and comes out as 1e9.
  constexpr float kLimit = 1e9f;
  return static_cast<int>(std::max(-kLimit, std::min(kLimit, v)));
}

}  // namespace

// Scores each contour as its area plus kMaxJumpPx minus the L1 distance of its centroid from
// last_point. Example: area 500 at 30 px away scores 470+kMaxJumpPx and beats area 400 at 0 px. A
// tie keeps the earlier contour because the test is strictly greater. Returns empty when there are
// no contours or every contour was skipped.
std::optional<ContourChoice> chooseContour(const std::vector<std::vector<cv::Point>>& contours,
                                           const cv::Point& last_point)
{
  std::optional<ContourChoice> best;
  double best_score = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < contours.size(); ++i)
  {
    const cv::Moments m = cv::moments(contours[i]);
    // A zero m00 belongs to a degenerate contour such as a line or a point, and the centroid below
    // would divide by it.
    if (m.m00 == 0.0)
    {
      continue;
    }
    ContourChoice candidate;
    candidate.index = i;
    // With oriented=false the area is unsigned, whatever way the contour winds.
    candidate.area_px2 = cv::contourArea(contours[i], false);
    candidate.centroid = cv::Point2f(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
    const double closeness =
        kMaxJumpPx - (std::fabs(candidate.centroid.x - last_point.x) + std::fabs(candidate.centroid.y - last_point.y));
    const double score = candidate.area_px2 + closeness;
    if (score > best_score)
    {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

void drawArrow(cv::Mat& image, cv::Point p, cv::Point q, const cv::Scalar& colour, int head_px, int thickness,
               int line_type)
{
  cv::line(image, p, q, colour, thickness, line_type);
  // This angle points from q back toward p; the two head strokes sit at plus and minus 45 degrees
  // from it, so they trail back along the shaft for head_px pixels.
  const double angle = std::atan2(static_cast<double>(p.y - q.y), static_cast<double>(p.x - q.x));
  const cv::Point left(static_cast<int>(q.x + head_px * std::cos(angle + kPi / 4)),
                       static_cast<int>(q.y + head_px * std::sin(angle + kPi / 4)));
  const cv::Point right(static_cast<int>(q.x + head_px * std::cos(angle - kPi / 4)),
                        static_cast<int>(q.y + head_px * std::sin(angle - kPi / 4)));
  cv::line(image, q, left, colour, thickness, line_type);
  cv::line(image, q, right, colour, thickness, line_type);
}

// The filter has six float states (position, velocity and acceleration in x and y), two measured
// values and no control input.
ObjectTracker::ObjectTracker()
    : mask_(cv::Mat::zeros(kInitialMaskRows, kInitialMaskCols, CV_8UC1)),
      mask_copy_(cv::Mat::zeros(kInitialMaskRows, kInitialMaskCols, CV_8UC1)),
      kalman_(6, 2, 0, CV_32F)
{
  // A 5x5 ellipse for the final opening; the dilate and erode kernels are 3x3 ellipses anchored at
  // their centre.
  open_kernel_ = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  const int size = 1;
  dilate_kernel_ =
      cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * size + 1, 2 * size + 1), cv::Point(size, size));
  erode_kernel_ =
      cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * size + 1, 2 * size + 1), cv::Point(size, size));
}

// ---- inputs -------------------------------------------------------------------

void ObjectTracker::rememberFrame(const cv::Mat& frame_bgr)
{
  // cv::Mat assignment shares the pixel buffer, so select() samples whatever that buffer holds
  // when it runs.
  clean_frame_ = frame_bgr;
}

SelectionCheck ObjectTracker::select(const std::vector<int32_t>& data, const TrackerTunables& tunables,
                                     std::string& problem)
{
  // Only the colour modes need a frame; box mode takes its position from the box corners.
  const bool samples_colour = tunables.mode == kModeContour || tunables.mode == kModeCircle;
  std::optional<cv::Size> frame_size;
  if (!clean_frame_.empty())
  {
    frame_size = clean_frame_.size();
  }
  SelectionCheck check = checkSelection(data, frame_size);
  // A selection that is otherwise valid is refused in a colour mode until a frame exists to sample
  // from.
  if (check.kind == SelectionKind::Valid && samples_colour && clean_frame_.empty())
  {
    check.kind = SelectionKind::Refused;
    check.problem = "no camera frame has arrived yet to take the colour from";
  }
  switch (check.kind)
  {
    case SelectionKind::Refused:
      problem = check.problem;
      return check;
    case SelectionKind::Empty:
      // An empty selection stops tracking; process() then returns a default result straight away.
      track_state_ = TrackState::Idle;
      return check;
    case SelectionKind::Valid:
      break;
  }
  track_state_ = TrackState::Selected;
  selection_centre_ = check.centre;
  // Seeding last_point_ here makes the first jump and the first contour choice measure from the
  // selection centre.
  last_point_ = check.centre;
  if (samples_colour)
  {
    cv::Mat roi_hsv;
    cv::cvtColor(clean_frame_(check.rect), roi_hsv, cv::COLOR_BGR2HSV);
    // Per-channel mean over the selected rectangle, which becomes the centre of the HSV bounds.
    target_hsv_ = cv::mean(roi_hsv);
    recomputeBounds(tunables);
  }
  return check;
}

bool ObjectTracker::boxArrived()
{
  // Returns true only on the change into Tracking; later boxes return false.
  const bool started = track_state_ != TrackState::Tracking;
  track_state_ = TrackState::Tracking;
  return started;
}

void ObjectTracker::recomputeBounds(const TrackerTunables& tunables)
{
  bounds_ = computeBounds(target_hsv_, tunables.hrange, tunables.srange, tunables.vrange);
}

// ---- the frame ----------------------------------------------------------------

FrameResult ObjectTracker::process(const cv::Mat& frame, const FrameContext& context, const TrackerTunables& tunables,
                                   cv::Mat* drawing)
{
  FrameResult result;
  if (track_state_ == TrackState::Idle)
  {
    return result;
  }
  const int mode = tunables.mode;
  if (mode == kModeContour || mode == kModeCircle)
  {
    // Box mode never reads the mask, so it skips the colour work.
    threshold(frame);
  }

  bool found = false;
  if (mode == kModeCircle)
  {
    found = detectCircle(tunables, result);
  }
  else if (mode == kModeContour)
  {
    found = detectContour(result);
  }
  else
  {
    found = boxStep(context, frame.size(), result);
  }
  if (!found)
  {
    // A lost frame leaves lost_count_ unchanged; only rejected frames raise it.
    result.outcome = FrameOutcome::Lost;
    return result;
  }

  // Jump gate (the box step has set an always-open gate of its own).
  if (mode != kModeBox)
  {
    jump_ = normalisedJump(estimate_, last_point_);
    jump_gate_ = nextJumpGate(lost_count_, jump_gate_);
  }
  if (gateRejects(jump_, jump_gate_, area_px2_))
  {
    // Consecutive rejections add up here, and nextJumpGate reads the count on the next colour
    // frame.
    ++lost_count_;
    result.outcome = FrameOutcome::Rejected;
    return result;
  }
  // last_point_ moves only on accepted frames, so rejected jumps are always measured from the last
  // good point.
  last_point_ = estimate_;
  lost_count_ = 0;
  result.outcome = FrameOutcome::Accepted;

  // Offsets: the pixel part needs no height; the metres do.
  const float height_m = context.height_m.value_or(0.0f);
  result.offset =
      groundOffset(last_point_, frame.size(), context.roll_rad, context.pitch_rad, height_m, tunables.compensate);
  if (drawing)
  {
    // Drawing happens before the metres are zeroed, but it uses only the pixel fields.
    drawFindings(*drawing, mode, result.offset);
  }
  if (context.height_m)
  {
    result.located = true;
    result.nav = navigationOffset(result.offset, context.yaw_rad);
  }
  else
  {
    // With no height, located stays false, nav is left unset and the metre offsets are zeroed.
    result.offset.offset_x_m = 0.0f;
    result.offset.offset_y_m = 0.0f;
  }
  return result;
}

void ObjectTracker::threshold(const cv::Mat& frame)
{
  cv::cvtColor(frame, hsv_, cv::COLOR_BGR2HSV);
  cv::inRange(hsv_, bounds_.lower, bounds_.upper, mask_);
  const cv::Point anchor(-1, -1);
  const cv::Scalar border = cv::morphologyDefaultBorderValue();
  // Two dilate-then-erode passes close small holes, the 5x5 opening removes specks, and the blur
  // softens the mask edges. The detectors read mask_copy_, which leaves mask_ holding the
  // thresholded result.
  cv::dilate(mask_, mask_, dilate_kernel_, anchor, 1, cv::BORDER_CONSTANT, border);
  cv::erode(mask_, mask_, erode_kernel_, anchor, 1, cv::BORDER_CONSTANT, border);
  cv::dilate(mask_, mask_, dilate_kernel_, anchor, 1, cv::BORDER_CONSTANT, border);
  cv::erode(mask_, mask_, erode_kernel_, anchor, 1, cv::BORDER_CONSTANT, border);
  cv::morphologyEx(mask_, mask_, cv::MORPH_OPEN, open_kernel_, anchor, 1, cv::BORDER_CONSTANT, border);
  cv::GaussianBlur(mask_, mask_, cv::Size(5, 5), 0, 0);
  mask_.copyTo(mask_copy_);
}

bool ObjectTracker::detectCircle(const TrackerTunables& tunables, FrameResult& result)
{
  std::vector<cv::Vec3f> circles;
  // Minimum spacing between circle centres is one eighth of the mask height, at least 1; 240 rows
  // give 30 px.
  const double min_distance_px = std::max(1, mask_copy_.rows / 8);
  cv::HoughCircles(mask_copy_, circles, cv::HOUGH_GRADIENT, tunables.ir, min_distance_px, tunables.ct, tunables.at,
                   tunables.mr, kMaxCircleRadius_px);
  if (circles.empty())
  {
    return false;
  }
  // Seeding comes before predict() so that a fresh filter predicts from the selection centre.
  startFilterIfSelected(result);
  // One filter step per frame: the circle nearest to the prediction corrects it.
  const cv::Mat& predicted = kalman_.predict();
  const cv::Point2f prediction(predicted.at<float>(0), predicted.at<float>(1));
  size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < circles.size(); ++i)
  {
    const cv::Point centre(cvRound(circles[i][0]), cvRound(circles[i][1]));
    // L1 distance to the prediction; on a tie the first circle found is kept.
    const double distance = std::fabs(centre.x - prediction.x) + std::fabs(centre.y - prediction.y);
    if (distance < best_distance)
    {
      best_distance = distance;
      best = i;
    }
  }
  estimate_ = kalmanCorrect(cv::Point(cvRound(circles[best][0]), cvRound(circles[best][1])));
  radius_px_ = static_cast<float>(cvRound(circles[best][2]));
  // Area from the rounded radius, used by the jump gate.
  area_px2_ = static_cast<float>(radius_px_ * 3.14 * radius_px_);
  return true;
}

bool ObjectTracker::detectContour(FrameResult& result)
{
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask_copy_, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
  const std::optional<ContourChoice> best = chooseContour(contours, last_point_);
  if (!best)
  {
    return false;
  }
  std::vector<cv::Point> polygon;
  // The polygon's bounding rectangle is used only for drawing.
  cv::approxPolyDP(contours[best->index], polygon, kPolygonTolerance_px, true);
  bounding_rect_ = cv::boundingRect(polygon);
  startFilterIfSelected(result);
  // The prediction is discarded here, but correct() works from the statePre it sets.
  kalman_.predict();
  estimate_ = kalmanCorrect(cv::Point(cvRound(best->centroid.x), cvRound(best->centroid.y)));
  area_px2_ = static_cast<float>(best->area_px2);
  return true;
}

bool ObjectTracker::boxStep(const FrameContext& context, const cv::Size& frame_size, FrameResult& result)
{
  if (!context.box_corners)
  {
    result.problem = "no box from the outside tracker in the last 0.5 s";
    return false;
  }
  const cv::Vec4d& c = *context.box_corners;
  const BoxCheck box = checkBox(c[0], c[1], c[2], c[3], frame_size);
  if (!box.valid)
  {
    result.problem = box.problem;
    return false;
  }
  // Box frames bypass the Kalman filter: the box centre is the estimate.
  estimate_ = box.centre;
  bounding_rect_ = box.rect;
  jump_ = 0.0f;
  jump_gate_ = kBoxGate;
  area_px2_ = kBoxArea_px2;
  return true;
}

void ObjectTracker::startFilterIfSelected(FrameResult& result)
{
  if (track_state_ == TrackState::Selected)
  {
    initTracker();
    track_state_ = TrackState::Tracking;
    result.filter_started = true;
  }
}

// ---- the Kalman filter ----------------------------------------------------------

void ObjectTracker::initTracker()
{
  // The next prediction starts from statePost: seed the selection centre there
  // (and in statePre), at rest, so a still object is exact from the first frame.
  cv::Mat start = (cv::Mat_<float>(6, 1) << static_cast<float>(selection_centre_.x),
                   static_cast<float>(selection_centre_.y), 0.f, 0.f, 0.f, 0.f);
  start.copyTo(kalman_.statePost);
  start.copyTo(kalman_.statePre);
  const float dt = kFilterStep;
  // Each step adds velocity plus dt times acceleration to position, adds acceleration to velocity,
  // and keeps acceleration constant.
  kalman_.transitionMatrix = (cv::Mat_<float>(6, 6) << 1, 0, 1, 0, dt, 0,  //
                              0, 1, 0, 1, 0, dt,                           //
                              0, 0, 1, 0, 1, 0,                            //
                              0, 0, 0, 1, 0, 1,                            //
                              0, 0, 0, 0, 1, 0,                            //
                              0, 0, 0, 0, 0, 1);
  // A measurement is modelled as position plus velocity plus dt times acceleration; for an object
  // seeded at rest this equals its position.
  kalman_.measurementMatrix = (cv::Mat_<float>(2, 6) << 1, 0, 1, 0, dt, 0,  //
                               0, 1, 0, 1, 0, dt);
  // Process noise 1e-4 against measurement noise 0.1 makes the filter lean on its model rather
  // than on single detections.
  cv::setIdentity(kalman_.processNoiseCov, cv::Scalar::all(1e-4));
  cv::setIdentity(kalman_.measurementNoiseCov, cv::Scalar::all(0.1));
  cv::setIdentity(kalman_.errorCovPost, cv::Scalar::all(0.1));
}

cv::Point ObjectTracker::kalmanCorrect(const cv::Point& measurement)
{
  const cv::Mat z = (cv::Mat_<float>(2, 1) << static_cast<float>(measurement.x), static_cast<float>(measurement.y));
  const cv::Mat& corrected = kalman_.correct(z);
  // The corrected state's first two entries are the filtered position, saturated before the cast.
  return cv::Point(truncated(corrected.at<float>(0)), truncated(corrected.at<float>(1)));
}

// ---- accepted frames ------------------------------------------------------------

void ObjectTracker::drawFindings(cv::Mat& frame, int mode, const ImageOffset& offset) const
{
  if (mode == kModeCircle)
  {
    // The circle is drawn at the filtered point with the detected radius.
    cv::circle(frame, last_point_, truncated(radius_px_), kGreen, 2, cv::LINE_8);
  }
  else
  {
    cv::rectangle(frame, bounding_rect_, kWhite, 2, cv::LINE_8);
  }
  // Integer centre; a 320x240 frame gives (160,120).
  const cv::Point centre(frame.cols / 2, frame.rows / 2);
  const cv::Point compensation(truncated(centre.x + offset.cx_px), truncated(centre.y + offset.cy_px));
  const cv::Point compensated(truncated(centre.x + offset.ex_px + offset.cx_px),
                              truncated(centre.y + offset.ey_px + offset.cy_px));
  // Blue points to the tracked point, green shows the compensation part alone, and red shows the
  // error plus the compensation.
  drawArrow(frame, centre, last_point_, kBlue, 9, 2, cv::LINE_8);
  drawArrow(frame, centre, compensation, kGreen, 9, 2, cv::LINE_8);
  drawArrow(frame, centre, compensated, kRed, 9, 2, cv::LINE_8);
}

}  // namespace vision_apps
