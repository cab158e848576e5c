#include "vision_apps/object_tracking/tracker_tunables.h"

#include <sstream>

namespace vision_apps
{
namespace
{

// Gains, clamps and radii: finite, of the sign the controller expects, and
// far below anything that could overflow a float.
constexpr double kMaxGain = 1000.0;
constexpr double kMaxMetres = 1000.0;

using Table = zarl_common::TunableTable<TrackerTunables>;

// The hold zone: entering the inner radius holds, leaving the outer one
// resumes, so the inner one may not lie beyond the outer one.
bool holdZoneInOrder(const TrackerTunables& changed, std::string& problem)
{
  if (changed.tolerance_inner > changed.tolerance_outer)
  {
    std::ostringstream pair;
    pair << "ob_track_tolerance_inner " << tunableText(changed, *findTrackerTunable("ob_track_tolerance_inner"))
         << " above ob_track_tolerance_outer " << tunableText(changed, *findTrackerTunable("ob_track_tolerance_outer"));
    problem = pair.str();
    return false;
  }
  return true;
}

}  // namespace

const Table& trackerTunables()
{
  using T = TrackerTunables;
  // Every text is read as a double: ints truncated, switches on when non-zero.
  static const Table table(
      {
          Table::real("ob_track_kp", &T::kp, 0.0, kMaxGain),
          Table::real("ob_track_kd", &T::kd, 0.0, kMaxGain),
          Table::real("ob_track_vel_xy_max", &T::vel_xy_max, 0.0, kMaxMetres),
          Table::real("ob_track_vel_xy_min", &T::vel_xy_min, -kMaxMetres, 0.0),
          // The circle transform wants positive thresholds and resolution.
          Table::integer("ob_track_ct", &T::ct, 1.0, 10000.0),
          Table::integer("ob_track_at", &T::at, 1.0, 10000.0),
          Table::integer("ob_track_ir", &T::ir, 1.0, 100.0),
          Table::integer("ob_track_mr", &T::mr, 0.0, 199.0),  // below the fixed maximum radius of 200
          Table::integer("ob_track_mode", &T::mode, 0.0, 2.0),
          Table::flag("ob_track_follow", &T::follow),
          Table::real("ob_track_tolerance_inner", &T::tolerance_inner, 0.0, kMaxMetres),
          Table::real("ob_track_tolerance_outer", &T::tolerance_outer, 0.0, kMaxMetres),
          Table::integer("ob_track_hrange", &T::hrange, 0.0, 179.0),
          Table::integer("ob_track_srange", &T::srange, 0.0, 255.0),
          Table::integer("ob_track_vrange", &T::vrange, 0.0, 255.0),
          Table::flag("ob_track_compensate", &T::compensate),
      },
      zarl_common::TunableTextRules(), holdZoneInOrder);
  return table;
}

const std::vector<TunableInfo>& trackerTunableTable()
{
  return trackerTunables().entries();
}

const TunableInfo* findTrackerTunable(const std::string& name)
{
  return trackerTunables().find(name);
}

std::string tunableText(const TrackerTunables& tunables, const TunableInfo& info)
{
  return Table::textOf(tunables, info);
}

bool applyTunableText(TrackerTunables& tunables, const TunableInfo& info, const std::string& text, std::string& problem)
{
  return trackerTunables().applyText(tunables, info, text, problem);
}

}  // namespace vision_apps
