#include "vision_apps/object_tracking/tracker_tunables.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vision_apps {
namespace {

// Gains, clamps and radii: finite, of the sign the controller expects, and
// far below anything that could overflow a float.
constexpr double kMaxGain = 1000.0;
constexpr double kMaxMetres = 1000.0;

// Where each tunable lives in TrackerTunables.
struct Member {
  float TrackerTunables::*f = nullptr;
  int TrackerTunables::*i = nullptr;
  bool TrackerTunables::*b = nullptr;
};

Member memberOf(const std::string& name)
{
  Member m;
  if (name == "ob_track_kp") m.f = &TrackerTunables::kp;
  else if (name == "ob_track_kd") m.f = &TrackerTunables::kd;
  else if (name == "ob_track_vel_xy_max") m.f = &TrackerTunables::vel_xy_max;
  else if (name == "ob_track_vel_xy_min") m.f = &TrackerTunables::vel_xy_min;
  else if (name == "ob_track_ct") m.i = &TrackerTunables::ct;
  else if (name == "ob_track_at") m.i = &TrackerTunables::at;
  else if (name == "ob_track_ir") m.i = &TrackerTunables::ir;
  else if (name == "ob_track_mr") m.i = &TrackerTunables::mr;
  else if (name == "ob_track_mode") m.i = &TrackerTunables::mode;
  else if (name == "ob_track_follow") m.b = &TrackerTunables::follow;
  else if (name == "ob_track_tolerance_inner") m.f = &TrackerTunables::tolerance_inner;
  else if (name == "ob_track_tolerance_outer") m.f = &TrackerTunables::tolerance_outer;
  else if (name == "ob_track_hrange") m.i = &TrackerTunables::hrange;
  else if (name == "ob_track_srange") m.i = &TrackerTunables::srange;
  else if (name == "ob_track_vrange") m.i = &TrackerTunables::vrange;
  else if (name == "ob_track_compensate") m.b = &TrackerTunables::compensate;
  return m;
}

std::string rangeText(const TunableInfo& info)
{
  std::ostringstream text;
  text << "[" << info.min << ", " << info.max << "]";
  return text.str();
}

}  // namespace

const std::vector<TunableInfo>& trackerTunableTable()
{
  static const std::vector<TunableInfo> table = {
      {"ob_track_kp", TunableType::Float, 0.0, kMaxGain},
      {"ob_track_kd", TunableType::Float, 0.0, kMaxGain},
      {"ob_track_vel_xy_max", TunableType::Float, 0.0, kMaxMetres},
      {"ob_track_vel_xy_min", TunableType::Float, -kMaxMetres, 0.0},
      // The circle transform wants positive thresholds and resolution.
      {"ob_track_ct", TunableType::Int, 1.0, 10000.0},
      {"ob_track_at", TunableType::Int, 1.0, 10000.0},
      {"ob_track_ir", TunableType::Int, 1.0, 100.0},
      {"ob_track_mr", TunableType::Int, 0.0, 199.0},  // below the fixed maximum radius of 200
      {"ob_track_mode", TunableType::Int, 0.0, 2.0},
      {"ob_track_follow", TunableType::Bool, -HUGE_VAL, HUGE_VAL},
      {"ob_track_tolerance_inner", TunableType::Float, 0.0, kMaxMetres},
      {"ob_track_tolerance_outer", TunableType::Float, 0.0, kMaxMetres},
      {"ob_track_hrange", TunableType::Int, 0.0, 179.0},
      {"ob_track_srange", TunableType::Int, 0.0, 255.0},
      {"ob_track_vrange", TunableType::Int, 0.0, 255.0},
      {"ob_track_compensate", TunableType::Bool, -HUGE_VAL, HUGE_VAL},
  };
  return table;
}

const TunableInfo* findTrackerTunable(const std::string& name)
{
  for (const TunableInfo& info : trackerTunableTable()) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

std::string tunableText(const TrackerTunables& tunables, const TunableInfo& info)
{
  const Member m = memberOf(info.name);
  if (m.f) return std::to_string(tunables.*m.f);
  if (m.i) return std::to_string(tunables.*m.i);
  return tunables.*m.b ? "1" : "0";
}

bool parseLeadingNumber(const std::string& text, double& value)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(parsed) || errno == ERANGE) {
    return false;
  }
  value = parsed;
  return true;
}

bool applyTunableText(TrackerTunables& tunables, const TunableInfo& info, const std::string& text,
                      std::string& problem)
{
  double number = 0.0;
  if (!parseLeadingNumber(text, number)) {
    problem = "not a finite number";
    return false;
  }
  const Member m = memberOf(info.name);
  if (info.type == TunableType::Int) {
    number = std::trunc(number);
  }
  if (info.type != TunableType::Bool && !(number >= info.min && number <= info.max)) {
    problem = "outside " + rangeText(info);
    return false;
  }
  if (m.f) tunables.*m.f = static_cast<float>(number);
  else if (m.i) tunables.*m.i = static_cast<int>(number);
  else tunables.*m.b = number != 0.0;
  return true;
}

}  // namespace vision_apps
