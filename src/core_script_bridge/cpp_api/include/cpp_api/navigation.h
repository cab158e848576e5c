// libhelmlink: the navigation client library of onboard apps.
//
// One `Navigation` object gives an app everything it needs to fly: every
// command is one blocking call of one of helmsman's "navigation/" services,
// telemetry arrives through the app's functions, and apps exchange their own
// `cpp_api::UserData` messages on topics they name.
//
// Starting ROS: the first library object (`Navigation` or `Param`) built
// while ROS is not initialised starts it as the anonymous node
// "onboard_script" in the system namespace: the first line of
// core_api's "param_files/global_namespace.yaml", or the constructor's
// argument. When the app has initialised ROS itself, its own name and
// namespace are kept and the argument is not used.
//
// Threads: each object starts two threads that serve ROS's global callback
// queue; the app's telemetry and data functions run on those threads (and on
// any other thread that serves that queue), also concurrently with each
// other. To keep running until Ctrl-C, call ros::waitForShutdown().
//
// Destroying: a `Navigation` may be destroyed anywhere, also from inside one
// of its own app functions or another object's, and objects may destroy one
// another from their functions on several threads at once. Once its
// destructor has returned no app function of it starts, and none is still
// running but in two cases: the function that destroys it, and one that is
// itself blocked destroying a library object on another thread (waiting for
// it could wait in a circle: it may be waiting for the destroying thread).
// Those two finish afterwards; the library touches nothing of the object
// once they return. Every other function of it running on another thread is
// waited for. Its subscriptions end at once; destroyed inside an app
// function, they end shortly after on a thread of the library's own (its
// functions are not called meanwhile). A thread of its own that is running
// the destroying function finishes that function and then ends.
// Destroying a `Navigation` does not shut ROS down: a ROS that a library
// object started stays up until the process exits, so later objects work
// and every log line still arrives.
//
// Ending the app: it may return from main (or call exit outside its app
// functions) while library objects live. The library's threads then finish
// the app functions they are running and end, and ROS is shut down (the
// app's node leaves the graph) before the process destroys its static
// objects; an object destroyed after that, by one of the app's static
// objects, leaves ROS alone.
//
// Return values: every command returns 0 when helmsman answered success,
// 1 otherwise. Each failure is logged once at ERROR: the service could not be
// reached, failed the call, or refused (with helmsman's text).
#ifndef CPP_API_NAVIGATION_H
#define CPP_API_NAVIGATION_H

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <ros/ros.h>

#include <cpp_api/UserData.h>
#include <geometry_msgs/TwistStamped.h>
#include <mavros_msgs/RCIn.h>
#include <mavros_msgs/State.h>
#include <mavros_msgs/Waypoint.h>
#include <mavros_msgs/WaypointList.h>
#include <navigation_util/NavigationPosActionResult.h>
#include <navigation_util/NavigationVelActionResult.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/String.h>
#include <std_msgs/UInt8.h>

namespace cpp_api
{
namespace detail
{
class DeliveryGate;
class QueueSpinner;
}  // namespace detail
}  // namespace cpp_api

class Navigation
{
 public:
  // Telemetry kinds of sysSubscribe, and what the app's function receives
  // (the address of a message it may read or change during the call only):
  enum sys_topics
  {
    local_position = 0,          // geometry_msgs::TwistStamped, "mavros/local_position/local"
    global_position = 1,         // sensor_msgs::NavSatFix, "mavros/global_position/global"
    vehicle_attitude_quat = 2,   // sensor_msgs::Imu, orientation only, "mavros/imu/data"
    vehicle_attitude_euler = 3,  // geometry_msgs::TwistStamped, twist only, "mavros/imu/data_euler"
    position_set_result = 4,     // navigation_util::NavigationPosActionResult, "goalrunner_pos/result"
    velocity_set_result = 5,     // navigation_util::NavigationVelActionResult, "goalrunner_vel/result"
    waypoint_success = 6,        // std_msgs::UInt8, "mavros/mission/waypoint_achieved"
    vehicle_state = 7,           // mavros_msgs::State, "mavros/state"
    rc_channels = 8,             // mavros_msgs::RCIn, "mavros/rc/in"
    param_updated = 9,           // std_msgs::String, "parameter_updated" (latched)
  };
  static constexpr int kTelemetryKinds = 10;

  // An app function: called with the address of a message of the kind's type.
  typedef void (*callback_t)(void*);

  // Namespace from "global_namespace.yaml" (when this object starts ROS).
  Navigation();
  // Namespace from the argument (when this object starts ROS).
  explicit Navigation(std::string name_space);
  ~Navigation();
  Navigation(const Navigation&) = delete;
  Navigation& operator=(const Navigation&) = delete;

