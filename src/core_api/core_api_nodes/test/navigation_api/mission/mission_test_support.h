// Shared set-up of helmsman's mission tests: the simulated vehicle and
// helmsman in this process, goalrunner next to them (started by the .test
// file), all in the system namespace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <core_api/SetHome.h>
#include <core_api/WaypointSet.h>
#include <mavros_msgs/Waypoint.h>

#include <boardid/boardid.h>
#include <gtest/gtest.h>
#include <ros/ros.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "node/navigation_api.h"
#include "mission_items.h"

namespace mission_test
{

// The simulator needs no RC switch; the board string is preset in-process.
constexpr const char* SIMULATOR_BOARD = "native-zarlsim";

class MissionGraphTest : public testing::Test
{
 protected:
  void SetUp() override
  {
    device_type = SIMULATOR_BOARD;
    ros::param::del("~is_dji");
  }

  void TearDown() override
  {
    node.reset();
    vehicle.reset();
    ros::param::del("~is_dji");
  }

  // The vehicle first, then helmsman (DJI mode for a DJI vehicle), then a
  // wait until helmsman has the vehicle's kind, attitude, position and fix.
  void start(const vehicle_sim::Config& config, const ros::NodeHandle& vehicle_parent = ros::NodeHandle())
  {
    vehicle = std::make_unique<vehicle_sim::SimulatedVehicle>(config, vehicle_parent);
    vehicle->start();
    const bool dji = config.flavour == vehicle_sim::Flavour::Dji;
    if (dji)
      ros::param::set("~is_dji", true);
    node = std::make_unique<NavigationAPI>();
    ASSERT_TRUE(node->start()) << "goalrunner did not come up";
    ASSERT_TRUE(vehicle_sim::wait_until(
        [&] {
          NavigationAPI::TelemetrySnapshot snapshot;
          return node->take_snapshot(snapshot, true) && (dji || node->vehicle_state());
        },
        10.0))
        << "helmsman has no telemetry from the simulated vehicle";
  }

  // Calls one of helmsman's services over ROS, as a client does.
  template <class Srv>
  Srv call(const std::string& service, const typename Srv::Request& request = typename Srv::Request())
  {
    Srv srv;
    srv.request = request;
    EXPECT_TRUE(vehicle_sim::call_service(service, srv, 5.0)) << service;
    return srv;
  }

  core_api::SetHome::Response set_home(double lat, double lon, double alt, bool set_current)
  {
    core_api::SetHome::Request req;
    req.lat = lat;
    req.lon = lon;
    req.alt = alt;
    req.set_current = set_current;
    return call<core_api::SetHome>("navigation/set_home", req).response;
  }

  core_api::WaypointSet::Response upload(const std::vector<mavros_msgs::Waypoint>& items)
  {
    core_api::WaypointSet::Request req;
    req.waypoints = items;
    return call<core_api::WaypointSet>("navigation/waypoint_set", req).response;
  }

  // Each mission is refused as its case says, and no request of its upload
  // reaches the vehicle's side (the bridge, or DJI's node).
  void expect_refused_before_anything(const std::vector<AbsurdMission>& cases)
  {
    for (const auto& c : cases)
    {
      const size_t requests = vehicle->service_calls().size();
      const auto res = upload(c.items);
      EXPECT_FALSE(res.success) << c.name;
      EXPECT_EQ(res.message.rfind(c.refusal, 0), 0u) << c.name << ": " << res.message;
      EXPECT_EQ(res.wp_transfered, 0u) << c.name;
      EXPECT_EQ(requests, vehicle->service_calls().size()) << c.name << ": the vehicle's side received a request";
    }
  }

  std::unique_ptr<vehicle_sim::SimulatedVehicle> vehicle;
  std::unique_ptr<NavigationAPI> node;
};

// main of every mission test binary (catkin on Debian links no gtest_main).
inline int run_all(int argc, char** argv, const char* node_name)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, node_name);
  ros::NodeHandle nh;
  const int result = RUN_ALL_TESTS();
  ros::shutdown();
  return result;
}

}  // namespace mission_test
