// Mission, home, geofence and onboard-app rules of helmsman: coordinate
// checks, the ArduPilot mission front (home and take-off items), the PX4
// resume item, the DJI waypoint task in both directions, the PX4 geofence
// file text, and the onboard app name lookup with its argument vector.
// Plain functions on message values; no ROS handle in here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dji_sdk/MissionWaypointTask.h>
#include <mavros_msgs/Waypoint.h>
#include <zarl_common/mavlink.h>

namespace mission
{

// ---- MAVLink numbers ---------------------------------------------------------

constexpr uint16_t CMD_NAV_WAYPOINT = zarl_common::MAV_CMD_NAV_WAYPOINT;
constexpr uint16_t CMD_NAV_RETURN_TO_LAUNCH = zarl_common::MAV_CMD_NAV_RETURN_TO_LAUNCH;
constexpr uint16_t CMD_NAV_LAND = zarl_common::MAV_CMD_NAV_LAND;
constexpr uint16_t CMD_NAV_TAKEOFF = zarl_common::MAV_CMD_NAV_TAKEOFF;
constexpr uint16_t CMD_DO_SET_HOME = zarl_common::MAV_CMD_DO_SET_HOME;
constexpr uint16_t CMD_MISSION_START = zarl_common::MAV_CMD_MISSION_START;
constexpr uint16_t CMD_GET_HOME_POSITION = zarl_common::MAV_CMD_GET_HOME_POSITION;

constexpr uint8_t FRAME_GLOBAL = 0;
constexpr uint8_t FRAME_LOCAL_NED = 1;
constexpr uint8_t FRAME_GLOBAL_REL_ALT = 3;
constexpr uint8_t FRAME_LOCAL_ENU = 4;

constexpr uint8_t AUTOPILOT_ARDUPILOT = zarl_common::MAV_AUTOPILOT_ARDUPILOT;
constexpr uint8_t AUTOPILOT_PX4 = zarl_common::MAV_AUTOPILOT_PX4;

using Waypoints = std::vector<mavros_msgs::Waypoint>;

// ---- Coordinates -------------------------------------------------------------

// Latitude in [-90, 90] and longitude in [-180, 180] degrees, both finite.
bool valid_lat_lon_deg(double lat_deg, double lon_deg);

// Frames whose x and y are latitude and longitude in degrees (MAVLink
// GLOBAL, GLOBAL_RELATIVE_ALT and their INT and TERRAIN variants).
bool is_global_frame(uint8_t frame);

// The two local frames of the mission item (NED, ENU): x and y in metres.
bool is_local_frame(uint8_t frame);

// ---- Home position -----------------------------------------------------------

// param1 of MAV_CMD_DO_SET_HOME: 1 takes the vehicle's current position,
// 0 the given coordinates.
float set_home_param1(bool set_current);

// Refusal text (an ERROR, without its tag) naming the first number that must
// not be sent: lat and lon out of their ranges, alt (m above mean sea level)
// outside the altitudes of flight_rules; empty when all may. lat, lon and
// alt travel as float32 command parameters, so all three are checked
// whatever set_current says.
std::string check_home_request(double lat_deg, double lon_deg, double alt_m);

// Whether a home report confirms the request: with set_current any report
// does; with given coordinates only one within 1e-5 degree of them.
bool home_report_confirms(bool set_current, double requested_lat_deg, double requested_lon_deg, double reported_lat_deg,
                          double reported_lon_deg);

// ---- Waypoint missions (PX4 and ArduPilot) -----------------------------------

// Local x (north, m) and y (east, m), float32 on purpose, to latitude and
// longitude in degrees; false when no projection reference is set.
using Reproject = std::function<bool(float x_m, float y_m, double& lat_deg, double& lon_deg)>;

enum class LocalConversion
{
  Done,         // every FRAME_LOCAL_NED item now is FRAME_GLOBAL_REL_ALT
  NoReference,  // a local item met an unset reference; list unchanged
};

// Turns every FRAME_LOCAL_NED item into a FRAME_GLOBAL_REL_ALT item at the
// reprojected latitude and longitude; z_alt and the other fields stay.
LocalConversion convert_local_items(Waypoints& items, const Reproject& reproject);

// Whether an ArduPilot mission needs the home and take-off items in front:
// it does unless item 1 exists and is a take-off.
bool ardupilot_needs_front(const Waypoints& items);

// The home item (FRAME_GLOBAL, waypoint, no autocontinue, at the fix) and
// the take-off item (FRAME_GLOBAL_REL_ALT, take-off to 1 m, at the fix's
// latitude and longitude) put in front of the items.
Waypoints with_ardupilot_front(const Waypoints& items, double fix_lat_deg, double fix_lon_deg, double fix_alt_m);

// The bounds of an item's numbers, by what its frame makes of x_lat, y_long
// and z_alt. They are the bounds of request numbers of flight_rules.h, so an
// item is held to what a flight command would be:
// - GLOBAL, GLOBAL_INT (0, 5): z_alt in metres above mean sea level, within
//   ALTITUDE_AMSL_MIN_M and ALTITUDE_AMSL_MAX_M (the lowest shore, the
//   highest summit);
// - GLOBAL_RELATIVE_ALT(_INT) (3, 6), GLOBAL_TERRAIN_ALT(_INT) (10, 11):
//   z_alt in metres above home or above the terrain, a relative altitude:
//   within LOCAL_DISTANCE_BOUND_M either way;
// - the latitudes and longitudes of these four: valid_lat_lon_deg;
// - MISSION (2): x_lat, y_long and z_alt are parameters 5 to 7 of a command
//   that has no position (a speed change, a camera trigger), each in units
//   of its own: float32 only;
// - every other frame (LOCAL_NED, LOCAL_ENU and the other local and body
//   frames): x_lat, y_long and z_alt in metres, each within
//   LOCAL_DISTANCE_BOUND_M either way.

// Refusal text (an ERROR, without its tag) naming the first item that must
// not reach the autopilot: a coordinate that is not finite or beyond
// float32 (latitude or longitude out of range in a global frame), an
// infinite param1..param4 (NaN, "unset" in MAVLink, is allowed), or a
// number beyond the bounds above ("item <i> <field> <value> is outside
// [<low>, <high>] <unit>..."); empty when all are fine. A local item is
// judged in its own frame: check the items as they come, before
// convert_local_items.
std::string check_mission_items(const Waypoints& items);

// param1 of MAV_CMD_MISSION_START: a PX4 vehicle in the air resumes at the
// item it last reached; everything else starts at item 0.
float mission_start_item(bool on_ground, std::optional<uint8_t> last_reached, uint8_t autopilot);

// ---- Waypoint missions (DJI) -------------------------------------------------

// Largest hold a DJI waypoint action can carry: 65535 ms.
constexpr float DJI_MAX_HOLD_MS = 65535.0f;

// Refusal text (an ERROR, without its tag) when the items cannot become a
// DJI task (local-frame positions, bad coordinates, altitudes beyond
// float32 or beyond LOCAL_DISTANCE_BOUND_M either way, hold times the 16-bit
// millisecond fields cannot carry); empty when they can. Every item becomes
// a DJI waypoint whose altitude is its height above home, whatever its
// frame, so each z_alt is bounded as one.
std::string check_dji_items(const Waypoints& items);

// The DJI waypoint task for items that passed check_dji_items.
dji_sdk::MissionWaypointTask dji_task_from_items(const Waypoints& items);

// The mission items read back from a DJI task: global relative-altitude
// waypoints, the hold parameter in seconds as param1.
Waypoints items_from_dji_task(const dji_sdk::MissionWaypointTask& task);

// ---- Geofence ----------------------------------------------------------------

// Fence altitudes (m), min_alt and max_alt, either sign: the limits the
// autopilot keeps the vehicle's altitude between. Whether it reads them
// above mean sea level or above home, real limits lie within 10 km either
// way: above sea level between the lowest shore (about -430 m) and the
// highest summit (8849 m), above home as any relative altitude.
constexpr double FENCE_ALTITUDE_BOUND_M = 10000.0;

// Refusal text (an ERROR, without its tag) when a fence request must not
// be sent (lat and lng of different lengths, non-finite or out-of-range
// points, altitudes beyond FENCE_ALTITUDE_BOUND_M, and with altitudes_sent
// altitudes that do not fit float32 or have the minimum above the maximum);
// empty when it may. The altitudes are bounded also where the autopilot
// takes no altitudes: an absurd number is refused, whoever reads it.
std::string check_fence_request(double min_alt_m, double max_alt_m, const std::vector<double>& lat,
                                const std::vector<double>& lng, bool altitudes_sent);

// The ArduPilot fence rules on a request that passed check_fence_request:
// empty lists clear the fence, 1 to 4 points are too few, and the last
// point must repeat point 1. Refusal text (an ERROR, without its tag) or
// empty.
std::string check_ardupilot_fence(const std::vector<double>& lat, const std::vector<double>& lng);

// The PX4 geofence file: "min_alt max_alt\n" then "lat lng\n" per point,
// fixed notation with 11 decimals in the "C" locale.
std::string geofence_file_text(double min_alt_m, double max_alt_m, const std::vector<double>& lat,
                               const std::vector<double>& lng);

// ---- Onboard apps ------------------------------------------------------------

extern const char* const SYSTEM_APPS_FOLDER;  // "/zarl/zarlapps/onboard/install/"
extern const char* const USER_APPS_FOLDER;    // "/zarl/userapps/onboard_user/install/"

// A name that stays inside its folder: no "/", no "..", not ".", no NUL.
bool plain_app_name(const std::string& app_name);

struct AppLookup
{
  enum Result
  {
    Found,          // path names an executable file
    NotFound,       // no folder holds the file; path is in the last folder
    NotExecutable,  // the first folder holding the file does not let us run it
  } result;
  std::string path;
};

// Looks the app up in the folders in order; the first folder that has the
// file decides.
AppLookup find_app(const std::string& app_name, const std::vector<std::string>& folders,
                   const std::function<bool(const std::string&)>& exists,
                   const std::function<bool(const std::string&)>& executable);

// Splits the argument text on blanks (space, tab, line ends); empty fields
// are dropped and nothing else is interpreted.
std::vector<std::string> split_arguments(const std::string& arguments);

// The argument vector that starts the app: python scripts (".py" anywhere
// in the path) through "python", everything else directly.
std::vector<std::string> app_argv(const std::string& path, const std::string& arguments);

}  // namespace mission
