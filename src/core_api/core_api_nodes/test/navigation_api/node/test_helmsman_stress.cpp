// helmsman under load: 8 clients call every service and run the safety
// checks in-process for 10 s while the simulated vehicle streams at 100 Hz
// and its mode, RC, parameters and home keep changing. Every call must be
// answered and the node must still answer afterwards.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <boardid/boardid.h>
#include <gtest/gtest.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/String.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "../../knobkeeper_double.h"
#include "node/navigation_api.h"

namespace
{

constexpr double RUN_S = 10.0;  // wall time
// Simulated time runs this much faster than wall time, so the commands' own
// waits (arm polls, 30 s goal waits, landing waits) end within the run.
constexpr double SIM_SPEED = 5.0;
constexpr int CLIENTS = 8;

// Each service is called with a default-constructed request, so every field is zero or empty. A
// call counts as answered only when it returns true and carries a non-empty message. A miss is
// recorded with ADD_FAILURE, and the client's loop carries on.
template <class Srv>
bool call(const std::string& name)
{
  Srv srv;
  const bool answered = vehicle_sim::call_service(name, srv) && !srv.response.message.empty();
  if (!answered)
    ADD_FAILURE() << name << " was not answered (" << srv.response.message << ")";
  return answered;
}

// One call of service number i; true when it was answered.
bool call_service_number(int i)
{
  // Cases 0 to 18 are named and every other remainder goes to access_request; for example i = 27
  // gives 7, a position hold, and i = 39 gives 19, an access request.
  switch (i % 20)
  {
    case 0:
      return call<core_api::Arm>("navigation/arm");
    case 1:
      return call<core_api::Disarm>("navigation/disarm");
    case 2:
      return call<core_api::TakeOff>("navigation/take_off");
    case 3:
      return call<core_api::Land>("navigation/land");
    case 4:
      return call<core_api::PositionSet>("navigation/position_set");
    case 5:
      return call<core_api::PositionSetGlobal>("navigation/position_set_global");
    case 6:
      return call<core_api::VelocitySet>("navigation/velocity_set");
    case 7:
      return call<core_api::PositionHold>("navigation/position_hold");
    case 8:
      return call<core_api::WaypointClear>("navigation/waypoint_clear");
    case 9:
      return call<core_api::WaypointGet>("navigation/waypoint_get");
    case 10:
      return call<core_api::WaypointSet>("navigation/waypoint_set");
    case 11:
      return call<core_api::WaypointSetCurrent>("navigation/waypoint_set_current");
    case 12:
      return call<core_api::WaypointExecute>("navigation/waypoint_execute");
    case 13:
      return call<core_api::WaypointPause>("navigation/waypoint_pause");
    case 14:
      return call<core_api::ExecScript>("navigation/exec_script");
    case 15:
      return call<core_api::SetHome>("navigation/set_home");
    case 16:
      return call<core_api::GeofenceSet>("navigation/geofence_set");
    case 17:
      return call<core_api::GeofenceGet>("navigation/geofence_get");
    case 18:
      return call<core_api::RTL>("navigation/rtl");
    default:
      return call<core_api::AccessRequest>("navigation/access_request");
  }
}

// One of these eleven callers is picked per check by random() % 11, with each client's generator
// seeded by its own number, so every client repeats the same sequence each run.
const NavigationAPI::API_CALLER CALLERS[] = {NavigationAPI::TAKEOFF,
                                             NavigationAPI::LAND,
                                             NavigationAPI::POSITION_SET,
                                             NavigationAPI::VELOCITY_SET,
                                             NavigationAPI::POSITION_HOLD,
                                             NavigationAPI::RTL,
                                             NavigationAPI::DISARM,
                                             NavigationAPI::WAYPOINT_SET,
                                             NavigationAPI::WAYPOINT_GET,
                                             NavigationAPI::EXEC_SCRIPT,
                                             NavigationAPI::GLOBAL_POSITION_SET};

TEST(HelmsmanStress, EveryCallIsAnsweredWhileTheVehicleChurns)
{
  device_type = "laptop";
  ros::CallbackQueue queue;
  ros::NodeHandle nh;
  nh.setCallbackQueue(&queue);
  // Two spinner threads serve this private queue. nh also owns the parameter_updated publisher
  // that the churn thread uses.
  ros::AsyncSpinner spinner(2, &queue);
  spinner.start();

  // knobkeeper's parameter reads, all answered.
  KnobkeeperDouble params;
  // Every unknown parameter read succeeds: names containing FLTMODE read 7.0 and all others read
  // 1500.0.
  params.read_unknown_from([](const std::string& name, double& value) {
    value = name.find("FLTMODE") != std::string::npos ? 7.0 : 1500.0;
    return true;
  });
  // The publisher is latched with a queue of 10; the churn thread sends a parameter name on it
  // each iteration.
  ros::Publisher updates = nh.advertise<std_msgs::String>("parameter_updated", 10, true);

  vehicle_sim::Config config;
  config.start_x_m = 3.0;
  config.start_y_m = 4.0;
  config.start_z_m = -10.0;
  // The rate is in simulated time: 100 / 5 = 20 Hz simulated, which at five times wall speed is
  // 100 Hz of wall time.
  config.telemetry_rate_hz = 100.0 / SIM_SPEED;  // 100 Hz of wall time
  vehicle_sim::SimulatedVehicle vehicle(config);
  vehicle.set_rc_channels({1500, 1500, 1500, 1500, 1500, 1500, 1500, 1500});
  vehicle.start();

  NavigationAPI node;
  ASSERT_TRUE(node.start());
  // Clients start only after the arm service is visible, waiting up to 10 s.
  ASSERT_TRUE(ros::service::waitForService("navigation/arm", ros::Duration(10.0)));

  std::atomic<bool> running{true};
  std::atomic<long> attempted{0};
  std::atomic<long> answered{0};
  // Each client writes only its own slot, once, after its loop ends, and the main thread reads
  // them only after join.
  std::vector<long> per_client(CLIENTS, 0);

  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c)
  {
    clients.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c));
      long calls = 0;
      // Starting at c staggers the clients: client 3 calls services 3, 4, 5 and so on, while
      // client 0 starts at arm.
      for (int i = c; running; ++i)
      {
        ++attempted;
        bool ok = call_service_number(i);
        // Every fourth round also the in-process checks.
        if (i % 4 == 0)
        {
          node.safety_check(CALLERS[random() % (sizeof(CALLERS) / sizeof(CALLERS[0]))]);
          node.check_api_switch_status();
          node.get_vehicle_mode();
          node.is_armed();
          NavigationAPI::TelemetrySnapshot snapshot;
          node.take_snapshot(snapshot, true);
        }
        // attempted is raised before the call and answered only after a successful one, so the two
        // totals match only if no call went unanswered.
        if (ok)
        {
          ++answered;
        }
        ++calls;
      }
      per_client[c] = calls;
    });
  }

  // The vehicle and the parameter store keep changing meanwhile.
  std::thread churn([&] {
    // OFFBOARD appears twice, so it is set on two of every five iterations.
    const char* modes[] = {"POSCTL", "OFFBOARD", "AUTO.LOITER", "OFFBOARD", "ALTCTL"};
    const char* names[] = {"RC3_TRIM", "COM_FLTMODE2", "RC_MAP_OFFB_SW", "MPC_XY_VEL_MAX"};
    for (int i = 0; running; ++i)
    {
      vehicle.set_mode(modes[i % 5]);
      // The channel count cycles from 8 to 18 and the value from 1000 to 2099; for example i = 3
      // sets 11 channels to 1111.
      vehicle.set_rc_channels(std::vector<uint16_t>(8 + i % 11, static_cast<uint16_t>(1000 + (i * 37) % 1100)));
      std_msgs::String name;
      name.data = names[i % 4];
      updates.publish(name);
      if (i % 10 == 0)
      {
        // Every tenth iteration, the home latitude moves by 0.001 times i % 7; i = 10 gives an
        // offset of 0.003, and i = 70 gives none.
        vehicle.set_home(47.397742 + 0.001 * (i % 7), 8.545594, 488.0);
        vehicle.publish_home_position();
      }
      // The local position stream stops at i % 20 == 0 and resumes at i % 20 == 10, so it is off
      // for half of each 20-iteration cycle.
      if (i % 20 == 0)
      {
        vehicle.stop_stream(vehicle_sim::Stream::LocalPosition);
      }
      else if (i % 20 == 10)
      {
        vehicle.start_stream(vehicle_sim::Stream::LocalPosition);
      }
      // Each iteration sleeps 20 ms of wall time, so there are at most about 50 changes per
      // second.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Clients stop only after finishing the call they are in, so the run can last a little longer
  // than RUN_S.
  std::this_thread::sleep_for(std::chrono::duration<double>(RUN_S));
  running = false;
  for (std::thread& client : clients)
  {
    client.join();
  }
  churn.join();

  EXPECT_GT(attempted.load(), 0);
  EXPECT_EQ(attempted.load(), answered.load());
  for (int c = 0; c < CLIENTS; ++c)
  {
    EXPECT_GT(per_client[c], 0) << "client " << c << " never got through";
  }
  // Still answering.
  EXPECT_TRUE(call<core_api::RTL>("navigation/rtl"));
  // The call count is stored as a property of this test in Google Test's report output.
  RecordProperty("calls", static_cast<int>(attempted.load()));
  std::cout << "stress: " << attempted.load() << " calls, " << answered.load() << " answered" << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "helmsman_stress_test");
  // Simulated time is enabled before the clock starts and before any node handle is created.
  vehicle_sim::SimulatedClock::enable_sim_time();
  vehicle_sim::SimulatedClock clock(SIM_SPEED);
  clock.start();
  ros::NodeHandle nh;
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
