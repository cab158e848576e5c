#include "vision_apps/object_tracking/tracker_tunables.h"

#include <cmath>
#include <optional>
#include <sstream>

#include <zarl_common/numbers.h>

namespace vision_apps {
namespace {

// Gains, clamps and radii: finite, of the sign the controller expects, and
// far below anything that could overflow a float.
constexpr double kMaxGain = 1000.0;
constexpr double kMaxMetres = 1000.0;

TunableInfo real(const char* name, float TrackerTunables::*member, double min, double max)
{
  return TunableInfo{name, member, nullptr, nullptr, min, max};
}

TunableInfo integer(const char* name, int TrackerTunables::*member, double min, double max)
{
  return TunableInfo{name, nullptr, member, nullptr, min, max};
}

TunableInfo flag(const char* name, bool TrackerTunables::*member)
{
  return TunableInfo{name, nullptr, nullptr, member, -HUGE_VAL, HUGE_VAL};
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
  using T = TrackerTunables;
  static const std::vector<TunableInfo> table = {
      real("ob_track_kp", &T::kp, 0.0, kMaxGain),
      real("ob_track_kd", &T::kd, 0.0, kMaxGain),
      real("ob_track_vel_xy_max", &T::vel_xy_max, 0.0, kMaxMetres),
      real("ob_track_vel_xy_min", &T::vel_xy_min, -kMaxMetres, 0.0),
      // The circle transform wants positive thresholds and resolution.
      integer("ob_track_ct", &T::ct, 1.0, 10000.0),
      integer("ob_track_at", &T::at, 1.0, 10000.0),
      integer("ob_track_ir", &T::ir, 1.0, 100.0),
      integer("ob_track_mr", &T::mr, 0.0, 199.0),  // below the fixed maximum radius of 200
      integer("ob_track_mode", &T::mode, 0.0, 2.0),
      flag("ob_track_follow", &T::follow),
      real("ob_track_tolerance_inner", &T::tolerance_inner, 0.0, kMaxMetres),
      real("ob_track_tolerance_outer", &T::tolerance_outer, 0.0, kMaxMetres),
      integer("ob_track_hrange", &T::hrange, 0.0, 179.0),
      integer("ob_track_srange", &T::srange, 0.0, 255.0),
      integer("ob_track_vrange", &T::vrange, 0.0, 255.0),
      flag("ob_track_compensate", &T::compensate),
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
  if (info.real) return std::to_string(tunables.*info.real);
  if (info.integer) return std::to_string(tunables.*info.integer);
  return tunables.*info.flag ? "1" : "0";
}

bool applyTunableText(TrackerTunables& tunables, const TunableInfo& info, const std::string& text,
                      std::string& problem)
{
  const std::optional<double> parsed = zarl_common::leading_number(text);
  if (!parsed || !std::isfinite(*parsed)) {
    problem = "not a finite number";
    return false;
  }
  double number = *parsed;
  if (info.integer) {
    number = std::trunc(number);
  }
  if (!info.flag && !(number >= info.min && number <= info.max)) {
    problem = "outside " + rangeText(info);
    return false;
  }
  TrackerTunables changed = tunables;
  if (info.real) changed.*info.real = static_cast<float>(number);
  else if (info.integer) changed.*info.integer = static_cast<int>(number);
  else changed.*info.flag = number != 0.0;
  // The hold zone: entering the inner radius holds, leaving the outer one
  // resumes, so the inner one may not lie beyond the outer one.
  if (changed.tolerance_inner > changed.tolerance_outer) {
    std::ostringstream pair;
    pair << "ob_track_tolerance_inner " << tunableText(changed, *findTrackerTunable("ob_track_tolerance_inner"))
         << " above ob_track_tolerance_outer " << tunableText(changed, *findTrackerTunable("ob_track_tolerance_outer"));
    problem = pair.str();
    return false;
  }
  tunables = changed;
  return true;
}

}  // namespace vision_apps
