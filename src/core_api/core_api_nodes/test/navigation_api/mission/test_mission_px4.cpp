// helmsman's mission services on a PX4 vehicle: home position, waypoint
// missions and the geofence file, against the simulated vehicle.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <core_api/GeofenceGet.h>
#include <core_api/GeofenceSet.h>
#include <core_api/SetHome.h>
#include <core_api/WaypointClear.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointPause.h>
#include <core_api/WaypointSet.h>
#include <core_api/WaypointSetCurrent.h>
#include <mavros_msgs/ExtendedState.h>

#include "rules/geodesy.h"
#include "mission_test_support.h"

using mission_test::waypoint;

namespace
{

// The one path the fence service is expected to use: the open request must name it, and the
// simulated vehicle's file store is read back under it.
const char* const FENCE_FILE = "/fs/microsd/etc/geofence.txt";

// Each test starts a PX4-flavoured simulated vehicle through start_px4 before calling any service,
// since the node, vehicle and recorded calls come from that start.
class Px4Mission : public mission_test::MissionGraphTest
{
 protected:
  // On the ground at (1, 2, 0), or in the air at 10 m.
  void start_px4(bool in_air = false)
  {
    vehicle_sim::Config config;
    config.flavour = vehicle_sim::Flavour::Px4;
    config.start_x_m = 1.0;
    config.start_y_m = 2.0;
    // Negative z is above the ground here: -10.0 puts the vehicle 10 m up, which is what the
    // landed-state wait below expects for in_air.
    config.start_z_m = in_air ? -10.0 : 0.0;
    start(config);
    // helmsman holds the vehicle's landed report.
    ASSERT_TRUE(vehicle_sim::wait_until(
        [&] {
          // A null report (none received yet) keeps the wait going; the comparison with in_air
          // makes the test begin only once the node's report matches the chosen start height.
          const mavros_msgs::ExtendedStateConstPtr landed = node->extended_state();
          return landed && (landed->landed_state == mavros_msgs::ExtendedState::LANDED_STATE_IN_AIR) == in_air;
        },
        5.0));
  }

  // lat and lng are passed as given, even with unequal lengths or bad values, so the refusal tests
  // reach the service's own checks.
  core_api::GeofenceSet::Response set_fence(double min_alt, double max_alt, const std::vector<double>& lat,
                                            const std::vector<double>& lng)
  {
    core_api::GeofenceSet::Request req;
    req.min_alt = min_alt;
    req.max_alt = max_alt;
    req.lat = lat;
    req.lng = lng;
    return call<core_api::GeofenceSet>("navigation/geofence_set", req).response;
  }

  // The file services called, in order ("open", "write", ...).
  std::vector<std::string> ftp_calls()
  {
    std::vector<std::string> calls;
    // Every recorded service call of the vehicle is scanned in order; non-file calls are dropped,
    // so the result keeps the relative order of file calls across threads.
    for (const auto& c : vehicle->service_calls())
      if (c.service.rfind("mavros/ftp/", 0) == 0)
        calls.push_back(c.service.substr(11));
    return calls;
  }
};

// ---- Home position ------------------------------------------------------------------

TEST_F(Px4Mission, SetHomeSendsOneCommandWithTheGivenOrTheCurrentPosition)
{
  start_px4();
  auto res = set_home(47.1, 8.2, 500.0, false);
  EXPECT_TRUE(res.success);
  EXPECT_EQ(res.message, "[INFO] Home Position successfully sent to vehicle");
  // commands(179) returns every command with that number received so far, oldest first; after the
  // second set_home the list holds two and index 1 is the newer.
  auto sent = vehicle->commands(179);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].msg.param1, 0.0f);  // use the given coordinates
  // The coordinates travel as float32, so they are compared with the float casts; 47.1 as a double
  // is not exactly 47.1f.
  EXPECT_EQ(sent[0].msg.param5, static_cast<float>(47.1));
  EXPECT_EQ(sent[0].msg.param6, static_cast<float>(8.2));
  EXPECT_EQ(sent[0].msg.param7, 500.0f);
  EXPECT_FALSE(sent[0].msg.broadcast);
  EXPECT_EQ(sent[0].msg.confirmation, 0);
  EXPECT_TRUE(vehicle->commands(410).empty());  // no verification on PX4

  // With set_current true the sent command carries param1 1; zero coordinates are still within
  // range and so pass the checks.
  res = set_home(0.0, 0.0, 0.0, true);
  EXPECT_TRUE(res.success);
  sent = vehicle->commands(179);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].msg.param1, 1.0f);  // use the vehicle's current position
}