  // --- commands (0 success, 1 failure) ---
  int arm();
  int disarm();
  int take_off(float takeoff_alt);
  int land(bool async);
  int position_hold();
  int rtl();
  // Note the order of the first two flags: `relative` before `async`.
  int position_set(float x, float y, float z, float yaw, float tolerance, bool relative, bool async, bool yaw_valid,
                   bool body_frame);
  int position_set_global(float lat_x, float long_y, float rel_alt_z, float yaw, float tolerance, bool async,
                          bool yaw_valid);
  // Note the order of the first two flags: `relative` before `async`.
  int velocity_set(float vx, float vy, float vz, float yaw_rate, float tolerance, bool relative, bool async,
                   bool yaw_rate_valid, bool body_frame);
  int attitude_set(float x, float y, float z, float thrust);
  int waypoint_set(std::vector<mavros_msgs::Waypoint> waypoints);
  // On success `waypoints` becomes the vehicle's mission; on failure it is
  // left as it was.
  int waypoint_get(std::vector<mavros_msgs::Waypoint>& waypoints);
  int waypoint_clear();
  // `seq` must fit 0..65535; otherwise nothing is sent and 1 is returned.
  int waypoint_set_current(int seq);
  int waypoint_execute();
  int waypoint_pause();
  // The outcome is only logged.
  void user_mode_name_set_reset(std::string mode_name);

  // --- telemetry and user data ---
  // Registers `function` for a kind (replacing an earlier one; an empty
  // function receives nothing) and subscribes its topic.
  void sysSubscribe(int kind, callback_t function);
  // Advertises cpp_api::UserData on `topic`; returns its index for userPublish.
  int userAdvertise(std::string topic);
  // Throws std::out_of_range for an index userAdvertise did not return.
  void userPublish(int index, cpp_api::UserData message);
  // Delivers every cpp_api::UserData on `topic` to `function` (a cpp_api::UserData*);
  // subscribing a topic again replaces its function. A topic that cannot be
  // subscribed (a name ROS refuses, or one the app already subscribes with
  // another type) is logged at ERROR and leaves nothing registered.
  void userSubscribe(std::string topic, callback_t function);
  // Logs the last mission waypoint list received on "mavros/mission/waypoints".
  void print_all_waypoints();

 private:
  void start(const std::string* name_space);

  // --- message handlers (spinner threads) ---
  void lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void gposCb(const sensor_msgs::NavSatFix::ConstPtr& msg);
  void attitudeQuatCb(const sensor_msgs::Imu::ConstPtr& msg);
  void attitudeEulerCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void posSetResultCb(const navigation_util::NavigationPosActionResult::ConstPtr& msg);
  void velSetResultCb(const navigation_util::NavigationVelActionResult::ConstPtr& msg);
  void waypointAchievedCb(const std_msgs::UInt8::ConstPtr& msg);
  void vehicleModeCb(const mavros_msgs::State::ConstPtr& msg);
  void rcChannelCb(const mavros_msgs::RCIn::ConstPtr& msg);
  void paramUpdatedCb(const std_msgs::String::ConstPtr& msg);
  void waypointsListCb(const mavros_msgs::WaypointList::ConstPtr& msg);
  void userDataCb(const std::string& topic_key, const ros::MessageEvent<cpp_api::UserData const>& event);

  // --- helpers ---
  // Calls the function registered for `kind` (if any) with `message`.
  void deliver(int kind, void* message);
  template <class Service>
  int command(const std::string& service_name, Service& service, const std::string& failure_text = "",
              bool nav_logger = false);

  // --- state ---
  // Every handler given to ROS holds it and reaches this object through it;
  // the destructor closes it first.
  std::shared_ptr<cpp_api::detail::DeliveryGate> delivery_gate;
  mavros_msgs::WaypointList::ConstPtr waypoint_list;  // guarded by members_mutex
  boost::shared_ptr<ros::NodeHandle> node_handle;
  std::unique_ptr<cpp_api::detail::QueueSpinner> spinner;
  std::string global_namespace;  // namespace applied when this object started ROS; empty otherwise
  std::array<ros::Subscriber, kTelemetryKinds> sys_subscribers;  // guarded by members_mutex
  ros::Subscriber waypoint_list_sub;
  std::vector<ros::Subscriber> user_subscribers;          // guarded by members_mutex
  std::vector<ros::Publisher> user_publishers;            // guarded by members_mutex
  std::array<callback_t, kTelemetryKinds> sys_callbacks;  // guarded by members_mutex
  // Resolved topic name -> the app's function; one subscription per name.
  std::map<std::string, callback_t> user_callbacks;  // guarded by members_mutex
  // Held only while a member above is read or changed, never while an app
  // function runs (it may itself register or publish).
  mutable std::mutex members_mutex;
};

#endif  // CPP_API_NAVIGATION_H
