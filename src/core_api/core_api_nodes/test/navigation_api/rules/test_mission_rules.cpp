// The rules behind helmsman's home, mission, geofence and onboard app
// services, case by case.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../mission/mission_items.h"
#include "rules/mission_rules.h"

using namespace mission;

namespace
{

// Shorthands for the non-finite inputs used throughout the cases below.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const float NaNf = std::numeric_limits<float>::quiet_NaN();
const float Inff = std::numeric_limits<float>::infinity();

using mission_test::waypoint;

// A global relative-altitude waypoint with a 10 m default altitude; most cases need only its
// position.
mavros_msgs::Waypoint plain(double lat, double lon, double alt = 10.0)
{
  return waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_WAYPOINT, lat, lon, alt);
}

// Takes the item by value and returns the changed copy, so it can wrap an item expression inline.
mavros_msgs::Waypoint with_params(mavros_msgs::Waypoint item, float p1, float p2, float p3, float p4)
{
  item.param1 = p1;
  item.param2 = p2;
  item.param3 = p3;
  item.param4 = p4;
  return item;
}

}  // namespace

// ---- Coordinates and home ----------------------------------------------------

TEST(Coordinates, LatitudeAndLongitudeMustBeFiniteAndInRange)
{
  struct Case
  {
    double lat, lon;
    bool valid;
  };
  // Both ranges are inclusive: 90 and 180 pass, 90.000001 and -180.5 fail, and NaN or an infinity
  // in either field fails.
  const Case cases[] = {
      {47.1, 8.2, true},    {90.0, 180.0, true}, {-90.0, -180.0, true}, {0.0, 0.0, true},  {90.000001, 0.0, false},
      {0.0, -180.5, false}, {NaN, 8.0, false},   {47.0, NaN, false},    {Inf, 8.0, false}, {47.0, -Inf, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_lat_lon_deg(c.lat, c.lon), c.valid) << c.lat << ", " << c.lon;
}

TEST(Home, SetCurrentTrueTakesTheCurrentPosition)
{
  // set_home_param1 turns the set-current flag into param1: 1.0 takes the vehicle's current
  // position, 0.0 takes the given coordinates.
  EXPECT_EQ(set_home_param1(true), 1.0f);
  EXPECT_EQ(set_home_param1(false), 0.0f);
}

TEST(Home, RequestsThatMustNotReachTheAutopilot)
{
  struct Case
  {
    double lat, lon, alt;
    bool sent;
  };
  // The altitude must lie within [-500, 10000] m, inclusive at both ends; 1e39 exceeds the largest
  // float32 (about 3.4e38).
  const Case cases[] = {
      {47.1, 8.2, 500.0, true},
      {-33.9, 151.2, -20.0, true},
      {0.0, 0.0, 0.0, true},
      {91.0, 8.2, 500.0, false},
      {47.1, 181.0, 500.0, false},
      {NaN, 8.2, 500.0, false},
      {47.1, 8.2, NaN, false},
      {47.1, 8.2, Inf, false},
      {47.1, 8.2, 1e39, false},  // beyond float32: would go out as infinity
      // Altitudes above mean sea level: from below the lowest shore to above the highest summit.
      {31.5, 35.5, -400.0, true},  // the Dead Sea's shore
      {31.5, 35.5, -500.0, true},
      {31.5, 35.5, -500.001, false},
      {28.0, 86.9, 10000.0, true},
      {28.0, 86.9, 10000.001, false},
      {47.1, 8.2, -1e9, false},
  };
  for (const auto& c : cases)
  {
    // check_home_request returns an empty string when the request may be sent, otherwise the
    // refusal text.
    const std::string text = check_home_request(c.lat, c.lon, c.alt);
    EXPECT_EQ(text.empty(), c.sent) << c.lat << ", " << c.lon << ", " << c.alt;
    if (!c.sent)
    {
      // rfind with a start position of 0 can only match at the beginning, so this is a starts-with
      // check.
      EXPECT_EQ(text.rfind("Home-Position could not be set.", 0), 0u) << text;
    }
  }
}

TEST(Home, RefusalNamesTheFieldTheValueAndTheRange)
{
  // Non-finite values are reported without a number, out-of-range values with the value and the
  // inclusive range; -1e9 is printed as -1e+09.
  EXPECT_EQ("Home-Position could not be set. alt -1e+09 is outside [-500, 10000] m. Nothing was sent to the vehicle",
            check_home_request(47.1, 8.2, -1e9));
  EXPECT_EQ("Home-Position could not be set. lat 91 is outside [-90, 90] degrees. Nothing was sent to the vehicle",
            check_home_request(91.0, 8.2, 500.0));
  EXPECT_EQ("Home-Position could not be set. lon is not a finite number. Nothing was sent to the vehicle",
            check_home_request(47.1, NaN, 500.0));
}

TEST(Home, OnlyAMatchingReportConfirmsGivenCoordinates)
{
  struct Case
  {
    bool set_current;
    double reported_lat, reported_lon;
    bool confirms;
  };
  // Requested 47.1, 8.2; the autopilot reports what it got as float32.
  const Case cases[] = {
      {false, static_cast<float>(47.1), static_cast<float>(8.2), true},
      {false, 47.1 + 0.9e-5, 8.2 - 0.9e-5, true},
      {false, 47.1 + 1.1e-5, 8.2, false},
      {false, 47.1, 8.2 + 1.1e-5, false},
      {false, 47.397742, 8.545594, false},  // the old home
      {true, 47.397742, 8.545594, true},    // current position: any report
  };
  for (const auto& c : cases)
    EXPECT_EQ(home_report_confirms(c.set_current, 47.1, 8.2, c.reported_lat, c.reported_lon), c.confirms)
        << c.set_current << " " << c.reported_lat << " " << c.reported_lon;
}

// ---- PX4 and ArduPilot missions ----------------------------------------------

TEST(Missions, LocalItemsBecomeGlobalRelativeAltitudeItems)
{
  std::vector<std::pair<float, float>> asked;
  // This fake records every call and maps metres linearly, so x = 10 gives 47.0 + 10 * 1e-5 =
  // 47.0001.
  const Reproject reproject = [&](float x, float y, double& lat, double& lon) {
    asked.emplace_back(x, y);
    lat = 47.0 + x * 1e-5;
    lon = 8.0 + y * 1e-5;
    return true;
  };
  Waypoints items = {plain(47.5, 8.5, 20.0), waypoint(FRAME_LOCAL_NED, CMD_NAV_WAYPOINT, 10.0, 5.0, -7.0, 3.0f),
                     waypoint(FRAME_LOCAL_ENU, CMD_NAV_WAYPOINT, 1.0, 2.0, 3.0)};
  // Only the FRAME_LOCAL_NED item is converted; the global item and the ENU item stay in their
  // frames.
  ASSERT_EQ(convert_local_items(items, reproject), LocalConversion::Done);

  ASSERT_EQ(asked.size(), 1u);  // only the NED item is reprojected
  EXPECT_EQ(asked[0], std::make_pair(10.0f, 5.0f));
  EXPECT_EQ(items[0], plain(47.5, 8.5, 20.0));
  EXPECT_EQ(items[1].frame, FRAME_GLOBAL_REL_ALT);
  EXPECT_DOUBLE_EQ(items[1].x_lat, 47.0001);
  EXPECT_DOUBLE_EQ(items[1].y_long, 8.00005);
  // The altitude and the parameters are carried over unchanged; only frame, latitude and longitude
  // are replaced.
  EXPECT_EQ(items[1].z_alt, -7.0);
  EXPECT_EQ(items[1].param1, 3.0f);
  EXPECT_EQ(items[2].frame, FRAME_LOCAL_ENU);
}

TEST(Missions, LocalItemWithoutReferenceLeavesTheListUntouched)
{
  // Returning false stands for a projection with no reference point set.
  const Reproject no_reference = [](float, float, double&, double&) { return false; };
  const Waypoints original = {waypoint(FRAME_LOCAL_NED, CMD_NAV_WAYPOINT, 0.0, 0.0, -5.0), plain(47.0, 8.0),
                              waypoint(FRAME_LOCAL_NED, CMD_NAV_WAYPOINT, 10.0, 5.0, -7.0)};
  Waypoints items = original;
  // The list is all-or-nothing: when a local item cannot be converted, no item is changed, not
  // even the global one.
  EXPECT_EQ(convert_local_items(items, no_reference), LocalConversion::NoReference);
  EXPECT_EQ(items, original);

  Waypoints global_only = {plain(47.0, 8.0)};
  // A list with no local items needs no reference, so the same failing reprojector still yields
  // Done.
  EXPECT_EQ(convert_local_items(global_only, no_reference), LocalConversion::Done);
}

TEST(Missions, ArduPilotFrontIsAddedUnlessItemOneIsATakeOff)
{
  const auto takeoff = waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_TAKEOFF, 47.0, 8.0, 5.0);
  const auto wp = plain(47.1, 8.1);
  struct Case
  {
    Waypoints items;
    bool front;
  };
  // The front is left out only when index 1 holds a take-off, so empty, one-item and
  // take-off-first lists all get it.
  const Case cases[] = {
      {{}, true},
      {{wp}, true},
      {{takeoff}, true},  // a single take-off is at index 0, not 1
      {{takeoff, wp}, true},
      {{wp, wp}, true},
      {{wp, takeoff}, false},
      {{wp, takeoff, wp, wp}, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(ardupilot_needs_front(cases[i].items), cases[i].front) << "case " << i;
}

TEST(Missions, ArduPilotFrontIsHomeThenTakeOffAtTheFix)
{
  const Waypoints items = {plain(47.1, 8.1), plain(47.2, 8.2)};
  // Two items are put in front: home at the fix in FRAME_GLOBAL with autocontinue off, then a
  // take-off to 1 m relative altitude at the same point; the mission follows unchanged, so 2 items
  // give 4.
  const Waypoints out = with_ardupilot_front(items, 47.0, 8.0, 500.0);
  ASSERT_EQ(out.size(), 4u);

  // Fields not set here keep their default values, so the comparison also requires the params and
  // is_current to be left at their defaults.
  mavros_msgs::Waypoint home;
  home.frame = FRAME_GLOBAL;
  home.command = CMD_NAV_WAYPOINT;
  home.autocontinue = false;
  home.x_lat = 47.0;
  home.y_long = 8.0;
  home.z_alt = 500.0;
  EXPECT_EQ(out[0], home);

  mavros_msgs::Waypoint takeoff;
  takeoff.frame = FRAME_GLOBAL_REL_ALT;
  takeoff.command = CMD_NAV_TAKEOFF;
  takeoff.autocontinue = true;
  takeoff.x_lat = 47.0;
  takeoff.y_long = 8.0;
  takeoff.z_alt = 1.0;
  EXPECT_EQ(out[1], takeoff);

  EXPECT_EQ(out[2], items[0]);
  EXPECT_EQ(out[3], items[1]);
}

TEST(Missions, ItemsWithBadCoordinatesAreNamed)
{
  struct Case
  {
    Waypoints items;
    std::string bad_item;
  };
  // An empty bad_item means the list must pass; otherwise the refusal must begin with "Waypoint
  // Set: " followed by the named item.
  const Case cases[] = {
      {{plain(47.0, 8.0), plain(-47.0, -8.0, -3.0)}, ""},
      {{plain(47.0, 8.0), plain(91.0, 8.0)}, "item 1 "},
      {{plain(47.0, 181.0)}, "item 0 "},
      {{plain(47.0, 8.0, NaN)}, "item 0 "},
      {{plain(47.0, 8.0), plain(NaN, 8.0)}, "item 1 "},
      // a mission-frame item (e.g. a speed change) carries no position
      {{waypoint(2, 178, 0.0, 5.0, 0.0), plain(47.0, 8.0)}, ""},
      {{waypoint(2, 178, Inf, 5.0, 0.0)}, "item 0 "},
      // local metres are not latitudes, but must be numbers
      {{waypoint(FRAME_LOCAL_ENU, CMD_NAV_WAYPOINT, 500.0, -300.0, 2.0)}, ""},
      {{waypoint(FRAME_LOCAL_ENU, CMD_NAV_WAYPOINT, NaN, 0.0, 2.0)}, "item 0 "},
      // beyond the autopilot's float32
      {{plain(47.0, 8.0), plain(47.0, 8.0, 1e39)}, "item 1 has invalid coordinates"},
      {{plain(47.0, 8.0, -1e39)}, "item 0 has invalid coordinates"},
      {{waypoint(FRAME_LOCAL_ENU, CMD_NAV_WAYPOINT, 1e39, 0.0, 2.0)}, "item 0 has invalid coordinates"},
      {{plain(47.0, 8.0, 3.4e38)}, "item 0 z_alt 3.4e+38 is outside"},  // a float32, but beyond any flight
      // parameters: NaN is "unset", an infinity is refused
      {{with_params(plain(47.0, 8.0), NaNf, NaNf, NaNf, NaNf)}, ""},
      {{with_params(plain(47.0, 8.0), 0.0f, 0.0f, 0.0f, Inff)}, "item 0 has an invalid parameter"},
      {{plain(47.0, 8.0), with_params(plain(47.0, 8.0), -Inff, 0.0f, 0.0f, 0.0f)}, "item 1 has an invalid parameter"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
  {
    const std::string text = check_mission_items(cases[i].items);
    if (cases[i].bad_item.empty())
    {
      EXPECT_EQ(text, "") << "case " << i;
    }
    else
    {
      EXPECT_EQ(text.rfind("Waypoint Set: " + cases[i].bad_item, 0), 0u) << "case " << i << ": " << text;
    }
  }
}

namespace
{

// One side of a bound: the items pass (bad_field empty), or the first one
// beyond its bound is named with its field and the bound's range.
struct ItemBoundCase
{
  // Name of the case, printed when it fails.
  std::string name;
  Waypoints items;
  std::string bad_field;  // "item <i> <field>"
  std::string range;      // "[<low>, <high>] <unit>"
};

// Checks only the head and the tail of a refusal; the value printed between them is not compared.
void expect_item_bounds(const std::vector<ItemBoundCase>& cases,
                        const std::function<std::string(const Waypoints&)>& check)
{
  for (const ItemBoundCase& c : cases)
  {
    const std::string text = check(c.items);
    if (c.bad_field.empty())
    {
      EXPECT_EQ("", text) << c.name;
      continue;
    }
    const std::string head = "Waypoint Set: " + c.bad_field + " ";
    const std::string tail = " is outside " + c.range + ". Nothing was sent to the vehicle";
    EXPECT_EQ(0u, text.rfind(head, 0)) << c.name << ": " << text;
    // The size guard keeps text.size() - tail.size() from wrapping around on a short text, which
    // would make compare throw std::out_of_range.
    EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << c.name << ": " << text;
  }
}

// Reorders waypoint's arguments so that the frame and the position come first and the command
// defaults to a plain waypoint.
mavros_msgs::Waypoint item(uint8_t frame, double x, double y, double z, uint16_t command = CMD_NAV_WAYPOINT)
{
  return waypoint(frame, command, x, y, z);
}

}  // namespace

// z_alt at both sides of the bounds of its frame, and x and y in metres in
// the local frames; a real mission passes.
TEST(Missions, ItemNumbersWithinTheBoundsOfTheirFrame)
{
  // The expected range texts; the unit suffix depends on the frame class.
  const std::string above_sea = "[-500, 10000] m above sea level";
  const std::string above_home = "[-10000, 10000] m above home";
  const std::string above_terrain = "[-10000, 10000] m above the terrain";
  const std::string metres = "[-10000, 10000] m";
  // Frame 2 passes even with values of 1e30, because its numbers are command parameters, not
  // positions.
  std::vector<ItemBoundCase> cases = {
      {"a real mission",
       {item(3, 47.0, 8.0, 10.0, CMD_NAV_TAKEOFF), item(3, 47.001, 8.0, 50.0), item(3, 47.002, 8.0, 120.0),
        item(0, 47.003, 8.0, 610.0), item(FRAME_LOCAL_NED, 30.0, -20.0, 80.0), item(3, 47.0, 8.0, 0.0, CMD_NAV_LAND)},
       "",
       ""},
      {"take-off item at 1e20", {item(3, 47.0, 8.0, 1e20, CMD_NAV_TAKEOFF)}, "item 0 z_alt", above_home},
      {"second item at 1e30", {item(3, 47.0, 8.0, 50.0), item(3, 47.0, 8.0, 1e30)}, "item 1 z_alt", above_home},
      {"-1e30 above home", {item(3, 47.0, 8.0, -1e30)}, "item 0 z_alt", above_home},
      {"20 km above home", {item(3, 47.0, 8.0, 20000.0)}, "item 0 z_alt", above_home},
      {"1e12 above sea level", {item(0, 47.0, 8.0, 1e12)}, "item 0 z_alt", above_sea},
      // a command without a position: parameters 5 to 7, in units of their own
      {"mission frame", {item(2, 1e30, -1e30, 1e30, 178)}, "", ""},
  };
  struct Bound
  {
    uint8_t frame;
    double low, high;
    std::string range;
  };
  // Frames 0 and 5 are bounded as altitudes above sea level, 3 and 6 as above home, 10 and 11 as
  // above the terrain, and the local and body frames in plain metres.
  const Bound bounds[] = {
      {0, -500.0, 10000.0, above_sea},
      {5, -500.0, 10000.0, above_sea},
      {3, -10000.0, 10000.0, above_home},
      {6, -10000.0, 10000.0, above_home},
      {10, -10000.0, 10000.0, above_terrain},
      {11, -10000.0, 10000.0, above_terrain},
      {FRAME_LOCAL_NED, -10000.0, 10000.0, metres},
      {FRAME_LOCAL_ENU, -10000.0, 10000.0, metres},
      {9, -10000.0, 10000.0, metres},  // BODY_OFFSET_NED
  };
  // 0.001 m is just beyond either bound, and the bounds themselves are inclusive, so low - 0.001
  // and high + 0.001 must fail while low and high pass.
  const double hair = 0.001;
  for (const Bound& b : bounds)
  {
    const std::string frame = "frame " + std::to_string(b.frame) + ": ";
    const bool local = !is_global_frame(b.frame);
    // x and y are degrees in the global frames (bounded as such), metres in the others
    const double x = local ? 0.0 : 47.0;
    const double y = local ? 0.0 : 8.0;
    cases.push_back({frame + "z at both bounds", {item(b.frame, x, y, b.low), item(b.frame, x, y, b.high)}, "", ""});
    cases.push_back({frame + "z below", {item(b.frame, x, y, b.low - hair)}, "item 0 z_alt", b.range});
    cases.push_back({frame + "z above", {item(b.frame, x, y, b.high + hair)}, "item 0 z_alt", b.range});
    // In local frames x and y are metres and share the z bound, so each axis is tested at both
    // sides.
    if (local)
    {
      cases.push_back({frame + "x and y at the bounds",
                       {item(b.frame, b.high, b.low, 0.0), item(b.frame, b.low, b.high, 0.0)},
                       "",
                       ""});
      cases.push_back({frame + "x above", {item(b.frame, b.high + hair, 0.0, 0.0)}, "item 0 x_lat", b.range});
      cases.push_back({frame + "x below", {item(b.frame, b.low - hair, 0.0, 0.0)}, "item 0 x_lat", b.range});
      cases.push_back({frame + "y above", {item(b.frame, 0.0, b.high + hair, 0.0)}, "item 0 y_long", b.range});
      cases.push_back({frame + "y below", {item(b.frame, 0.0, b.low - hair, 0.0)}, "item 0 y_long", b.range});
    }
  }
  expect_item_bounds(cases, check_mission_items);
  // A full refusal: the first item beyond its bound is named, with its field, its value in %g
  // style (1e+30) and the range of its frame.
  EXPECT_EQ("Waypoint Set: item 1 z_alt 1e+30 is outside [-10000, 10000] m above home. Nothing was sent to the vehicle",
            check_mission_items({item(3, 47.0, 8.0, 50.0), item(3, 47.0, 8.0, 1e30)}));
}

TEST(Missions, Px4InTheAirResumesAtTheLastItemReached)
{
  struct Case
  {
    bool on_ground;
    std::optional<uint8_t> reached;
    uint8_t autopilot;
    float item;
  };
  // Only PX4 in the air with a reached item resumes at that item, up to 255; on the ground, with
  // nothing reached, or on ArduPilot the mission starts at 0.
  const Case cases[] = {
      {false, 3, AUTOPILOT_PX4, 3.0f},
      {false, 0, AUTOPILOT_PX4, 0.0f},
      {false, 255, AUTOPILOT_PX4, 255.0f},
      {true, 3, AUTOPILOT_PX4, 0.0f},
      {false, std::nullopt, AUTOPILOT_PX4, 0.0f},
      {false, 3, AUTOPILOT_ARDUPILOT, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mission_start_item(c.on_ground, c.reached, c.autopilot), c.item)
        << c.on_ground << " " << (c.reached ? int(*c.reached) : -1) << " " << int(c.autopilot);
}

// ---- DJI missions --------------------------------------------------------------

TEST(DjiMissions, TaskCarriesSpeedsFinishActionAndHolds)
{
  // A 2.5 s hold on the first waypoint and a landing as the last item; the task gets fixed speeds
  // of 10 and 5 and finish action 2 from that landing.
  const Waypoints items = {waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_WAYPOINT, 47.1, 8.1, 10.0, 2.5f),
                           plain(47.2, 8.2, 12.5), waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_LAND, 47.3, 8.3, 0.0)};
  ASSERT_EQ(check_dji_items(items), "");
  const auto task = dji_task_from_items(items);

  EXPECT_EQ(task.velocity_range, 10.0f);
  EXPECT_EQ(task.idle_velocity, 5.0f);
  EXPECT_EQ(task.action_on_finish, 2);
  EXPECT_EQ(task.mission_exec_times, 1);
  EXPECT_EQ(task.yaw_mode, 0);
  EXPECT_EQ(task.trace_mode, 0);
  EXPECT_EQ(task.action_on_rc_lost, 1);
  EXPECT_EQ(task.gimbal_pitch_mode, 0);
  ASSERT_EQ(task.mission_waypoint.size(), 3u);

  // param1 in seconds becomes a hold in milliseconds: 2.5 gives 2500, stored both as the time
  // limit and as the first action's parameter.
  const auto& hold = task.mission_waypoint[0];
  EXPECT_EQ(hold.latitude, 47.1);
  EXPECT_EQ(hold.longitude, 8.1);
  EXPECT_EQ(hold.altitude, 10.0f);
  EXPECT_EQ(hold.has_action, 1);
  EXPECT_EQ(hold.action_time_limit, 2500);
  EXPECT_EQ(hold.waypoint_action.action_repeat, 1);
  EXPECT_EQ(hold.waypoint_action.command_list[0], 0);
  EXPECT_EQ(hold.waypoint_action.command_parameter[0], 2500);

  // A waypoint without a hold must equal a default task waypoint with only its position set.
  dji_sdk::MissionWaypoint no_action;
  no_action.latitude = 47.2;
  no_action.longitude = 8.2;
  no_action.altitude = 12.5f;
  EXPECT_EQ(task.mission_waypoint[1], no_action);
  EXPECT_EQ(task.mission_waypoint[2].has_action, 0);  // landing: not a waypoint command
}

TEST(DjiMissions, FinishActionFollowsTheLastItem)
{
  struct Case
  {
    Waypoints items;
    uint8_t finish;
  };
  // The finish action depends on the last item only: LAND gives 2, RETURN_TO_LAUNCH gives 1,
  // anything else, including an empty list or a landing followed by a waypoint, gives 0.
  const Case cases[] = {
      {{}, 0},
      {{plain(47.0, 8.0)}, 0},
      {{plain(47.0, 8.0), waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_LAND, 47.0, 8.0, 0.0)}, 2},
      {{waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_RETURN_TO_LAUNCH, 47.0, 8.0, 0.0)}, 1},
      {{waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_LAND, 47.0, 8.0, 0.0), plain(47.0, 8.0)}, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(dji_task_from_items(cases[i].items).action_on_finish, cases[i].finish) << "case " << i;
}

TEST(DjiMissions, HoldTimesWithinTheSixteenBitFieldOnly)
{
  struct Case
  {
    uint16_t command;
    float param1;
    bool accepted;
    uint8_t has_action;
    uint16_t ms;
  };
  const float nan32 = std::numeric_limits<float>::quiet_NaN();
  // A hold under 0.1 s, including -0.05, becomes no hold; 65.535 s is the largest hold accepted
  // (65535 ms), and 65.536 s, negative holds of -1 and NaN are refused; param1 of a landing is not
  // read as a hold.
  const Case cases[] = {
      {CMD_NAV_WAYPOINT, 0.0f, true, 0, 0},        {CMD_NAV_WAYPOINT, 0.05f, true, 0, 0},  // x 10 cuts to 0: no hold
      {CMD_NAV_WAYPOINT, -0.05f, true, 0, 0},      {CMD_NAV_WAYPOINT, 0.1f, true, 1, 100},
      {CMD_NAV_WAYPOINT, 0.7f, true, 1, 700},      {CMD_NAV_WAYPOINT, 2.5f, true, 1, 2500},
      {CMD_NAV_WAYPOINT, 65.535f, true, 1, 65535}, {CMD_NAV_WAYPOINT, 65.536f, false, 0, 0},  // would wrap to 0 ms
      {CMD_NAV_WAYPOINT, 100.0f, false, 0, 0},     {CMD_NAV_WAYPOINT, -1.0f, false, 0, 0},
      {CMD_NAV_WAYPOINT, nan32, false, 0, 0},      {CMD_NAV_LAND, 100.0f, true, 0, 0},  // param1 is not a hold there
  };
  for (const auto& c : cases)
  {
    const Waypoints items = {waypoint(FRAME_GLOBAL_REL_ALT, c.command, 47.0, 8.0, 10.0, c.param1)};
    const std::string text = check_dji_items(items);
    EXPECT_EQ(text.empty(), c.accepted) << c.command << " " << c.param1 << ": " << text;
    if (!c.accepted)
    {
      // Every refused hold gives this same text, naming the item and the accepted range.
      EXPECT_EQ(text, "Waypoint Set: hold time of item 0 must be within 0 and 65.535 s for DJI");
      continue;
    }
    const auto wp = dji_task_from_items(items).mission_waypoint.at(0);
    EXPECT_EQ(wp.has_action, c.has_action) << c.param1;
    EXPECT_EQ(wp.action_time_limit, c.ms) << c.param1;
    EXPECT_EQ(wp.waypoint_action.command_parameter[0], c.ms) << c.param1;
  }
}

TEST(DjiMissions, LocalFramesAndBadPositionsAreRefused)
{
  struct Case
  {
    Waypoints items;
    std::string text;
  };
  // DJI accepts no local frames; out-of-range latitude, an altitude beyond float32, or a NaN is
  // reported as invalid coordinates, matched anywhere in the text.
  const Case cases[] = {
      {{plain(47.0, 8.0), waypoint(FRAME_LOCAL_NED, CMD_NAV_WAYPOINT, 10.0, 5.0, -7.0)},
       "Waypoint Set: item 1 is in a local frame. DJI missions take latitude and longitude only"},
      {{waypoint(FRAME_LOCAL_ENU, CMD_NAV_WAYPOINT, 10.0, 5.0, 7.0)},
       "Waypoint Set: item 0 is in a local frame. DJI missions take latitude and longitude only"},
      {{plain(147.0, 8.0)}, "item 0 has invalid coordinates"},
      {{plain(47.0, 8.0, 1e39)}, "item 0 has invalid coordinates"},  // altitude travels as float32
      {{plain(47.0, 8.0, NaN)}, "item 0 has invalid coordinates"},
  };
  for (const auto& c : cases)
    EXPECT_NE(check_dji_items(c.items).find(c.text), std::string::npos) << check_dji_items(c.items);
}

// Every item becomes a DJI waypoint at its height above home, whatever its frame.
TEST(DjiMissions, AltitudesWithinTheBoundOfAHeightAboveHome)
{
  // The same above-home range applies whatever the frame, so frame 0 at 10000 passes and frame 0
  // at 1e12 reports the above-home range.
  const std::string above_home = "[-10000, 10000] m above home";
  expect_item_bounds(
      {
          {"a real mission", {plain(47.0, 8.0, 10.0), plain(47.001, 8.0, 50.0), plain(47.002, 8.0, 120.0)}, "", ""},
          {"at both bounds", {plain(47.0, 8.0, -10000.0), item(0, 47.0, 8.0, 10000.0)}, "", ""},
          {"above", {plain(47.0, 8.0, 50.0), plain(47.0, 8.0, 10000.001)}, "item 1 z_alt", above_home},
          {"below", {plain(47.0, 8.0, -10000.001)}, "item 0 z_alt", above_home},
          {"1e30", {plain(47.0, 8.0, 1e30)}, "item 0 z_alt", above_home},
          {"a take-off item at 1e20", {item(3, 47.0, 8.0, 1e20, CMD_NAV_TAKEOFF)}, "item 0 z_alt", above_home},
          {"frame 0 at 1e12", {item(0, 47.0, 8.0, 1e12)}, "item 0 z_alt", above_home},
      },
      check_dji_items);
}

TEST(DjiMissions, ReadBackGivesGlobalWaypointsWithHoldInSeconds)
{
  const Waypoints uploaded = {waypoint(FRAME_GLOBAL_REL_ALT, CMD_NAV_WAYPOINT, 47.1, 8.1, 10.0, 2.5f),
                              plain(47.2, 8.2, 12.5)};
  // A round trip through a DJI task gives global relative-altitude waypoints; a 2500 ms hold comes
  // back as param1 2.5, and an empty task gives an empty list.
  const Waypoints back = items_from_dji_task(dji_task_from_items(uploaded));
  ASSERT_EQ(back.size(), 2u);
  for (const auto& wp : back)
  {
    EXPECT_EQ(wp.frame, FRAME_GLOBAL_REL_ALT);
    EXPECT_EQ(wp.command, CMD_NAV_WAYPOINT);
    EXPECT_TRUE(wp.autocontinue);
    EXPECT_FALSE(wp.is_current);
    EXPECT_EQ(wp.param2, 0.0f);
  }
  EXPECT_EQ(back[0].param1, 2.5f);
  EXPECT_EQ(back[0].x_lat, 47.1);
  EXPECT_EQ(back[0].y_long, 8.1);
  EXPECT_EQ(back[0].z_alt, 10.0);
  EXPECT_EQ(back[1].param1, 0.0f);
  EXPECT_EQ(back[1].z_alt, 12.5);
  EXPECT_TRUE(items_from_dji_task(dji_sdk::MissionWaypointTask()).empty());
}

// ---- Geofence --------------------------------------------------------------------

TEST(Geofence, FileTextHasElevenDecimalsOneBlankAndLineFeeds)
{
  struct Case
  {
    double min_alt, max_alt;
    std::vector<double> lat, lng;
    std::string text;
  };
  // The first line holds min and max altitude, then one "lat lng" line per point, each number with
  // 11 decimals; -33.123456789012 rounds to -33.12345678901.
  const Case cases[] = {
      {0.0, 100.0, {47.397742}, {8.545594}, "0.00000000000 100.00000000000\n47.39774200000 8.54559400000\n"},
      {-5.5, 20.0, {}, {}, "-5.50000000000 20.00000000000\n"},
      {0.0,
       50.0,
       {-33.123456789012, 47.0},
       {-151.5, 8.0},
       "0.00000000000 50.00000000000\n-33.12345678901 -151.50000000000\n47.00000000000 8.00000000000\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(geofence_file_text(c.min_alt, c.max_alt, c.lat, c.lng), c.text);
}

// A process locale with a decimal comma must not leak into the file.
TEST(Geofence, FileTextIgnoresTheProcessLocale)
{
  struct CommaPoint : std::numpunct<char>
  {
    char do_decimal_point() const override { return ','; }
  };
  // Sets a comma decimal point globally for both the C++ and the C locale; the C locale only
  // changes if de_DE.UTF-8 is installed, and setlocale's result is ignored.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const char* c_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when installed
  const std::string text = geofence_file_text(0.0, 100.0, {47.397742}, {8.545594});
  // Both locales are restored before the expectation, so a failure does not leave the process
  // formatting with commas.
  std::setlocale(LC_NUMERIC, "C");
  std::locale::global(before);
  (void)c_locale;
  EXPECT_EQ(text, "0.00000000000 100.00000000000\n47.39774200000 8.54559400000\n");
}

TEST(Geofence, RequestChecksBeforeAnythingIsSent)
{
  const std::string not_finite =
      "Geofence could not be set. min_alt and max_alt must be finite numbers the autopilot's 32-bit float can hold";
  struct Case
  {
    double min_alt, max_alt;
    std::vector<double> lat, lng;
    bool altitudes_sent;
    std::string text;
  };
  // altitudes_sent switches the altitude rules: when true, values beyond float32 or non-finite get
  // the float message and min above max is refused; when false, min above max passes, but NaN and
  // the [-10000, 10000] m range are still checked.
  const Case cases[] = {
      {0, 100, {47.0}, {8.0}, true, ""},
      {0, 100, {}, {}, true, ""},
      {0, 100, {47.0, 47.1}, {8.0}, true, "Geofence could not be set. Array length of lat and lng are not same."},
      {0, 100, {47.0}, {8.0, 8.1}, false, "Geofence could not be set. Array length of lat and lng are not same."},
      {NaN, 100, {47.0}, {8.0}, true, not_finite},
      {0, Inf, {47.0}, {8.0}, true, not_finite},
      {0, 1e39, {47.0}, {8.0}, true, not_finite},  // beyond float32
      {-1e39, 100, {47.0}, {8.0}, true, not_finite},
      {100, 50, {47.0}, {8.0}, true, "Geofence could not be set. min_alt must not be above max_alt"},
      {50, 50, {47.0}, {8.0}, true, ""},
      {100, 50, {47.0}, {8.0}, false, ""},  // ArduPilot sends no altitudes
      // absurd altitudes are refused also where the autopilot takes none
      {NaN,
       100,
       {47.0},
       {8.0},
       false,
       "Geofence could not be set. min_alt is not a finite number. Nothing was sent "
       "to the vehicle"},
      {-10000, 10000, {47.0}, {8.0}, true, ""},
      {-10000, 10000, {47.0}, {8.0}, false, ""},
      {-10000.5,
       100,
       {47.0},
       {8.0},
       true,
       "Geofence could not be set. min_alt -10000.5 is outside [-10000, 10000] m. Nothing was sent to the vehicle"},
      {0,
       10000.5,
       {47.0},
       {8.0},
       false,
       "Geofence could not be set. max_alt 10000.5 is outside [-10000, 10000] m. Nothing was sent to the vehicle"},
      {-1e30,
       100,
       {47.0},
       {8.0},
       true,
       "Geofence could not be set. min_alt -1e+30 is outside [-10000, 10000] m. Nothing was sent to the vehicle"},
      {0,
       1e30,
       {47.0},
       {8.0},
       true,
       "Geofence could not be set. max_alt 1e+30 is outside [-10000, 10000] m. Nothing was sent to the vehicle"},
      {-1e30,
       1e30,
       {47.0},
       {8.0},
       false,
       "Geofence could not be set. min_alt -1e+30 is outside [-10000, 10000] m. Nothing was sent to the vehicle"},
      {0,
       100,
       {47.0, NaN},
       {8.0, 8.0},
       true,
       "Geofence could not be set. Fence point 1 is invalid: lat must be within [-90, 90] and lng within "
       "[-180, 180]"},
      {0,
       100,
       {47.0},
       {181.0},
       false,
       "Geofence could not be set. Fence point 0 is invalid: lat must be within [-90, 90] and lng within "
       "[-180, 180]"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
  {
    const auto& c = cases[i];
    // Checks run in order: array lengths, then altitudes, then each point, so only the first fault
    // is reported.
    EXPECT_EQ(check_fence_request(c.min_alt, c.max_alt, c.lat, c.lng, c.altitudes_sent), c.text) << "case " << i;
  }
}

TEST(Geofence, ArduPilotNeedsAClosedPolygonOfFivePoints)
{
  // The quoted texts, spelling included, must match exactly.
  const std::string too_few =
      "Geofence could not be set. Insufficent number of fence points sent. Send atleast 5 (RTL, a triangle "
      "and last point equalling 1st point)";
  const std::string not_closed = "Geofence could not be set. Make sure 2nd point and last point in the array are same";
  const std::vector<double> lng5 = {8.0, 8.1, 8.2, 8.3, 8.1};
  struct Case
  {
    std::vector<double> lat, lng;
    std::string text;
  };
  // An empty list passes and clears the fence; otherwise at least 5 points are needed and the last
  // must match the second, where a difference of 1e-8 passes and 1e-6 fails.
  const Case cases[] = {
      {{}, {}, ""},  // clears the fence
      {{47.0}, {8.0}, too_few},
      {{47.0, 47.1, 47.2, 47.1}, {8.0, 8.1, 8.2, 8.1}, too_few},  // closed, but only 4
      {{47.0, 47.1, 47.2, 47.3, 47.1}, lng5, ""},
      {{47.0, 47.1, 47.2, 47.3, 47.1 + 1e-8}, lng5, ""},
      {{47.0, 47.1, 47.2, 47.3, 47.1 + 1e-6}, lng5, not_closed},
      {{47.0, 47.1, 47.2, 47.3, 47.1}, {8.0, 8.1, 8.2, 8.3, 8.1 + 1e-6}, not_closed},
      {{47.0, 47.1, 47.2, 47.3, 47.4, 47.1}, {8.0, 8.1, 8.2, 8.3, 8.4, 8.1}, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(check_ardupilot_fence(cases[i].lat, cases[i].lng), cases[i].text) << "case " << i;
}

// ---- Onboard apps ----------------------------------------------------------------

TEST(OnboardApps, OnlyPlainFileNamesAreLookedUp)
{
  // Refused are empty names, "." and "..", any slash, any "..", and an embedded NUL; a leading dot
  // alone, as in ".hidden", is allowed.
  const std::map<std::string, bool> cases = {
      {"mission.py", true},
      {"app", true},
      {"tool.pyc", true},
      {"my-app_2", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../bin/sh", false},
      {"sub/app", false},
      {"/bin/sh", false},
      {"app/", false},
      {"a..b", false},
      {std::string("app\0x", 5), false},
  };
  for (const auto& [name, plain] : cases)
    EXPECT_EQ(plain_app_name(name), plain) << name;
}

TEST(OnboardApps, FirstFolderHoldingTheFileDecides)
{
  // The system folder comes first, so it wins when both folders hold the file.
  const std::vector<std::string> folders = {SYSTEM_APPS_FOLDER, USER_APPS_FOLDER};
  EXPECT_EQ(folders[0], "/zarl/zarlapps/onboard/install/");
  EXPECT_EQ(folders[1], "/zarl/userapps/onboard_user/install/");

  struct Case
  {
    std::set<std::string> files, runnable;
    AppLookup::Result result;
    std::string path;
  };
  const std::string sys = std::string(SYSTEM_APPS_FOLDER) + "app";
  const std::string user = std::string(USER_APPS_FOLDER) + "app";
  // The first folder that holds the file decides: a file that is not executable there gives
  // NotExecutable without trying the next folder, and when no folder holds it the path in the last
  // folder is reported.
  const Case cases[] = {
      {{sys, user}, {sys, user}, AppLookup::Found, sys},
      {{user}, {user}, AppLookup::Found, user},
      {{}, {}, AppLookup::NotFound, user},                   // reported with the path in the second folder
      {{sys, user}, {user}, AppLookup::NotExecutable, sys},  // second folder not tried
      {{user}, {}, AppLookup::NotExecutable, user},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
  {
    const auto& c = cases[i];
    // Existence and runnability are injected as predicates over the full path, so no real files
    // are touched.
    const auto lookup = find_app(
        "app", folders, [&](const std::string& p) { return c.files.count(p) > 0; },
        [&](const std::string& p) { return c.runnable.count(p) > 0; });
    EXPECT_EQ(lookup.result, c.result) << "case " << i;
    EXPECT_EQ(lookup.path, c.path) << "case " << i;
  }
}

TEST(OnboardApps, ArgumentsAreSplitOnBlanksAndNothingElse)
{
  // Words are split on spaces, tabs and newlines only; quotes, semicolons and other shell signs
  // stay literal parts of the words.
  const std::map<std::string, std::vector<std::string>> cases = {
      {"", {}},
      {"   ", {}},
      {"-v 3", {"-v", "3"}},
      {"  -v\t3 \n", {"-v", "3"}},
      {"; touch X", {";", "touch", "X"}},
      {"$(touch X)", {"$(touch", "X)"}},
      {"`id` | cat > /tmp/x && rm -rf ~", {"`id`", "|", "cat", ">", "/tmp/x", "&&", "rm", "-rf", "~"}},
      {"'a b' \"c\"", {"'a", "b'", "\"c\""}},
  };
  for (const auto& [text, words] : cases)
    EXPECT_EQ(split_arguments(text), words) << text;
}

TEST(OnboardApps, PythonScriptsStartThroughPython)
{
  struct Case
  {
    std::string path, arguments;
    std::vector<std::string> argv;
  };
  const std::string sys = SYSTEM_APPS_FOLDER;
  // Paths ending in .py or .pyc start through "python" with the path as its first argument; other
  // files run directly; the split arguments follow in both cases.
  const Case cases[] = {
      {sys + "mission.py", "-v 3", {"python", sys + "mission.py", "-v", "3"}},
      {sys + "tool.pyc", "", {"python", sys + "tool.pyc"}},
      {sys + "app", "", {sys + "app"}},
      {sys + "app", "; touch X", {sys + "app", ";", "touch", "X"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_argv(c.path, c.arguments), c.argv) << c.path;
}