TEST_F(Px4Mission, SetHomeRefusesCoordinatesTheAutopilotMustNotSee)
{
  start_px4();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    double lat, lon, alt;
    bool set_current;
  };
  // Each case breaks one value: NaN latitude, longitude past 180, latitude below -90 (refused even
  // with set_current true), infinite altitude, and 1e39, finite as a double but beyond float's
  // largest value near 3.4e38.
  const Case cases[] = {{nan, 8.2, 500.0, false},
                        {47.1, 181.0, 500.0, false},
                        {-91.0, 8.2, 500.0, true},
                        {47.1, 8.2, std::numeric_limits<double>::infinity(), false},
                        {47.1, 8.2, 1e39, false}};  // beyond the command's float32
  for (const auto& c : cases)
  {
    const auto res = set_home(c.lat, c.lon, c.alt, c.set_current);
    EXPECT_FALSE(res.success);
    // Only the prefix is fixed; rfind at 0 returning 0 means the message starts with it, whatever
    // detail follows.
    EXPECT_EQ(res.message.rfind("[ERROR] Home-Position could not be set.", 0), 0u) << res.message;
  }
  // No refused case may reach the autopilot: the command list stays empty across all five.
  EXPECT_TRUE(vehicle->commands(179).empty());
}

TEST_F(Px4Mission, SetHomeRefusedByTheAutopilot)
{
  start_px4();
  // Refuse makes the simulated service answer with a refusal; Fail, used elsewhere, makes the call
  // itself fail, and the node reports the two differently.
  vehicle->set_service_answer("mavros/cmd/command", vehicle_sim::Answer::Refuse);
  auto res = set_home(47.1, 8.2, 500.0, false);
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Could not set HOME-POSITION provided by user");
}

// ---- Waypoint missions ----------------------------------------------------------------

TEST_F(Px4Mission, LocalItemsNeedAHomeAndAreThenPushedAsGlobalItems)
{
  start_px4();
  const auto local = waypoint(mavros_msgs::Waypoint::FRAME_LOCAL_NED, 16, 10.0, 5.0, -7.0, 1.5f);
  const auto global = waypoint(mavros_msgs::Waypoint::FRAME_GLOBAL_REL_ALT, 16, 47.3981, 8.5461, 15.0);

  // No home position yet: nothing is pushed.
  auto res = upload({global, local});
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "Nav: cannot set waypoints in local frame");
  EXPECT_EQ(res.wp_transfered, 0u);
  EXPECT_TRUE(vehicle->mission_push_requests().empty());

  vehicle->publish_home_position();
  // Waiting on init_done makes sure the node has taken the published home as its reference before
  // the same upload is retried.
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return node->projection_reference().init_done; }, 5.0));
  res = upload({global, local});
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint set Successful");
  EXPECT_EQ(res.wp_transfered, 2u);

  const auto pushed = vehicle->mission_push_requests();
  ASSERT_EQ(pushed.size(), 1u);
  const auto& items = pushed[0].msg.waypoints;
  ASSERT_EQ(items.size(), 2u);
  // Global items are pushed exactly as given; only the local item is converted.
  EXPECT_EQ(items[0], global);
  double lat = 0.0, lon = 0.0;
  // The expected coordinates come from the same projection with the node's own reference, so the
  // exact float equalities below hold only when the node reprojects the same way.
  ASSERT_EQ(navigation_api::map_projection_reproject(node->projection_reference(), 10.0f, 5.0f, lat, lon), 0);
  EXPECT_EQ(items[1].frame, mavros_msgs::Waypoint::FRAME_GLOBAL_REL_ALT);
  EXPECT_EQ(items[1].x_lat, lat);
  EXPECT_EQ(items[1].y_long, lon);
  // z_alt keeps the local value unchanged, sign included; only x and y are projected.
  EXPECT_EQ(items[1].z_alt, -7.0);
  EXPECT_EQ(items[1].param1, 1.5f);
  // 10 m north and 5 m east of the local origin, which is home here.
  float north = 0, east = 0, down = 0;
  // Projecting back from the home point (the local origin here) to the pushed coordinates must
  // give about 10 m north and 5 m east, within 1 cm.
  navigation_api::map_delta_ned(47.397742, 8.545594, 0.0, lat, lon, 0.0, north, east, down);
  EXPECT_NEAR(north, 10.0, 0.01);
  EXPECT_NEAR(east, 5.0, 0.01);

  // Read back as the autopilot holds it.
  const auto got = call<core_api::WaypointGet>("navigation/waypoint_get").response;
  EXPECT_TRUE(got.success);
  EXPECT_EQ(got.message, "[INFO] Waypoint Get Successful");
  EXPECT_EQ(got.wp_received, 2u);
  // The read-back pulls from the vehicle, so matching the pushed items shows the vehicle stored
  // exactly what was sent.
  EXPECT_EQ(got.waypoints, items);
}

