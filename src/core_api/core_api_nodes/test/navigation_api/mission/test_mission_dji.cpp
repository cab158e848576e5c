// helmsman's mission services on a DJI vehicle: missions translated to and
// from DJI's waypoint task, start and resume, clear, and the services DJI
// vehicles do not have, against the simulated vehicle; and a start-up whose
// version query DJI's node never answers.
#include <chrono>
#include <future>

#include <core_api/GeofenceGet.h>
#include <core_api/GeofenceSet.h>
#include <core_api/SetHome.h>
#include <core_api/WaypointClear.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointPause.h>
#include <core_api/WaypointSet.h>
#include <core_api/WaypointSetCurrent.h>

#include "mission_test_support.h"

using mission_test::waypoint;

namespace
{

class DjiMission : public mission_test::MissionGraphTest
{
 protected:
  void start_dji()
  {
    vehicle_sim::Config config;
    config.flavour = vehicle_sim::Flavour::Dji;
    start(config);
  }

  std::vector<uint8_t> actions()
  {
    std::vector<uint8_t> sent;
    for (const auto& a : vehicle->dji_mission_action_requests())
      sent.push_back(a.msg.action);
    return sent;
  }

  const std::vector<mavros_msgs::Waypoint> mission = {
      waypoint(3, 16, 47.3981, 8.5461, 10.0, 2.5f),                                   // hold 2.5 s
      waypoint(3, 16, 47.3982, 8.5462, 12.5), waypoint(3, 21, 47.3983, 8.5463, 0.0),  // land at the end
  };
};

TEST_F(DjiMission, UploadTranslatesTheMissionIntoADjiTaskAndBack)
{
  start_dji();
  const auto res = upload(mission);
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint set Successful");
  EXPECT_EQ(res.wp_transfered, 3u);
  EXPECT_EQ(actions(), std::vector<uint8_t>{1});  // a running mission is stopped first

  const auto uploads = vehicle->dji_mission_upload_requests();
  ASSERT_EQ(uploads.size(), 1u);
  const auto& task = uploads[0].msg.waypoint_task;
  EXPECT_EQ(task.action_on_finish, 2);
  EXPECT_EQ(task.velocity_range, 10.0f);
  EXPECT_EQ(task.idle_velocity, 5.0f);
  EXPECT_EQ(task.mission_exec_times, 1);
  EXPECT_EQ(task.action_on_rc_lost, 1);
  ASSERT_EQ(task.mission_waypoint.size(), 3u);
  EXPECT_EQ(task.mission_waypoint[0].has_action, 1);
  EXPECT_EQ(task.mission_waypoint[0].action_time_limit, 2500);
  EXPECT_EQ(task.mission_waypoint[0].waypoint_action.command_parameter[0], 2500);
  EXPECT_EQ(task.mission_waypoint[1].has_action, 0);
  EXPECT_EQ(task.mission_waypoint[1].altitude, 12.5f);

  const auto got = call<core_api::WaypointGet>("navigation/waypoint_get").response;
  EXPECT_TRUE(got.success);
  EXPECT_EQ(got.message, "[INFO] Waypoint Get Successful");
  ASSERT_EQ(got.wp_received, 3u);
  ASSERT_EQ(got.waypoints.size(), 3u);
  EXPECT_EQ(got.waypoints[0].param1, 2.5f);
  EXPECT_EQ(got.waypoints[0].frame, 3);
  EXPECT_EQ(got.waypoints[0].command, 16);
  EXPECT_EQ(got.waypoints[0].x_lat, 47.3981);
  EXPECT_EQ(got.waypoints[0].y_long, 8.5461);
  EXPECT_EQ(got.waypoints[1].param1, 0.0f);
}

TEST_F(DjiMission, ItemsDjiCannotCarryAreRefusedBeforeAnythingIsSent)
{
  start_dji();
  struct Case
  {
    std::vector<mavros_msgs::Waypoint> items;
    std::string message;
  };
  const Case cases[] = {
      {{mission[0], waypoint(1, 16, 10.0, 5.0, -7.0)},
       "[ERROR] Waypoint Set: item 1 is in a local frame. DJI missions take latitude and longitude only"},
      {{waypoint(3, 16, 47.3981, 8.5461, 10.0, 70.0f)},
       "[ERROR] Waypoint Set: hold time of item 0 must be within 0 and 65.535 s for DJI"},
      {{waypoint(3, 16, 97.3981, 8.5461, 10.0)},
       "[ERROR] Waypoint Set: item 0 has invalid coordinates. Latitude must be within [-90, 90], longitude within "
       "[-180, 180] and every coordinate a finite number the autopilot's 32-bit float can hold"},
  };
  for (const auto& c : cases)
  {
    const auto res = upload(c.items);
    EXPECT_FALSE(res.success);
    EXPECT_EQ(res.message, c.message);
    EXPECT_EQ(res.wp_transfered, 0u);
  }
  EXPECT_TRUE(vehicle->dji_mission_action_requests().empty());
  EXPECT_TRUE(vehicle->dji_mission_upload_requests().empty());
}

// Finite but absurd altitudes neither stop the running mission nor upload
// anything; a real mission is uploaded.
TEST_F(DjiMission, AbsurdItemNumbersAreRefusedBeforeAnythingIsSent)
{
  start_dji();
  expect_refused_before_anything(mission_test::absurd_missions());
  EXPECT_TRUE(vehicle->dji_mission_action_requests().empty());
  EXPECT_TRUE(vehicle->dji_mission_upload_requests().empty());

  const auto res = upload(mission_test::plausible_mission());
  EXPECT_TRUE(res.success) << res.message;
  const auto uploads = vehicle->dji_mission_upload_requests();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].msg.waypoint_task.mission_waypoint.size(), 5u);
  EXPECT_EQ(uploads[0].msg.waypoint_task.mission_waypoint[2].altitude, 120.0f);
}

