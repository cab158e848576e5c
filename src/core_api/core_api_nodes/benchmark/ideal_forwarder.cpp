// ideal_forwarder: the reference the latency benchmark measures the API nodes
// against. Each of its services passes the same call to the bridge over a
// kept-open connection and does nothing else, so it shows what two hops cost
// on this machine:
//   "bench/param_get"    (core_api/ParamGet)    -> "mavros/param/get", value as text
//   "bench/waypoint_get" (core_api/WaypointGet) -> "mavros/mission/pull"
//   "bench/arm"          (core_api/Arm)         -> "mavros/cmd/command" 400, then the
//                                                  first "mavros/state" that shows armed
//                                                  (arm_relay.h)
//   "bench/position_set" (core_api/PositionSet) -> one setpoint on "bench/setpoint"
// and it echoes every "bench/ping" on "bench/pong" (publish-to-receive).
// It runs under SCHED_BATCH (batch_scheduling.h): otherwise roscpp's poll
// thread can spin for a time slice in the middle of a call, and the reference
// would measure that instead of two hops.

#include <cstdio>
#include <vector>

#include <core_api/ParamGet.h>
#include <core_api/PositionSet.h>
#include <core_api/WaypointGet.h>
#include <geometry_msgs/PoseStamped.h>
#include <mavros_msgs/ParamGet.h>
#include <mavros_msgs/WaypointPull.h>
#include <ros/ros.h>

#include "arm_relay.h"
#include "core_api_nodes/batch_scheduling.h"
#include "core_api_nodes/persistent_service_client.h"

namespace
{

class IdealForwarder
{
 public:
  IdealForwarder()
      : param_get_(nh_, "mavros/param/get"), mission_pull_(nh_, "mavros/mission/pull"), arm_(nh_, "bench/arm")
  {
    setpoint_pub_ = nh_.advertise<geometry_msgs::PoseStamped>("bench/setpoint", 10);
    pong_pub_ = nh_.advertise<geometry_msgs::PoseStamped>("bench/pong", 10);
    ping_sub_ = nh_.subscribe("bench/ping", 10, &IdealForwarder::pingCb, this);
    servers_.push_back(nh_.advertiseService("bench/param_get", &IdealForwarder::paramGetCb, this));
    servers_.push_back(nh_.advertiseService("bench/waypoint_get", &IdealForwarder::waypointGetCb, this));
    servers_.push_back(nh_.advertiseService("bench/position_set", &IdealForwarder::positionSetCb, this));
  }

 private:
  // ---- callbacks ------------------------------------------------------------
  bool paramGetCb(core_api::ParamGet::Request& req, core_api::ParamGet::Response& res)
  {
    mavros_msgs::ParamGet srv;
    srv.request.param_id = req.param_id;
    res.success = param_get_.call(srv) && srv.response.success;
    if (res.success)
    {
      char text[64];
      std::snprintf(text, sizeof(text), "%.6f", srv.response.value.real);
      res.param_info.param_id = req.param_id;
      res.param_info.param_value = text;
    }
    return true;
  }

  bool waypointGetCb(core_api::WaypointGet::Request&, core_api::WaypointGet::Response& res)
  {
    mavros_msgs::WaypointPull srv;
    res.success = mission_pull_.call(srv) && srv.response.success;
    res.wp_received = srv.response.wp_received;
    res.waypoints = srv.response.waypoints;
    return true;
  }

  bool positionSetCb(core_api::PositionSet::Request& req, core_api::PositionSet::Response& res)
  {
    geometry_msgs::PoseStamped setpoint;
    setpoint.header.stamp = ros::Time::now();
    setpoint.pose.position.x = req.x;
    setpoint.pose.position.y = req.y;
    setpoint.pose.position.z = req.z;
    setpoint.pose.orientation.w = 1.0;
    setpoint_pub_.publish(setpoint);
    res.success = true;
    return true;
  }

  void pingCb(const geometry_msgs::PoseStampedConstPtr& msg) { pong_pub_.publish(msg); }

  // ---- wiring ---------------------------------------------------------------
  ros::NodeHandle nh_;
  core_api_nodes::PersistentServiceClient<mavros_msgs::ParamGet> param_get_;
  core_api_nodes::PersistentServiceClient<mavros_msgs::WaypointPull> mission_pull_;
  ros::Publisher setpoint_pub_;
  ros::Publisher pong_pub_;
  ros::Subscriber ping_sub_;
  std::vector<ros::ServiceServer> servers_;
  latency_benchmark::ArmRelay arm_;
};

}  // namespace

int main(int argc, char** argv)
{
  ros::init(argc, argv, "ideal_forwarder");
  core_api_nodes::useBatchScheduling();
  IdealForwarder forwarder;
  ros::AsyncSpinner spinner(4);
  spinner.start();
  ros::waitForShutdown();
  return 0;
}
