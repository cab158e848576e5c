/*
 * Checks and converts mission, home, geofence and onboard-app requests as plain functions on
 * message values. Each check returns the first problem it meets as refusal text, built by a
 * flight_rules NumberCheck or written out, and returns an empty string when the request may be
 * sent. A file-local frame classification decides which bounds an item's x_lat, y_long and z_alt
 * get. The MAVLink and DJI checks share that classification. The DJI task builder and the
 * ArduPilot front builder expect input that has already passed the matching check.
 * convert_local_items runs after check_mission_items, which judges local items in their own frame.
 */
#include "rules/mission_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <zarl_common/numbers.h>

#include "rules/flight_rules.h"

namespace mission
{

namespace fr = flight_rules;

// ---- Coordinates -------------------------------------------------------------

namespace
{
// What an item's frame makes of its x_lat, y_long and z_alt (see the bounds
// of item numbers in the header).
enum class ItemPosition
{
  AboveSeaLevel,  // degrees, degrees, m above mean sea level
  AboveHome,      // degrees, degrees, m above home
  AboveTerrain,   // degrees, degrees, m above the terrain
  NoPosition,     // parameters 5 to 7 of a command without a position
  LocalMetres     // m, m, m
};

// Frames not listed fall to the default and are bounded as metres. This includes LOCAL_NED (1),
// LOCAL_ENU (4) and any unknown frame number, so none of them goes unchecked.
ItemPosition item_position(uint8_t frame)
{
  switch (frame)
  {
    case 0:  // GLOBAL
    case 5:  // GLOBAL_INT
      return ItemPosition::AboveSeaLevel;
    case 3:  // GLOBAL_RELATIVE_ALT
    case 6:  // GLOBAL_RELATIVE_ALT_INT
      return ItemPosition::AboveHome;
    case 10:  // GLOBAL_TERRAIN_ALT
    case 11:  // GLOBAL_TERRAIN_ALT_INT
      return ItemPosition::AboveTerrain;
    case 2:  // MISSION
      return ItemPosition::NoPosition;
    default:  // the local and body frames
      return ItemPosition::LocalMetres;
  }
}
}  // namespace

bool valid_lat_lon_deg(double lat_deg, double lon_deg)
{
  // NaN fails every comparison, infinities fail the bounds.
  using flight_rules::LATITUDE_BOUND_DEG;
  using flight_rules::LONGITUDE_BOUND_DEG;
  return lat_deg >= -LATITUDE_BOUND_DEG && lat_deg <= LATITUDE_BOUND_DEG && lon_deg >= -LONGITUDE_BOUND_DEG &&
         lon_deg <= LONGITUDE_BOUND_DEG;
}

// MISSION (2) is excluded, so its x_lat and y_long are never read as latitude and longitude.
bool is_global_frame(uint8_t frame)
{
  const ItemPosition position = item_position(frame);
  return position == ItemPosition::AboveSeaLevel || position == ItemPosition::AboveHome ||
         position == ItemPosition::AboveTerrain;
}

// Narrower than LocalMetres: only frames 1 and 4 count here. Other non-global frames go on to the
// latitude and longitude check in check_dji_items.
bool is_local_frame(uint8_t frame)
{
  return frame == FRAME_LOCAL_NED || frame == FRAME_LOCAL_ENU;
}

// ---- Home position -----------------------------------------------------------

float set_home_param1(bool set_current)
{
  return set_current ? 1.0f : 0.0f;
}

std::string check_home_request(double lat_deg, double lon_deg, double alt_m)
{
  fr::NumberCheck numbers(fr::NumberCheck::Lead{"Home-Position could not be set. "});
  fr::check_lat_lon(numbers, "lat", lat_deg, "lon", lon_deg);
  numbers.within("alt", alt_m, fr::ALTITUDE_AMSL_MIN_M, fr::ALTITUDE_AMSL_MAX_M, "m");
  return numbers.error();
}

bool home_report_confirms(bool set_current, double requested_lat_deg, double requested_lon_deg, double reported_lat_deg,
                          double reported_lon_deg)
{
  // With set_current the vehicle takes its own position, so there is nothing to compare the report
  // against. Example: requested 47.3977419 and reported 47.3977500 differ by 8.1e-6, which is
  // under 1e-5, so the report confirms.
  if (set_current)
    return true;
  return std::fabs(requested_lat_deg - reported_lat_deg) < 1e-5 &&
         std::fabs(requested_lon_deg - reported_lon_deg) < 1e-5;
}

// ---- Waypoint missions (PX4 and ArduPilot) -----------------------------------

LocalConversion convert_local_items(Waypoints& items, const Reproject& reproject)
{
  // Works on a copy and swaps it in only after every local item has been reprojected. A
  // NoReference return therefore leaves the caller's list as it was, even if earlier items had
  // already converted.
  Waypoints converted = items;
  for (auto& item : converted)
  {
    // Only NED items are converted; ENU items and all other frames pass through untouched.
    if (item.frame != FRAME_LOCAL_NED)
      continue;
    double lat_deg = 0.0;
    double lon_deg = 0.0;
    // north and east in metres, narrowed to float32 on purpose
    if (!reproject(static_cast<float>(item.x_lat), static_cast<float>(item.y_long), lat_deg, lon_deg))
      return LocalConversion::NoReference;
    item.x_lat = lat_deg;
    item.y_long = lon_deg;
    // z_alt is kept as it is and is now read as metres above home.
    item.frame = FRAME_GLOBAL_REL_ALT;
  }
  items.swap(converted);
  return LocalConversion::Done;
}

bool ardupilot_needs_front(const Waypoints& items)
{
  // Matches the layout that with_ardupilot_front produces, with home at index 0 and take-off at
  // index 1. An empty or one-item list always needs the front.
  return items.size() < 2 || items[1].command != CMD_NAV_TAKEOFF;
}

Waypoints with_ardupilot_front(const Waypoints& items, double fix_lat_deg, double fix_lon_deg, double fix_alt_m)
{
  mavros_msgs::Waypoint home;
  home.frame = FRAME_GLOBAL;
  home.command = CMD_NAV_WAYPOINT;
  home.is_current = false;
  home.autocontinue = false;
  home.x_lat = fix_lat_deg;
  home.y_long = fix_lon_deg;
  home.z_alt = fix_alt_m;

  mavros_msgs::Waypoint takeoff;
  takeoff.frame = FRAME_GLOBAL_REL_ALT;
  takeoff.command = CMD_NAV_TAKEOFF;
  takeoff.is_current = false;
  takeoff.autocontinue = true;
  takeoff.x_lat = fix_lat_deg;
  takeoff.y_long = fix_lon_deg;
  takeoff.z_alt = 1.0;

  Waypoints out;
  out.reserve(items.size() + 2);
  out.push_back(home);
  out.push_back(takeoff);
  // The caller's items follow unchanged, so every original index moves up by two.
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

namespace
{
std::string bad_coordinates_text(size_t index)
{
  return "Waypoint Set: item " + std::to_string(index) +
         " has invalid coordinates. Latitude must be within [-90, 90], longitude within [-180, 180] "
         "and every coordinate a finite number the autopilot's 32-bit float can hold";
}

// MAVLink carries z (and x, y outside the global frames) as float32; a value
// beyond it would reach the autopilot as an infinity.
bool coordinates_fit(const mavros_msgs::Waypoint& item)
{
  // z_alt is checked in every frame, including MISSION, where it is a command parameter.
  if (!zarl_common::float32_is_finite(item.z_alt))
    return false;
  // In global frames the degree ranges also rule out NaN and infinity. Other frames only need
  // float32 finiteness here; their metre bounds come later in check_item_bounds.
  if (is_global_frame(item.frame))
    return valid_lat_lon_deg(item.x_lat, item.y_long);
  return zarl_common::float32_is_finite(item.x_lat) && zarl_common::float32_is_finite(item.y_long);
}

// param1..param4 may be NaN, which MAVLink reads as "unset"; an infinity is
// no setting at all.
bool params_fit(const mavros_msgs::Waypoint& item)
{
  for (const float value : {item.param1, item.param2, item.param3, item.param4})
    if (std::isinf(value))
      return false;
  return true;
}

// Texts "Waypoint Set: item <i> <field> ...".
fr::NumberCheck item_numbers()
{
  return fr::NumberCheck(fr::NumberCheck::Lead{"Waypoint Set: "});
}

// The bounds of item `index`'s numbers when its frame makes them `position`.
void check_item_bounds(fr::NumberCheck& numbers, size_t index, const mavros_msgs::Waypoint& item, ItemPosition position)
{
  // Field names in the refusal read like "item 3 z_alt", after the "Waypoint Set: " lead.
  const std::string item_name = "item " + std::to_string(index) + " ";
  const double local = fr::LOCAL_DISTANCE_BOUND_M;
  switch (position)
  {
    case ItemPosition::AboveSeaLevel:
      numbers.within(item_name + "z_alt", item.z_alt, fr::ALTITUDE_AMSL_MIN_M, fr::ALTITUDE_AMSL_MAX_M,
                     "m above sea level");
      break;
    case ItemPosition::AboveHome:
      // Relative altitudes share the local distance bound in both directions, so a negative height
      // above home passes if it is within that bound.
      numbers.within(item_name + "z_alt", item.z_alt, -local, local, "m above home");
      break;
    case ItemPosition::AboveTerrain:
      numbers.within(item_name + "z_alt", item.z_alt, -local, local, "m above the terrain");
      break;
    // MISSION-frame parameters have units of their own, so only the float32 check in
    // coordinates_fit applies to them.
    case ItemPosition::NoPosition:
      break;
    case ItemPosition::LocalMetres:
      numbers.within(item_name + "x_lat", item.x_lat, -local, local, "m")
          .within(item_name + "y_long", item.y_long, -local, local, "m")
          .within(item_name + "z_alt", item.z_alt, -local, local, "m");
      break;
  }
}
}  // namespace

std::string check_mission_items(const Waypoints& items)
{
  fr::NumberCheck numbers = item_numbers();
  // For each item the checks run in the order coordinates, params, bounds. The first failing item
  // ends the loop, and later items are not examined.
  for (size_t i = 0; i < items.size(); ++i)
  {
    if (!coordinates_fit(items[i]))
      return bad_coordinates_text(i);
    if (!params_fit(items[i]))
      return "Waypoint Set: item " + std::to_string(i) +
             " has an invalid parameter. param1 to param4 must be finite numbers, or NaN for unset";
    check_item_bounds(numbers, i, items[i], item_position(items[i].frame));
    // numbers is shared across items, but the loop returns as soon as it is not ok, so the error
    // text names the current item.
    if (!numbers.ok())
      return numbers.error();
  }
  // An empty list passes.
  return "";
}

float mission_start_item(bool on_ground, std::optional<uint8_t> last_reached, uint8_t autopilot)
{
  // Example: a PX4 vehicle in the air that last reached item 4 gets 4.0. The same vehicle on the
  // ground, an ArduPilot vehicle, or no reached item gets 0.0.
  if (!on_ground && last_reached && autopilot == AUTOPILOT_PX4)
    return static_cast<float>(*last_reached);
  return 0.0f;
}

// ---- Waypoint missions (DJI) -------------------------------------------------

namespace
{
// A DJI waypoint gets a hold action when param1 carries at least a tenth
// of a second (param1 x 10 cut to an integer is not 0). float32 on
// purpose: 0.7 s gives 700 ms, as a client expects.
bool dji_has_hold(const mavros_msgs::Waypoint& item)
{
  // Example: param1 0.05 gives 0.5, which is under 1, so there is no hold; 0.1f gives 1.0f, so
  // there is a hold. A negative or NaN param1 also counts as a hold here, and check_dji_items then
  // refuses its milliseconds.
  return item.command == CMD_NAV_WAYPOINT && !(std::fabs(item.param1 * 10.0f) < 1.0f);
}

float dji_hold_ms(const mavros_msgs::Waypoint& item)
{
  // Seconds to milliseconds with no rounding; the uint16_t cast in dji_task_from_items truncates.
  return item.param1 * 1000.0f;
}
}  // namespace

std::string check_dji_items(const Waypoints& items)
{
  fr::NumberCheck numbers = item_numbers();
  for (size_t i = 0; i < items.size(); ++i)
  {
    const auto& item = items[i];
    // Checked before the coordinates, so a local item is reported as local rather than as having
    // bad coordinates.
    if (is_local_frame(item.frame))
      return "Waypoint Set: item " + std::to_string(i) +
             " is in a local frame. DJI missions take latitude and longitude only";
    // Every frame, MISSION included, must carry a valid latitude and longitude here, because each
    // item becomes a DJI waypoint position.
    if (!valid_lat_lon_deg(item.x_lat, item.y_long) || !zarl_common::float32_is_finite(item.z_alt))
      return bad_coordinates_text(i);
    // A DJI waypoint's altitude is its height above home, whatever the frame.
    check_item_bounds(numbers, i, item, ItemPosition::AboveHome);
    if (!numbers.ok())
      return numbers.error();
    if (dji_has_hold(item))
    {
      const float ms = dji_hold_ms(item);
      // NaN fails both comparisons
      if (!(ms >= 0.0f && ms < DJI_MAX_HOLD_MS + 1.0f))
        return "Waypoint Set: hold time of item " + std::to_string(i) + " must be within 0 and 65.535 s for DJI";
    }
  }
  return "";
}

dji_sdk::MissionWaypointTask dji_task_from_items(const Waypoints& items)
{
  dji_sdk::MissionWaypointTask task;
  task.velocity_range = 10.0f;
  task.idle_velocity = 5.0f;
  task.action_on_finish = dji_sdk::MissionWaypointTask::FINISH_NO_ACTION;
  // Only the last item decides the finish action. LAND gives auto landing, RETURN_TO_LAUNCH gives
  // return to home, and any other command or an empty list gives no action.
  if (!items.empty())
  {
    if (items.back().command == CMD_NAV_LAND)
      task.action_on_finish = dji_sdk::MissionWaypointTask::FINISH_AUTO_LANDING;
    else if (items.back().command == CMD_NAV_RETURN_TO_LAUNCH)
      task.action_on_finish = dji_sdk::MissionWaypointTask::FINISH_RETURN_TO_HOME;
  }
  task.mission_exec_times = 1;
  task.yaw_mode = 0;
  task.trace_mode = 0;
  task.action_on_rc_lost = 1;
  task.gimbal_pitch_mode = 0;

  // Every item becomes a waypoint, including a trailing LAND or RETURN_TO_LAUNCH item, which is
  // added at its x_lat and y_long.
  for (const auto& item : items)
  {
    dji_sdk::MissionWaypoint wp;
    wp.latitude = item.x_lat;
    wp.longitude = item.y_long;
    // Narrowed to float; check_dji_items already bounded z_alt.
    wp.altitude = static_cast<float>(item.z_alt);
    if (dji_has_hold(item))
    {
      // Truncates, e.g. 1234.9 ms becomes 1234.
      const auto ms = static_cast<uint16_t>(dji_hold_ms(item));  // range checked before
      wp.has_action = 1;
      wp.action_time_limit = ms;
      wp.waypoint_action.action_repeat = 1;
      wp.waypoint_action.command_list[0] = 0;  // stay
      wp.waypoint_action.command_parameter[0] = ms;
    }
    task.mission_waypoint.push_back(wp);
  }
  return task;
}

Waypoints items_from_dji_task(const dji_sdk::MissionWaypointTask& task)
{
  Waypoints items;
  items.reserve(task.mission_waypoint.size());
  for (const auto& wp : task.mission_waypoint)
  {
    mavros_msgs::Waypoint item;
    item.frame = FRAME_GLOBAL_REL_ALT;
    item.command = CMD_NAV_WAYPOINT;
    item.is_current = false;
    item.autocontinue = true;
    // param1 is read from the first action parameter regardless of has_action. A 700 ms stay reads
    // back as 0.7 s.
    item.param1 = static_cast<float>(wp.waypoint_action.command_parameter[0]) / 1000.0f;  // ms to s
    item.x_lat = wp.latitude;
    item.y_long = wp.longitude;
    item.z_alt = wp.altitude;
    items.push_back(item);
  }
  return items;
}

// ---- Geofence ----------------------------------------------------------------

std::string check_fence_request(double min_alt_m, double max_alt_m, const std::vector<double>& lat,
                                const std::vector<double>& lng, bool altitudes_sent)
{
  // Refused before anything else, so the loops below can index both lists by lat's size.
  if (lat.size() != lng.size())
    return "Geofence could not be set. Array length of lat and lng are not same.";
  // The float32 fit matters only when the altitudes are sent; the bound check below runs either
  // way.
  if (altitudes_sent && !(zarl_common::float32_is_finite(min_alt_m) && zarl_common::float32_is_finite(max_alt_m)))
    return "Geofence could not be set. min_alt and max_alt must be finite numbers the autopilot's 32-bit float "
           "can hold";
  fr::NumberCheck altitudes(fr::NumberCheck::Lead{"Geofence could not be set. "});
  altitudes.within("min_alt", min_alt_m, -FENCE_ALTITUDE_BOUND_M, FENCE_ALTITUDE_BOUND_M, "m")
      .within("max_alt", max_alt_m, -FENCE_ALTITUDE_BOUND_M, FENCE_ALTITUDE_BOUND_M, "m");
  if (!altitudes.ok())
    return altitudes.error();
  // Equal minimum and maximum pass.
  if (altitudes_sent && min_alt_m > max_alt_m)
    return "Geofence could not be set. min_alt must not be above max_alt";
  // Empty point lists pass here; check_ardupilot_fence then treats them as clearing the fence.
  for (size_t i = 0; i < lat.size(); ++i)
  {
    if (!valid_lat_lon_deg(lat[i], lng[i]))
      return "Geofence could not be set. Fence point " + std::to_string(i) +
             " is invalid: lat must be within [-90, 90] and lng within [-180, 180]";
  }
  return "";
}

std::string check_ardupilot_fence(const std::vector<double>& lat, const std::vector<double>& lng)
{
  const size_t n = lat.size();
  if (n == 0)
    return "";  // clears the fence
  // Example: an RTL point, three triangle corners and a repeat of the first corner make the
  // minimum of five.
  if (n < 5)
    return "Geofence could not be set. Insufficent number of fence points sent. Send atleast 5 "
           "(RTL, a triangle and last point equalling 1st point)";
  const double epsilon = std::numeric_limits<float>::epsilon();  // compared in double
  // Index 1, not 0, because point 0 is the RTL point and the polygon starts at point 1. The
  // tolerance is float's epsilon, about 1.19e-7 degrees.
  if (std::fabs(lat[1] - lat[n - 1]) > epsilon || std::fabs(lng[1] - lng[n - 1]) > epsilon)
    return "Geofence could not be set. Make sure 2nd point and last point in the array are same";
  return "";
}

namespace
{
// Fixed notation with 11 decimals; std::to_chars ignores every locale.
void append_fixed11(std::string& out, double value)
{
  char buffer[400];  // the longest finite double in fixed notation fits
  // Precision 11 fixes the decimals, e.g. -10.0 is written as "-10.00000000000".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 11);
  // result.ptr marks the end of the written characters; no terminator is written or needed.
  out.append(buffer, result.ptr);
}
}  // namespace

std::string geofence_file_text(double min_alt_m, double max_alt_m, const std::vector<double>& lat,
                               const std::vector<double>& lng)
{
  std::string text;
  append_fixed11(text, min_alt_m);
  text += ' ';
  append_fixed11(text, max_alt_m);
  text += '\n';
  // Extra entries in the longer list are dropped rather than paired with nothing.
  const size_t n = std::min(lat.size(), lng.size());
  for (size_t i = 0; i < n; ++i)
  {
    append_fixed11(text, lat[i]);
    text += ' ';
    append_fixed11(text, lng[i]);
    text += '\n';
  }
  return text;
}

// ---- Onboard apps ------------------------------------------------------------

const char* const SYSTEM_APPS_FOLDER = "/zarl/zarlapps/onboard/install/";
const char* const USER_APPS_FOLDER = "/zarl/userapps/onboard_user/install/";

bool plain_app_name(const std::string& app_name)
{
  // Example: "app.py" passes. "", ".", "..", "a/b" and "../x" are refused, and so is any name
  // containing "..", such as "a..b".
  return !app_name.empty() && app_name != "." && app_name.find('/') == std::string::npos &&
         app_name.find("..") == std::string::npos && app_name.find('\0') == std::string::npos;
}

AppLookup find_app(const std::string& app_name, const std::vector<std::string>& folders,
                   const std::function<bool(const std::string&)>& exists,
                   const std::function<bool(const std::string&)>& executable)
{
  // Starts as NotFound. If no folder holds the file, path keeps the last folder's candidate; with
  // no folders it stays empty.
  AppLookup lookup{AppLookup::NotFound, ""};
  for (const auto& folder : folders)
  {
    lookup.path = folder + app_name;
    if (!exists(lookup.path))
      continue;
    // Executability is asked only of the first folder that has the file; an executable copy in a
    // later folder is never considered.
    lookup.result = executable(lookup.path) ? AppLookup::Found : AppLookup::NotExecutable;
    return lookup;
  }
  return lookup;
}

std::vector<std::string> split_arguments(const std::string& arguments)
{
  static const char* const BLANKS = " \t\n\r\v\f";
  std::vector<std::string> words;
  // Trace: " a\tbc " gives start 1, end 2, so "a"; then start 3, end 5, so "bc"; then start is
  // npos and the loop stops. There is no quoting, so a quoted argument with spaces splits into
  // several words.
  size_t start = arguments.find_first_not_of(BLANKS);
  while (start != std::string::npos)
  {
    const size_t end = arguments.find_first_of(BLANKS, start);
    words.push_back(arguments.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : arguments.find_first_not_of(BLANKS, end);
  }
  return words;
}

std::vector<std::string> app_argv(const std::string& path, const std::string& arguments)
{
  std::vector<std::string> argv;
  // Any ".py" substring counts, so a path like "x.pyc", or one in a folder whose name contains
  // ".py", also runs through python.
  if (path.find(".py") != std::string::npos)
    argv.push_back("python");
  argv.push_back(path);
  for (auto& word : split_arguments(arguments))
    argv.push_back(std::move(word));
  return argv;
}

}  // namespace mission
