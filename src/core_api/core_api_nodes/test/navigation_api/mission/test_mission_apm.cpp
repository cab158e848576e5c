// helmsman's mission services on an ArduPilot vehicle: the verified home
// position, missions with home and take-off in front, arming before a
// mission, and the fence services, against the simulated vehicle.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <core_api/GeofenceGet.h>
#include <core_api/GeofenceSet.h>
#include <core_api/SetHome.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointSet.h>
#include <mavros_msgs/HomePosition.h>

#include "mission_test_support.h"

using mission_test::waypoint;

namespace
{

// Fixture for the ArduPilot tests. Each test starts the simulated ArduPilot vehicle and helmsman
// through start_apm, then calls helmsman's services over ROS and checks what the vehicle recorded:
// commands, mission pushes and fence pushes.
class ApmMission : public mission_test::MissionGraphTest
{
 protected:
  // On the ground at the local origin, which lies at (47, 8, 500).
  void start_apm(const ros::NodeHandle& vehicle_parent = ros::NodeHandle())
  {
    // These home coordinates are also the local origin, so the home item pushed in front of a
    // mission later reads 47, 8, 500.
    vehicle_sim::Config config;
    config.flavour = vehicle_sim::Flavour::Apm;
    config.home_latitude_deg = 47.0;
    config.home_longitude_deg = 8.0;
    config.home_altitude_m = 500.0;
    start(config, vehicle_parent);
    // start only waits for telemetry. This second wait holds until helmsman's vehicle state
    // reports autopilot kind 3, the ArduPilot value, before any test proceeds.
    ASSERT_TRUE(vehicle_sim::wait_until(
        [&] {
          auto state = node->vehicle_state();
          return state && state->mav_autopilot == 3;
        },
        5.0));
  }

  // The defaults, 0 and 100 m, lie inside the [-10000, 10000] m range that the fence test shows
  // helmsman enforces.
  core_api::GeofenceSet::Response set_fence(const std::vector<double>& lat, const std::vector<double>& lng,
                                            double min_alt = 0.0, double max_alt = 100.0)
  {
    core_api::GeofenceSet::Request req;
    req.min_alt = min_alt;
    req.max_alt = max_alt;
    req.lat = lat;
    req.lng = lng;
    return call<core_api::GeofenceSet>("navigation/geofence_set", req).response;
  }