TEST_F(Px4Mission, ItemsWithImpossibleCoordinatesAreNotPushed)
{
  start_px4();
  auto infinite_param = waypoint(3, 16, 47.0, 8.0, 10.0);
  infinite_param.param4 = std::numeric_limits<float>::infinity();
  auto unset_params = waypoint(3, 16, 47.0, 8.0, 10.0);
  unset_params.param4 = std::numeric_limits<float>::quiet_NaN();  // "unset" in MAVLink
  struct Case
  {
    std::vector<mavros_msgs::Waypoint> items;
    std::string message;
  };
  // Messages name the first bad item counting from 0: latitude 147 in item 1, altitude 1e39 in
  // item 1 after a NaN-parameter item that is itself accepted, a local z of 1e39, and an infinite
  // param4.
  const Case cases[] = {
      {{waypoint(3, 16, 47.0, 8.0, 10.0), waypoint(3, 16, 147.0, 8.0, 10.0)},
       "[ERROR] Waypoint Set: item 1 has invalid coordinates"},
      {{unset_params, waypoint(3, 16, 47.0, 8.0, 1e39)}, "[ERROR] Waypoint Set: item 1 has invalid coordinates"},
      {{waypoint(mavros_msgs::Waypoint::FRAME_LOCAL_NED, 16, 10.0, 5.0, 1e39)},
       "[ERROR] Waypoint Set: item 0 has invalid coordinates"},
      {{infinite_param}, "[ERROR] Waypoint Set: item 0 has an invalid parameter"},
  };
  // A home is set first so the local case is judged on its coordinates rather than refused for
  // lacking a reference.
  ASSERT_TRUE(set_home(47.397742, 8.545594, 488.0, false).success);  // local items need a home
  for (const auto& c : cases)
  {
    const auto res = upload(c.items);
    EXPECT_FALSE(res.success);
    EXPECT_EQ(res.message.rfind(c.message, 0), 0u) << res.message;
  }
  // All four cases are refused before any push reaches the vehicle.
  EXPECT_TRUE(vehicle->mission_push_requests().empty());

  // NaN parameters go through.
  const auto res = upload({unset_params});
  EXPECT_TRUE(res.success) << res.message;
  ASSERT_EQ(vehicle->mission_push_requests().size(), 1u);
  // NaN never equals itself, so isnan checks that the pushed param4 stayed NaN.
  EXPECT_TRUE(std::isnan(vehicle->mission_push_requests()[0].msg.waypoints[0].param4));
}

// Finite but absurd altitudes, and a local item 1e30 m away (refused in its
// own frame, with no home needed), reach nothing of the vehicle; a real
// mission goes out as it is.
TEST_F(Px4Mission, AbsurdItemNumbersAreRefusedBeforeAnythingIsSent)
{
  start_px4();
  std::vector<mission_test::AbsurdMission> cases = mission_test::absurd_missions();
  // The added local case shows the [-10000, 10000] m range is applied to the local x itself,
  // without projecting it.
  cases.push_back({"a local item 1e30 m north",
                   {waypoint(mavros_msgs::Waypoint::FRAME_LOCAL_NED, 16, 1e30, 5.0, 20.0)},
                   "[ERROR] Waypoint Set: item 0 x_lat 1e+30 is outside [-10000, 10000] m."});
  expect_refused_before_anything(cases);
  EXPECT_TRUE(vehicle->mission_push_requests().empty());

  // The same checks must let a plausible five-item mission through, pushed once and unchanged.
  const auto res = upload(mission_test::plausible_mission());
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.wp_transfered, 5u);
  ASSERT_EQ(vehicle->mission_push_requests().size(), 1u);
  EXPECT_EQ(vehicle->mission_push_requests()[0].msg.waypoints, mission_test::plausible_mission());
}