TEST_F(DjiMission, AFailedReadIsNotASuccess)
{
  start_dji();
  vehicle->set_service_answer("dji_sdk/mission_waypoint_getInfo", vehicle_sim::Answer::Fail);
  const auto got = call<core_api::WaypointGet>("navigation/waypoint_get").response;
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.message, "[ERROR] Vehicle rejected Waypoint Get command.. try again");
  EXPECT_EQ(got.wp_received, 0u);
}

TEST_F(DjiMission, ExecuteStartsThenResumesThePausedMission)
{
  start_dji();
  ASSERT_TRUE(upload(mission).success);
  vehicle->clear_records();

  auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "[INFO] Waypoint Execution initiated");
  EXPECT_TRUE(vehicle->dji_mission_running());

  const auto paused = call<core_api::WaypointPause>("navigation/waypoint_pause").response;
  EXPECT_TRUE(paused.success);
  EXPECT_EQ(paused.message, "[INFO] Waypoint Paused");

  res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_TRUE(res.success);
  EXPECT_EQ(actions(), (std::vector<uint8_t>{0, 2, 3}));  // start, pause, resume
}

TEST_F(DjiMission, ExecuteTriesTheOtherActionAndReportsWhenBothFail)
{
  start_dji();
  // Nothing uploaded: the vehicle refuses both start and resume.
  const auto res = call<core_api::WaypointExecute>("navigation/waypoint_execute").response;
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Vehicle rejected Waypoint Execute command");
  EXPECT_EQ(actions(), (std::vector<uint8_t>{0, 3}));
}

TEST_F(DjiMission, ClearForgetsTheMissionOnlyWhenItIsSurelyGone)
{
  start_dji();
  ASSERT_TRUE(upload(mission).success);
  ASSERT_TRUE(call<core_api::WaypointExecute>("navigation/waypoint_execute").response.success);

  // The stop is refused and the read fails: the mission may still run.
  vehicle->set_service_answer("dji_sdk/mission_waypoint_action", vehicle_sim::Answer::Refuse);
  vehicle->set_service_answer("dji_sdk/mission_waypoint_getInfo", vehicle_sim::Answer::Fail);
  auto cleared = call<core_api::WaypointClear>("navigation/waypoint_clear").response;
  EXPECT_FALSE(cleared.success);
  EXPECT_EQ(cleared.message, "[ERROR] Vehicle rejected Waypoint Clear command.. try again");

  // The stop is refused and the read shows waypoints: still there.
  vehicle->set_service_answer("dji_sdk/mission_waypoint_getInfo", vehicle_sim::Answer::Accept);
  cleared = call<core_api::WaypointClear>("navigation/waypoint_clear").response;
  EXPECT_FALSE(cleared.success);

  // helmsman still knows the mission runs: the next execute resumes it.
  vehicle->set_service_answer("dji_sdk/mission_waypoint_action", vehicle_sim::Answer::Accept);
  vehicle->clear_records();
  ASSERT_TRUE(call<core_api::WaypointExecute>("navigation/waypoint_execute").response.success);
  EXPECT_EQ(actions(), std::vector<uint8_t>{3});

  // A stop that succeeds clears it; the next execute starts anew.
  cleared = call<core_api::WaypointClear>("navigation/waypoint_clear").response;
  EXPECT_TRUE(cleared.success);
  EXPECT_EQ(cleared.message, "[INFO] Waypoint clear Successful");
  vehicle->clear_records();
  ASSERT_TRUE(call<core_api::WaypointExecute>("navigation/waypoint_execute").response.success);
  EXPECT_EQ(actions(), std::vector<uint8_t>{0});
}

