// blobseer's image pipeline, apart from ROS: the selection, the colour
// threshold, the three detectors (colour contour, colour circle, outside box),
// the Kalman filter and jump gate, the drawing, and the ground and north/east
// offsets of each accepted frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "vision_apps/object_tracking/tracker_math.h"
#include "vision_apps/object_tracking/tracker_tunables.h"

namespace vision_apps
{

enum class TrackState
{
  Idle = -1,
  Selected = 1,
  Tracking = 2
};

// What one frame gave.
enum class FrameOutcome
{
  Idle,      // no object selected: nothing ran
  Lost,      // no detection, or no usable box
  Rejected,  // a detection the jump gate (or its small area) turned down
  Accepted,  // the object's position of this frame
};

// Everything about the frame's moment that the pipeline needs besides pixels.
struct FrameContext
{
  float roll_rad = 0.0f;          // 0 without attitude
  float pitch_rad = 0.0f;         // 0 without attitude
  std::optional<float> yaw_rad;   // none before the first attitude
  std::optional<float> height_m;  // none when no usable height
  // Box mode: the two corners of the current (fresh) box, if any.
  std::optional<cv::Vec4d> box_corners;
};

struct FrameResult
{
  FrameOutcome outcome = FrameOutcome::Idle;
  bool filter_started = false;  // the Kalman filter was (re)started on this frame
  // Accepted frames with a usable height: the ground offset.
  bool located = false;
  ImageOffset offset;
  NavOffset nav;
  std::string problem;  // why the object was lost, when worth a log line
};

class ObjectTracker
{
 public:
  ObjectTracker();

  // ---- inputs -----------------------------------------------------------------
  // Keeps the frame (its pixels shared, not copied); selections sample their
  // colour from it. The caller keeps those pixels alive and undrawn until the
  // next frame.
  void rememberFrame(const cv::Mat& frame_bgr);
  // Applies a selection message. Refused selections change nothing and say
  // why in `problem`; an empty one ends tracking. Returns the check.
  SelectionCheck select(const std::vector<int32_t>& data, const TrackerTunables& tunables, std::string& problem);
  // A box arrived from the outside tracker (box mode): tracking starts at once.
  // True when this moved the state to tracking.
  bool boxArrived();
  // Recomputes the colour range from the last selection's colour.
  void recomputeBounds(const TrackerTunables& tunables);

  // ---- the frame ----------------------------------------------------------------
  // Runs the pipeline on `frame` (BGR, not written to); the findings are
  // drawn into `drawing` (a copy of the frame) when one is given.
  FrameResult process(const cv::Mat& frame, const FrameContext& context, const TrackerTunables& tunables,
                      cv::Mat* drawing = nullptr);

  // ---- state ----------------------------------------------------------------------
  TrackState state() const { return track_state_; }
  const cv::Mat& mask() const { return mask_; }
  const HsvBounds& bounds() const { return bounds_; }
  cv::Point lastPoint() const { return last_point_; }
  int lostCount() const { return lost_count_; }
  double jumpGate() const { return jump_gate_; }

 private:
  // Detectors: false when they found nothing.
  void threshold(const cv::Mat& frame);
  bool detectCircle(const TrackerTunables& tunables, FrameResult& result);
  bool detectContour(FrameResult& result);
  bool boxStep(const FrameContext& context, const cv::Size& frame_size, FrameResult& result);
  void startFilterIfSelected(FrameResult& result);
  // The Kalman filter.
  void initTracker();
  cv::Point kalmanCorrect(const cv::Point& measurement);
  // Accepted frames.
  void drawFindings(cv::Mat& frame, int mode, const ImageOffset& offset) const;

  // ---- state ------------------------------------------------------------------------
  TrackState track_state_ = TrackState::Idle;
  cv::Mat clean_frame_;  // the last frame, never drawn on (shared with the caller)
  cv::Mat hsv_;          // reused conversion buffer
  cv::Mat mask_;         // threshold mask, soft-edged; published
  cv::Mat mask_copy_;    // the detectors' input, so the published mask is never theirs
  cv::Mat dilate_kernel_;
  cv::Mat erode_kernel_;
  cv::Mat open_kernel_;
  cv::Scalar target_hsv_;
  HsvBounds bounds_;
  cv::Point selection_centre_;
  cv::Point last_point_;
  cv::Point estimate_;
  cv::Rect bounding_rect_;  // of the current frame's detection
  cv::KalmanFilter kalman_;
  float jump_ = 0.0f;
  double jump_gate_ = kBaseGate;
  int lost_count_ = 0;
  float radius_px_ = 0.0f;
  float area_px2_ = 0.0f;
};

// The contour that best continues the track: the largest area plus closeness
// (L1, against 560 px) to the last accepted point. Contours without area
// moment have no centroid and are passed over; none left gives no choice.
struct ContourChoice
{
  size_t index = 0;
  cv::Point2f centroid;
  double area_px2 = 0.0;
};
std::optional<ContourChoice> chooseContour(const std::vector<std::vector<cv::Point>>& contours,
                                           const cv::Point& last_point);

// Draws an arrow from p to q with a head of `head_px` at q.
void drawArrow(cv::Mat& image, cv::Point p, cv::Point q, const cv::Scalar& colour, int head_px, int thickness,
               int line_type);

}  // namespace vision_apps