// With no mission on the vehicle, as a clear or a read has shown, there is
// nothing to execute: refused before any command. An upload, or the bridge
// reporting a mission, makes it executable again.
TEST_F(Px4Mission, ExecuteWithNoMissionOnTheVehicleIsRefused)
{
  start_px4();
  vehicle->set_mission({waypoint(3, 16, 47.3981, 8.5461, 15.0)});
  auto execute = [&] { return call<core_api::WaypointExecute>("navigation/waypoint_execute").response; };
  const std::string refused = "[ERROR] No mission on the vehicle. Upload waypoints with waypoint_set first";

  // The vehicle starts with one item; the clear is what tells the node there is no mission, so
  // execute must refuse without sending command 300.
  ASSERT_TRUE(call<core_api::WaypointClear>("navigation/waypoint_clear").response.success);
  auto res = execute();
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, refused);
  EXPECT_TRUE(vehicle->commands(300).empty());

  // A successful upload makes execute possible again: exactly one command 300 follows.
  ASSERT_TRUE(upload({waypoint(3, 16, 47.3981, 8.5461, 15.0)}).success);
  res = execute();
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(vehicle->commands(300).size(), 1u);

  vehicle->set_mode("AUTO.LOITER");
  vehicle->set_mission({});  // emptied behind the node's back
  // Only this read shows the node the now-empty mission; the second refusal rests on it, and the
  // command count stays at one.
  ASSERT_TRUE(call<core_api::WaypointGet>("navigation/waypoint_get").response.success);
  res = execute();
  EXPECT_EQ(res.message, refused);
  EXPECT_EQ(vehicle->commands(300).size(), 1u);

  vehicle->set_mission({waypoint(3, 16, 47.3981, 8.5461, 15.0)});  // e.g. from a ground station
  ASSERT_TRUE(vehicle_sim::wait_until(
      [&] {
        // Publishing inside the poll repeats it every 0.1 s until the node's list shows the one
        // item reported by the vehicle.
        vehicle->publish_mission_waypoints();
        auto list = node->waypoint_list();
        return list && list->waypoints.size() == 1;
      },
      5.0, 0.1));
  res = execute();
  EXPECT_TRUE(res.success) << res.message;
  // The mission the node learned from the published list suffices: execute succeeds without an
  // upload and sends a second command 300.
  EXPECT_EQ(vehicle->commands(300).size(), 2u);
}

TEST_F(Px4Mission, ExecuteInTheAirResumesAtTheLastItemReached)
{
  start_px4(true);
  ASSERT_TRUE(upload({waypoint(3, 16, 47.3981, 8.5461, 15.0), waypoint(3, 16, 47.3982, 8.5462, 15.0)}).success);
  // The node must first record item 3 as reached; execute reads that value.
  vehicle->publish_waypoint_achieved(3);
  ASSERT_TRUE(vehicle_sim::wait_until(
      [&] {
        auto reached = node->waypoint_achieved();
        return reached && reached->data == 3;
      },
      5.0));

  const auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint Execution initiated");
  EXPECT_EQ(vehicle->mode(), "AUTO.MISSION");
  const auto starts = vehicle->commands(300);
  ASSERT_EQ(starts.size(), 1u);
  // In the air, param1 of the start command carries the item to resume from: 3, the last one
  // reached.
  EXPECT_EQ(starts[0].msg.param1, 3.0f);
  EXPECT_TRUE(vehicle->commands(400).empty());  // PX4 is not armed here

  // Paused in the air: the vehicle holds.
  const auto paused = call<core_api::WaypointPause>("navigation/waypoint_pause").response;
  EXPECT_TRUE(paused.success) << paused.message;
  EXPECT_EQ(paused.message, "[INFO] Waypoint Paused");
  // Pausing in the air switches the vehicle to AUTO.LOITER.
  EXPECT_EQ(vehicle->mode(), "AUTO.LOITER");
}

TEST_F(Px4Mission, ANewUploadStartsAtItemZeroAndSoDoesTheGround)
{
  start_px4(true);
  vehicle->publish_waypoint_achieved(3);
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return static_cast<bool>(node->waypoint_achieved()); }, 5.0));
  ASSERT_TRUE(upload({waypoint(3, 16, 47.3981, 8.5461, 15.0)}).success);
  // The upload forgets the reached item, so execute below starts at 0 although the vehicle is in
  // the air.
  EXPECT_FALSE(node->waypoint_achieved());  // forgotten by the upload

  EXPECT_TRUE(call<core_api::WaypointExecute>("navigation/waypoint_execute").response.success);
  ASSERT_EQ(vehicle->commands(300).size(), 1u);
  EXPECT_EQ(vehicle->commands(300)[0].msg.param1, 0.0f);
}