  // Command numbers in the order the vehicle's record holds them. The arming test relies on that
  // order to see arm before start.
  std::vector<uint16_t> commands_sent()
  {
    std::vector<uint16_t> numbers;
    for (const auto& c : vehicle->commands())
      numbers.push_back(c.msg.command);
    return numbers;
  }
};

// ---- Home position -------------------------------------------------------------------

TEST_F(ApmMission, SetHomeIsVerifiedByTheHomeReport)
{
  start_apm();
  const auto res = set_home(47.1, 8.2, 500.0, false);
  EXPECT_TRUE(res.success);
  EXPECT_EQ(res.message, "[INFO] Home Position successfully sent to vehicle");
  // Exactly two commands, 179 then 410. The home report that follows is what verifies the request.
  EXPECT_EQ(commands_sent(), (std::vector<uint16_t>{179, 410}));
  // param1 is 0 for a request with set_current false.
  EXPECT_EQ(vehicle->commands(179)[0].msg.param1, 0.0f);
  EXPECT_NEAR(vehicle->snapshot().home_latitude_deg, 47.1, 1e-5);
}

TEST_F(ApmMission, SetHomeCountsOnlyAHomeReportThatMatchesTheRequest)
{
  // The vehicle's own home reports go elsewhere; this test sends the
  // reports helmsman hears, ten a second.
  ros::NodeHandle unheard_home("", {{"mavros/home_position", "mavros/home_position_elsewhere"}});
  // The vehicle's own home reports are remapped away, so only the reporter thread below feeds
  // helmsman's home topic.
  start_apm(unheard_home);
  ros::NodeHandle nh;
  ros::Publisher reports = nh.advertise<mavros_msgs::HomePosition>("mavros/home_position", 10);
  // Atomic because the reporter thread reads it while the main thread changes it between set_home
  // calls.
  std::atomic<double> report_lat{47.0};  // the old home
  std::atomic<bool> reporting{true};
  std::thread reporter([&] {
    while (reporting)
    {
      mavros_msgs::HomePosition report;
      report.latitude = report_lat;
      report.longitude = 8.0;
      reports.publish(report);
      // A 100 ms sleep gives the ten reports a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const ros::WallTime begin = ros::WallTime::now();
  auto res = set_home(47.1, 8.0, 500.0, false);
  const double waited_s = (ros::WallTime::now() - begin).toSec();
  EXPECT_TRUE(res.success);  // sent and accepted, its effect not seen
  EXPECT_EQ(res.message, "[ERROR] Could not verify if HOME-POSITION provided by user was set or not");
  EXPECT_EQ(commands_sent(), (std::vector<uint16_t>{179, 410}));
  // Only old-home reports arrive, so helmsman gives up after a wait between 1.9 and 4 s. success
  // stays true because the command itself was accepted.
  EXPECT_GT(waited_s, 1.9);
  EXPECT_LT(waited_s, 4.0);

  // 0.5e-5 degrees of latitude (about half a metre) off the request still counts as a matching
  // report.
  report_lat = 47.1 + 0.5e-5;  // the new home, as the autopilot holds it
  res = set_home(47.1, 8.0, 500.0, false);
  EXPECT_TRUE(res.success);
  EXPECT_EQ(res.message, "[INFO] Home Position successfully sent to vehicle");

  // The current position: any report will do.
  report_lat = 47.0;
  // With set_current true the coordinates are zeros, and a report still at 47.0 is accepted.
  res = set_home(0.0, 0.0, 0.0, true);
  EXPECT_EQ(res.message, "[INFO] Home Position successfully sent to vehicle");

  // Stop and join before the test returns, since the thread uses the publisher and the atomics on
  // this stack.
  reporting = false;
  reporter.join();
}

// With no home report at all, helmsman still answers success but with the unverified message.
TEST_F(ApmMission, SetHomeWithoutAnyHomeReportIsNotVerified)
{
  ros::NodeHandle unheard_home("", {{"mavros/home_position", "mavros/home_position_elsewhere"}});
  start_apm(unheard_home);
  const auto res = set_home(47.1, 8.2, 500.0, false);
  EXPECT_TRUE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Could not verify if HOME-POSITION provided by user was set or not");
}

// ---- Waypoint missions ------------------------------------------------------------------

TEST_F(ApmMission, UploadPutsHomeAndTakeOffInFront)
{
  start_apm();
  const auto first = waypoint(3, 16, 47.001, 8.001, 20.0);
  const auto second = waypoint(3, 16, 47.002, 8.002, 30.0);
  const auto res = upload({first, second});
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint set Successful");
  // The two given items plus the home and take-off items make 4.
  EXPECT_EQ(res.wp_transfered, 4u);

  const auto pushed = vehicle->mission_push_requests();
  ASSERT_EQ(pushed.size(), 1u);
  const auto& items = pushed[0].msg.waypoints;
  ASSERT_EQ(items.size(), 4u);

  // The home item is frame 0 at the origin with the vehicle's 500 m home altitude, and
  // autocontinue is false.
  mavros_msgs::Waypoint home;
  home.frame = 0;
  home.command = 16;
  home.autocontinue = false;
  home.x_lat = 47.0;
  home.y_long = 8.0;
  home.z_alt = 500.0;
  // The take-off item is frame 3 at the origin, to 1 m.
  mavros_msgs::Waypoint takeoff;
  takeoff.frame = 3;
  takeoff.command = 22;
  takeoff.autocontinue = true;
  takeoff.x_lat = 47.0;
  takeoff.y_long = 8.0;
  takeoff.z_alt = 1.0;
  EXPECT_EQ(items[0], home);
  EXPECT_EQ(items[1], takeoff);
  EXPECT_EQ(items[2], first);
  EXPECT_EQ(items[3], second);

  // The read-back holds exactly what was pushed, front items included.
  const auto got = call<core_api::WaypointGet>("navigation/waypoint_get").response;
  EXPECT_TRUE(got.success);
  EXPECT_EQ(got.wp_received, 4u);
  EXPECT_EQ(got.waypoints, items);
}

// Only item 1 decides. If it is a take-off (22), the mission goes out unchanged; otherwise home
// and take-off are put in front. Example: {takeoff, wp} has 22 only at index 0, so 2 + 2 = 4 items
// are pushed; {} gets just the 2 front items.
TEST_F(ApmMission, FrontDependsOnItemOneOnly)
{
  start_apm();
  const auto wp = waypoint(3, 16, 47.001, 8.001, 20.0);
  const auto takeoff = waypoint(3, 22, 47.0, 8.0, 5.0);
  struct Case
  {
    std::vector<mavros_msgs::Waypoint> items;
    size_t pushed;
  };
  const Case cases[] = {
      {{wp, takeoff, wp}, 3},  // has its take-off at index 1: unchanged
      {{takeoff, wp}, 4},      // take-off at index 0 does not count
      {{wp}, 3},               // too short to have one
      {{}, 2},
  };
  // Each upload adds one push, so after case i there are i + 1.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
  {
    const auto res = upload(cases[i].items);
    EXPECT_TRUE(res.success) << "case " << i << ": " << res.message;
    const auto pushed = vehicle->mission_push_requests();
    ASSERT_EQ(pushed.size(), i + 1);
    EXPECT_EQ(pushed.back().msg.waypoints.size(), cases[i].pushed) << "case " << i;
    // An unchanged length means the items went out verbatim. Otherwise item 1 of the push is the
    // added take-off.
    if (cases[i].pushed == cases[i].items.size())
      EXPECT_EQ(pushed.back().msg.waypoints, cases[i].items);
    else
      EXPECT_EQ(pushed.back().msg.waypoints[1].command, 22);
  }
}

// Finite but absurd altitudes reach nothing of the vehicle; a real mission
// goes out behind the home and take-off items.
TEST_F(ApmMission, AbsurdItemNumbersAreRefusedBeforeAnythingIsSent)
{
  start_apm();
  // No absurd case causes any service call, so no mission push can exist either.
  expect_refused_before_anything(mission_test::absurd_missions());
  EXPECT_TRUE(vehicle->mission_push_requests().empty());

  const auto plausible = mission_test::plausible_mission();
  const auto res = upload(plausible);
  EXPECT_TRUE(res.success) << res.message;
  const auto pushes = vehicle->mission_push_requests();
  ASSERT_EQ(pushes.size(), 1u);
  const auto& pushed = pushes[0].msg.waypoints;
  // The plausible mission has its take-off at index 0, not 1, so the front is added: 5 + 2 = 7.
  // From index 2 on, the push equals the upload.
  ASSERT_EQ(pushed.size(), plausible.size() + 2);
  EXPECT_EQ(std::vector<mavros_msgs::Waypoint>(pushed.begin() + 2, pushed.end()), plausible);
}

TEST_F(ApmMission, ExecuteArmsADisarmedVehicleFirst)
{
  start_apm();
  // One waypoint is uploaded so there is a mission for execute to start.
  ASSERT_TRUE(upload({waypoint(3, 16, 47.001, 8.001, 20.0)}).success);
  ASSERT_FALSE(vehicle->armed());
  const auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint Execution initiated");
  EXPECT_TRUE(vehicle->armed());
  EXPECT_EQ(vehicle->mode(), "AUTO");
  // Exactly one mission start (300) reaches the vehicle.
  const auto starts = vehicle->commands(300);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].msg.param1, 0.0f);  // ArduPilot always starts at item 0
  // armed before the mission was started
  const auto sent = commands_sent();
  // A command that is missing would give an index equal to the list's size. The arm command (400)
  // must come before the start (300).
  const auto arm = std::find(sent.begin(), sent.end(), 400);
  const auto start = std::find(sent.begin(), sent.end(), 300);
  EXPECT_LT(arm - sent.begin(), start - sent.begin());
}

TEST_F(ApmMission, ExecuteStopsWhenTheVehicleCannotBeArmed)
{
  start_apm();
  // Every command through mavros/cmd/command is refused, so arming fails and no start (300)
  // follows.
  vehicle->set_service_answer("mavros/cmd/command", vehicle_sim::Answer::Refuse);
  const auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[FATAL] System CANNOT be ARMED. Rejecting waypoint execute command");
  EXPECT_TRUE(vehicle->commands(300).empty());
}

// ---- Fence --------------------------------------------------------------------------------

TEST_F(ApmMission, FenceRulesBeforeThePush)
{
  start_apm();
  struct Case
  {
    std::vector<double> lat, lng;
    std::string message;
  };
  // The three cases are four points (fewer than five), a last point 1e-6 off the second, and lat
  // and lng lengths of 5 and 4.
  const Case cases[] = {
      {{47.0, 47.1, 47.2, 47.1},
       {8.0, 8.1, 8.2, 8.1},
       "[ERROR] Geofence could not be set. Insufficent number of fence points sent. Send atleast 5 (RTL, a triangle "
       "and last point equalling 1st point)"},
      {{47.0, 47.1, 47.2, 47.3, 47.1 + 1e-6},
       {8.0, 8.1, 8.2, 8.3, 8.1},
       "[ERROR] Geofence could not be set. Make sure 2nd point and last point in the array are same"},
      {{47.0, 47.1, 47.2, 47.3, 47.1},
       {8.0, 8.1, 8.2, 8.3},
       "[ERROR] Geofence could not be set. Array length of lat and lng are not same."},
  };
  for (const auto& c : cases)
  {
    const auto res = set_fence(c.lat, c.lng);
    EXPECT_FALSE(res.success);
    EXPECT_EQ(res.message, c.message);
  }
  // ArduPilot takes no altitudes, but an absurd one is refused all the same.
  const std::vector<double> lat = {47.0, 47.1, 47.2, 47.3, 47.1};
  const std::vector<double> lng = {8.0, 8.1, 8.2, 8.3, 8.1};
  // The [-10000, 10000] m range applies to min_alt and max_alt alike.
  auto res = set_fence(lat, lng, -1e30, 100.0);
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message,
            "[ERROR] Geofence could not be set. min_alt -1e+30 is outside [-10000, 10000] m. Nothing was sent to "
            "the vehicle");
  res = set_fence(lat, lng, 0.0, 1e30);
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message,
            "[ERROR] Geofence could not be set. max_alt 1e+30 is outside [-10000, 10000] m. Nothing was sent to "
            "the vehicle");
  // None of the refused requests pushed a fence.
  EXPECT_TRUE(vehicle->geofence_push_requests().empty());
}