TEST_F(DjiMission, ClearWithARefusedStopSucceedsWhenTheVehicleHoldsNoWaypoints)
{
  start_dji();
  vehicle->set_service_answer("dji_sdk/mission_waypoint_action", vehicle_sim::Answer::Refuse);
  const auto cleared = call<core_api::WaypointClear>("navigation/waypoint_clear").response;
  EXPECT_TRUE(cleared.success) << cleared.message;
  EXPECT_EQ(cleared.message, "[INFO] Waypoint clear Successful");
}

TEST_F(DjiMission, HomeSetCurrentAndFenceAreNotForDji)
{
  start_dji();
  core_api::SetHome::Request home;
  home.lat = 47.1;
  home.lon = 8.2;
  auto res = call<core_api::SetHome>("navigation/set_home", home).response;
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[ERROR] Home-Position could not be set. API not supported for DJI");

  const auto current = call<core_api::WaypointSetCurrent>("navigation/waypoint_set_current").response;
  EXPECT_FALSE(current.success);
  EXPECT_EQ(current.message, "[ERROR] Waypoint Set Current API not supported for DJI");

  const auto fence = call<core_api::GeofenceSet>("navigation/geofence_set").response;
  EXPECT_FALSE(fence.success);
  EXPECT_EQ(fence.message, "[ERROR] Geofence could not be set. API not supported for DJI");
  const auto fence_back = call<core_api::GeofenceGet>("navigation/geofence_get").response;
  EXPECT_EQ(fence_back.message, "[ERROR] Geofence could not be retrieved. API not supported for DJI");

  // Nothing but helmsman's start-up version query reached the vehicle.
  for (const auto& c : vehicle->service_calls())
    EXPECT_EQ(c.service, "dji_sdk/query_drone_version");
}

TEST_F(DjiMission, AVersionServiceThatNeverAnswersCostsStartUpOnlyItsLimit)
{
  // DJI's node takes the version call and hangs; helmsman must neither wait
  // for good nor take the missing answer for the older firmware.
  vehicle_sim::Config config;
  config.flavour = vehicle_sim::Flavour::Dji;
  config.dji_version = vehicle_sim::kDjiLegacyFirmware;
  config.dji_version_unanswered = true;
  vehicle = std::make_unique<vehicle_sim::SimulatedVehicle>(config);
  vehicle->start();
  ros::param::set("~is_dji", true);
  vehicle_sim::LogRecorder logs;
  node = std::make_unique<NavigationAPI>();
  auto started = std::async(std::launch::async, [this] { return node->start(); });
  if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
  {
    ADD_FAILURE() << "helmsman's start-up still waits for the unanswered version call";
    vehicle.reset();  // the stopped vehicle fails the held call
  }
  ASSERT_TRUE(started.get());
  ASSERT_TRUE(vehicle);
  EXPECT_EQ(vehicle->request_count("dji_sdk/query_drone_version"), 1u);
  EXPECT_EQ(logs.count(ros::console::levels::Warn,
                       "Nav: DJI SDK version query failed or did not answer within 3 s; reading the flight status "
                       "as on current DJI firmware."),
            1u);
  EXPECT_EQ(logs.count(ros::console::levels::Fatal, "Nav: "), 0u);

  // DJI's other services still serve helmsman's commands.
  ASSERT_TRUE(vehicle_sim::wait_until(
      [&] {
        NavigationAPI::TelemetrySnapshot snapshot;
        return node->take_snapshot(snapshot, true);
      },
      10.0));
  const auto res = upload(mission);
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(vehicle->dji_mission_upload_requests().size(), 1u);

  // The flight status is read as on current firmware: 5 is in the air (on
  // the older firmware, on the ground). DJI's node reports no armed state;
  // helmsman counts the vehicle as armed while it is in the air.
  vehicle->set_dji_flight_status(5);
  EXPECT_TRUE(vehicle_sim::wait_until([&] { return node->is_armed(); }, 10.0));
}

}  // namespace

int main(int argc, char** argv)
{
  return mission_test::run_all(argc, argv, "mission_dji_test");
}