TEST_F(Px4Mission, ExecuteOnTheGroundStartsAtItemZero)
{
  start_px4();
  vehicle->publish_waypoint_achieved(2);
  // On the ground the reached item 2 is ignored and the start command carries 0.
  ASSERT_TRUE(vehicle_sim::wait_until([&] { return static_cast<bool>(node->waypoint_achieved()); }, 5.0));
  const auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_TRUE(res.success) << res.message;
  ASSERT_EQ(vehicle->commands(300).size(), 1u);
  EXPECT_EQ(vehicle->commands(300)[0].msg.param1, 0.0f);
}

TEST_F(Px4Mission, ExecuteIsJudgedByTheModeThatFollows)
{
  start_px4();
  // The command is refused, but the node decides by watching the mode afterwards; more than 1.9 s
  // elapsed shows it waited out its window before reporting the rejection.
  vehicle->set_service_answer("mavros/cmd/command", vehicle_sim::Answer::Refuse);
  const ros::WallTime begin = ros::WallTime::now();
  const auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Vehicle rejected Waypoint Execute command");
  EXPECT_GT((ros::WallTime::now() - begin).toSec(), 1.9);  // the mode has two seconds to show
}

TEST_F(Px4Mission, ClearAndSetCurrentPassTheAutopilotsAnswerOn)
{
  start_px4();
  // Two items make wp_seq 1 a valid index; the request is passed through unchanged.
  vehicle->set_mission({waypoint(3, 16, 47.3981, 8.5461, 15.0), waypoint(3, 16, 47.3982, 8.5462, 15.0)});

  core_api::WaypointSetCurrent::Request current;
  current.wp_seq = 1;
  auto res = call<core_api::WaypointSetCurrent>("navigation/waypoint_set_current", current).response;
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint set_current Successful");
  ASSERT_EQ(vehicle->mission_set_current_requests().size(), 1u);
  EXPECT_EQ(vehicle->mission_set_current_requests()[0].msg.wp_seq, 1);

  auto cleared = call<core_api::WaypointClear>("navigation/waypoint_clear").response;
  EXPECT_TRUE(cleared.success);
  EXPECT_EQ(cleared.message, "[INFO] Waypoint clear Successful");
  EXPECT_TRUE(vehicle->mission().empty());

  // Fail makes the clear call itself fail; the node reports it as a rejection and asks to retry.
  vehicle->set_service_answer("mavros/mission/clear", vehicle_sim::Answer::Fail);
  cleared = call<core_api::WaypointClear>("navigation/waypoint_clear").response;
  EXPECT_FALSE(cleared.success);
  EXPECT_EQ(cleared.message, "[ERROR] Vehicle rejected Waypoint Clear command.. try again");

  vehicle->set_service_answer("mavros/mission/pull", vehicle_sim::Answer::Refuse);
  const auto got = call<core_api::WaypointGet>("navigation/waypoint_get").response;
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.message, "[ERROR] Vehicle rejected Waypoint Get command.. try again");
  // A failed read reports no items received.
  EXPECT_EQ(got.wp_received, 0u);
}

// ---- Geofence file ------------------------------------------------------------------------

TEST_F(Px4Mission, GeofenceOnAnEmptyFileIsOpenWriteClose)
{
  start_px4();
  // No file was set on the vehicle, so the fence goes out as a single open, write, close, written
  // from offset 0.
  const auto res = set_fence(0.0, 100.0, {47.397742}, {8.545594});
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Geofence is set");
  EXPECT_EQ(res.count, 0);
  EXPECT_EQ(ftp_calls(), (std::vector<std::string>{"open", "write", "close"}));

  const auto opened = vehicle->ftp_open_requests();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].msg.file_path, FENCE_FILE);
  EXPECT_EQ(opened[0].msg.mode, 1);
  const auto written = vehicle->ftp_write_requests();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].msg.offset, 0u);
  std::string content;
  ASSERT_TRUE(vehicle->file(FENCE_FILE, content));
  // One line with min_alt and max_alt, then one line per point with lat and lng, each printed with
  // 11 decimals: 47.397742 becomes 47.39774200000.
  EXPECT_EQ(content, "0.00000000000 100.00000000000\n47.39774200000 8.54559400000\n");
  // The last file call is a close, so the vehicle must hold the file closed.
  EXPECT_FALSE(vehicle->file_open(FENCE_FILE));
}