TEST_F(ApmMission, FenceIsPushedReadBackAndCleared)
{
  start_apm();
  // A last point 1e-8 off the second is accepted, while 1e-6 was refused above, so the equality
  // check has a tolerance between the two.
  const std::vector<double> lat = {47.0, 47.1, 47.2, 47.3, 47.1 + 1e-8};
  const std::vector<double> lng = {8.0, 8.1, 8.2, 8.3, 8.1};
  auto res = set_fence(lat, lng);
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Geofence is set");
  EXPECT_EQ(res.count, 5);
  ASSERT_EQ(vehicle->geofence_push_requests().size(), 1u);
  EXPECT_EQ(vehicle->geofence_push_requests()[0].msg.lat, lat);
  EXPECT_EQ(vehicle->geofence_push_requests()[0].msg.lng, lng);

  const auto got = call<core_api::GeofenceGet>("navigation/geofence_get").response;
  EXPECT_TRUE(got.success);
  EXPECT_EQ(got.message, "[INFO] Geofence is retrieved");
  EXPECT_EQ(got.count, 5);
  EXPECT_EQ(got.lat, lat);
  EXPECT_EQ(got.lng, lng);

  // Empty arrays clear the fence instead of failing the five-point rule.
  res = set_fence({}, {});
  EXPECT_TRUE(res.success);
  EXPECT_EQ(res.message, "[INFO] Geofence is cleared");
  EXPECT_EQ(res.count, 0);
  EXPECT_TRUE(vehicle->fence_lat().empty());

  // A failing push gives the generic unknown-error message.
  vehicle->set_service_answer("mavros/geofence/push", vehicle_sim::Answer::Fail);
  res = set_fence(lat, lng);
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Geofence could not be set. Unknown error occured");
}

}  // namespace

int main(int argc, char** argv)
{
  // run_all passes mission_apm_test to ros::init as the node name.
  return mission_test::run_all(argc, argv, "mission_apm_test");
}
