// blobseer's 16 run-time tunables ("ob_track_..."): their defaults, the texts
// written when a tunable is missing, and the conversion of a stored text.
//
// Every text goes through a string-to-double conversion of its leading number
// (integers truncated toward zero, switches true when non-zero). A text that
// is not a number, not finite, or outside the range that OpenCV or the follow
// controller accepts is refused: the member keeps its value.
#pragma once

#include <string>
#include <vector>

#include "zarl_common/tunable_table.h"

namespace vision_apps
{

struct TrackerTunables
{
  float kp = 0.5f;               // ob_track_kp: proportional gain
  float kd = 0.05f;              // ob_track_kd: derivative gain
  float vel_xy_max = 10.02f;     // ob_track_vel_xy_max: upper clamp of the output, metres
  float vel_xy_min = -10.02f;    // ob_track_vel_xy_min: lower clamp of the output, metres
  int ct = 150;                  // ob_track_ct: edge threshold of the circle transform
  int at = 35;                   // ob_track_at: accumulator threshold of the circle transform
  int ir = 2;                    // ob_track_ir: inverse accumulator resolution
  int mr = 8;                    // ob_track_mr: minimum circle radius, pixels
  int mode = 0;                  // ob_track_mode: 0 colour contour, 1 colour circle, 2 outside box
  bool follow = false;           // ob_track_follow: move the vehicle after the object
  float tolerance_inner = 0.5f;  // ob_track_tolerance_inner: hold-zone radius, metres
  float tolerance_outer = 1.5f;  // ob_track_tolerance_outer: radius that ends a hold, metres
  int hrange = 10;               // ob_track_hrange: hue half-width
  int srange = 70;               // ob_track_srange: saturation half-width
  int vrange = 70;               // ob_track_vrange: value half-width
  bool compensate = true;        // ob_track_compensate: roll and pitch compensation
};

constexpr int kModeContour = 0;
constexpr int kModeCircle = 1;
constexpr int kModeBox = 2;

// One tunable: its name, the member it sets, and the accepted range of the
// converted value (truncated for ints; switches take any number).
using TunableInfo = zarl_common::TunableEntry<TrackerTunables>;

// The 16 tunables with their conversion rules and the hold-zone check.
const zarl_common::TunableTable<TrackerTunables>& trackerTunables();

// The 16 tunables in the order they are read at start.
const std::vector<TunableInfo>& trackerTunableTable();
const TunableInfo* findTrackerTunable(const std::string& name);

// The member's value as the text blobseer writes: floats with six decimals,
// ints in decimal, switches 0 or 1.
std::string tunableText(const TrackerTunables& tunables, const TunableInfo& info);

// Converts `text` into the member of `info`. On refusal returns false, leaves
// `tunables` unchanged and says why in `problem`. Besides its own range, a
// value that would put ob_track_tolerance_inner above ob_track_tolerance_outer
// is refused.
bool applyTunableText(TrackerTunables& tunables, const TunableInfo& info, const std::string& text,
                      std::string& problem);

}  // namespace vision_apps