TEST_F(Px4Mission, GeofenceOverAnOldFileEmptiesItFirst)
{
  start_px4();
  // An existing fence file of three lines: the node opens it, sees content, closes, truncates to
  // length 0, then opens and writes anew.
  vehicle->set_file(FENCE_FILE,
                    "0.00000000000 50.00000000000\n1.00000000000 2.00000000000\n"
                    "3.00000000000 4.00000000000\n");
  // Empty point arrays are accepted; the file then holds only the altitude line.
  const auto res = set_fence(-5.0, 20.0, {}, {});
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(ftp_calls(), (std::vector<std::string>{"open", "close", "truncate", "open", "write", "close"}));
  ASSERT_EQ(vehicle->ftp_truncate_requests().size(), 1u);
  EXPECT_EQ(vehicle->ftp_truncate_requests()[0].msg.length, 0u);
  std::string content;
  ASSERT_TRUE(vehicle->file(FENCE_FILE, content));
  EXPECT_EQ(content, "-5.00000000000 20.00000000000\n");
}

TEST_F(Px4Mission, GeofenceRefusalsBeforeAnyFileCall)
{
  start_px4();
  struct Case
  {
    double min_alt, max_alt;
    std::vector<double> lat, lng;
    std::string message;
  };
  const std::string not_finite =
      "[ERROR] Geofence could not be set. min_alt and max_alt must be finite numbers the autopilot's 32-bit float "
      "can hold";
  // Each case breaks one rule: unequal array lengths either way, a NaN or float-overflowing
  // altitude, min above max, an altitude outside [-10000, 10000] m, and a latitude of 95.
  const Case cases[] = {
      {0.0, 100.0, {47.0, 47.1}, {8.0}, "[ERROR] Geofence could not be set. Array length of lat and lng are not same."},
      {0.0, 100.0, {47.0}, {8.0, 8.1}, "[ERROR] Geofence could not be set. Array length of lat and lng are not same."},
      {std::numeric_limits<double>::quiet_NaN(), 100.0, {47.0}, {8.0}, not_finite},
      {0.0, 1e39, {47.0}, {8.0}, not_finite},
      {100.0, 50.0, {47.0}, {8.0}, "[ERROR] Geofence could not be set. min_alt must not be above max_alt"},
      {-1e30,
       100.0,
       {47.0},
       {8.0},
       "[ERROR] Geofence could not be set. min_alt -1e+30 is outside [-10000, 10000] m. Nothing was sent to the "
       "vehicle"},
      {0.0,
       1e30,
       {47.0},
       {8.0},
       "[ERROR] Geofence could not be set. max_alt 1e+30 is outside [-10000, 10000] m. Nothing was sent to the "
       "vehicle"},
      {0.0,
       100.0,
       {95.0},
       {8.0},
       "[ERROR] Geofence could not be set. Fence point 0 is invalid: lat must be within [-90, 90] and lng within "
       "[-180, 180]"},
  };
  for (const auto& c : cases)
  {
    const auto res = set_fence(c.min_alt, c.max_alt, c.lat, c.lng);
    EXPECT_FALSE(res.success);
    EXPECT_EQ(res.message, c.message);
  }
  // None of the refused cases may make any file call on the vehicle.
  EXPECT_TRUE(ftp_calls().empty());
}

TEST_F(Px4Mission, GeofenceFailedOpenIsReportedAndNothingIsWritten)
{
  start_px4();
  // A refused open is reported with the vehicle's error number, and no write or close follows the
  // single open.
  vehicle->set_service_answer("mavros/ftp/open", vehicle_sim::Answer::Refuse);
  auto res = set_fence(0.0, 100.0, {47.0}, {8.0});
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message.rfind("[ERROR] Failed to open geofence file, r_errno", 0), 0u) << res.message;
  EXPECT_EQ(ftp_calls(), std::vector<std::string>{"open"});

  // Fail makes the open call itself fail, which gives the separate message below.
  vehicle->set_service_answer("mavros/ftp/open", vehicle_sim::Answer::Fail);
  res = set_fence(0.0, 100.0, {47.0}, {8.0});
  EXPECT_EQ(res.message, "[ERROR] Failed to call service to open geofence file");

  vehicle->set_service_answer("mavros/ftp/open", vehicle_sim::Answer::Accept);
  // With the open accepted, a refused write is reported with its own message.
  vehicle->set_service_answer("mavros/ftp/write", vehicle_sim::Answer::Refuse);
  res = set_fence(0.0, 100.0, {47.0}, {8.0});
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message.rfind("[ERROR] Failed to write geofence file, r_errno", 0), 0u) << res.message;
}

TEST_F(Px4Mission, ConcurrentGeofenceSetsWriteTheFileOneAtATime)
{
  start_px4();
  constexpr int CALLERS = 4;
  constexpr int ROUNDS = 40;
  std::mutex failures_mutex;  // guards failures
  std::vector<std::string> failures;
  std::vector<std::thread> callers;
  for (int c = 0; c < CALLERS; ++c)
  {
    // Four threads call the service at once, 40 times each, every call with a distinct fence so
    // the last write can be identified.
    callers.emplace_back([&, c] {
      for (int round = 0; round < ROUNDS; ++round)
      {
        // A fence of its own: the caller in min_alt, the round in max_alt.
        const auto res = set_fence(c, 100.0 + round, {47.0 + 0.001 * c}, {8.0});
        if (!res.success)
        {
          // The mutex is needed only for the shared failures list; the service calls themselves
          // run unlocked.
          std::lock_guard<std::mutex> lock(failures_mutex);
          failures.push_back(res.message);
        }
      }
    });
  }
  for (std::thread& caller : callers)
    caller.join();
  // The streamed message, and so failures.front(), is only evaluated when the expectation fails,
  // that is when the list is not empty.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  std::cout << "geofence sets: " << CALLERS << " callers x " << ROUNDS << " rounds, " << failures.size() << " failed"
            << std::endl;

  // Each set's file calls come whole, never between another set's: open
  // (an old file: close, truncate and open again), write, close.
  const std::vector<std::string> calls = ftp_calls();
  size_t sets = 0;
  // Walks the recorded file calls set by set: a close right after an open marks a set that found
  // an old file and takes six calls, otherwise three.
  for (size_t i = 0; i < calls.size(); ++sets)
  {
    std::vector<std::string> expected = {"open", "write", "close"};
    if (i + 1 < calls.size() && calls[i + 1] == "close")
      expected = {"open", "close", "truncate", "open", "write", "close"};
    // The slice is cut at the end of the list, so a short tail makes the comparison fail rather
    // than read past the end.
    const std::vector<std::string> got(calls.begin() + i, calls.begin() + std::min(calls.size(), i + expected.size()));
    ASSERT_EQ(expected, got) << "file calls of set " << sets << " interleaved, from call " << i;
    i += expected.size();
  }
  // Example: open,write,close,open,close,truncate,open,write,close counts two sets; here there
  // must be exactly 4 x 40 = 160.
  EXPECT_EQ(static_cast<size_t>(CALLERS * ROUNDS), sets);

  // The vehicle holds the fence written last, whole, and the file is closed.
  const auto written = vehicle->ftp_write_requests();
  // One write per set, 160 in all.
  ASSERT_EQ(static_cast<size_t>(CALLERS * ROUNDS), written.size());
  std::string content;
  ASSERT_TRUE(vehicle->file(FENCE_FILE, content));
  // The vehicle's file must equal the data of the last write whole, so no two sets' writes mixed.
  EXPECT_EQ(std::string(written.back().msg.data.begin(), written.back().msg.data.end()), content);
  EXPECT_FALSE(vehicle->file_open(FENCE_FILE));
}

TEST_F(Px4Mission, GeofenceCannotBeReadBackFromPx4)
{
  start_px4();
  const auto res = call<core_api::GeofenceGet>("navigation/geofence_get").response;
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Geofence could not be retrieved. API not supported for PX4");
  // The refusal must come from the node itself: the geofence pull service of the vehicle is never
  // asked.
  EXPECT_EQ(vehicle->request_count("mavros/geofence/pull"), 0u);
}

}  // namespace

int main(int argc, char** argv)
{
  // All tests of this file run through the shared runner under the name mission_px4_test.
  return mission_test::run_all(argc, argv, "mission_px4_test");
}
