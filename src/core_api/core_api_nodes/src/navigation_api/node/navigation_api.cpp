// helmsman: wiring, start-up and the ROS service entry points.

#include "node/navigation_api.h"

#include <exception>
#include <sstream>

#include <boost/make_shared.hpp>
#include <dji_sdk/QueryDroneVersion.h>
#include <ros/callback_queue.h>
#include <zarl_common/timed_call.h>

#include "io/nav_answer.h"

using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace
{

// DJI firmware 3.1.10.0 reads its flight status the older way.
constexpr uint32_t DJI_LEGACY_FIRMWARE = 0x03010A00;
// How long DJI's version service has to answer once it is up.
constexpr double DJI_VERSION_ANSWER_LIMIT_S = 3.0;

// Threads of the telemetry spinner: the vehicle state and the landed state
// may be taken while the other streams are.
constexpr uint32_t TELEMETRY_THREADS = 2;
// Threads of the command spinner on the global queue, so one long command does not stop other
// services from being answered.
constexpr uint32_t COMMAND_THREADS = 8;
// How often the no-vehicle watch looks.
constexpr double VEHICLE_WATCH_PERIOD_S = 1.0;

// Work queued on the spinner threads.
class FunctionCallback : public ros::CallbackInterface
{
 public:
  explicit FunctionCallback(std::function<void()> work) : work_(std::move(work)) {}
  // An exception from the work is logged and the callback still returns Success, so the queue
  // drops it instead of retrying it.
  CallResult call() override
  {
    try
    {
      work_();
    }
    catch (const std::exception& e)
    {
      nav_log(Level::ERROR, std::string("Queued work failed: ") + e.what());
    }
    return Success;
  }

 private:
  std::function<void()> work_;
};

}  // namespace

// The spinners are built here but started only after the telemetry handle has been pointed at its
// own queue.
NavigationAPI::NavigationAPI()
    : nh_(),
      telemetry_nh_(),
      spinner_(COMMAND_THREADS),
      telemetry_spinner_(TELEMETRY_THREADS, &telemetry_queue_),
      pos_client_(new PosGoals("goalrunner_pos")),
      vel_client_(new VelGoals("goalrunner_vel")),
      clients_(nh_),
      autopilots_({nh_, clients_})
{
  // Members start at their declared values; the projection reference is clear.
  map_ref_ = map_projection_reference_s();

  // ~is_dji is read only when set, so otherwise the member keeps its declared default.
  if (ros::param::has("~is_dji"))
  {
    ros::param::get("~is_dji", is_dji_);
  }

  // This must come before any subscription or timer on telemetry_nh_; roscpp binds each callback
  // to the queue the handle has when it subscribes.
  telemetry_nh_.setCallbackQueue(&telemetry_queue_);
  // Both spinners run before any topic or service is registered, so callbacks are served as soon
  // as they are registered.
  spinner_.start();
  telemetry_spinner_.start();

  // The namespace feeds own_caller_id() and the REST bridge check in CallContext.
  ros::param::get("/global_namespace", params_.global_namespace);

  // Latched (third argument true), so a subscriber that joins later still gets the last RC
  // mapping.
  rc_mapped_pub_ = nh_.advertise<mavros_msgs::RCInMap>("mavros/rc/in_mapped", 1, true);

  // The vehicle's state and telemetry, on the telemetry queue.
  if (!is_dji_)
  {
    // Queue size 1 keeps only the newest sample of each telemetry stream.
    subscribers_.push_back(telemetry_nh_.subscribe("mavros/local_position/local", 1, &NavigationAPI::lposCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("mavros/imu/data_euler", 1, &NavigationAPI::attitudeCb, this));
    subscribers_.push_back(
        telemetry_nh_.subscribe("mavros/mission/waypoint_achieved", 1, &NavigationAPI::waypointAchievedCb, this));
    subscribers_.push_back(
        telemetry_nh_.subscribe("mavros/mission/waypoints", 1, &NavigationAPI::waypointsListCb, this));
    subscribers_.push_back(
        telemetry_nh_.subscribe("mavros/home_position", 1, &NavigationAPI::vehicleHomePositionCb, this));
    // The vehicle state comes in on the telemetry queue, so mode rules never wait behind a
    // command.
    subscribers_.push_back(telemetry_nh_.subscribe("mavros/state", 1, &NavigationAPI::vehicleStateCb, this));
    subscribers_.push_back(
        telemetry_nh_.subscribe("mavros/param/boot_complete", 1, &NavigationAPI::bootCompleteCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("mavros/rc/in", 1, &NavigationAPI::rcInCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("mavros/extended_state", 1, &NavigationAPI::extSysStateCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("mavros/global_position/global", 1, &NavigationAPI::gposCb, this));
    subscribers_.push_back(
        telemetry_nh_.subscribe("mavros/global_position/rel_alt", 1, &NavigationAPI::relAltCb, this));
  }
  else
  {
    // On DJI the flight status and SDK info replace the MAVLink state; there is no RC,
    // boot-complete, home or mission subscription.
    subscribers_.push_back(telemetry_nh_.subscribe("dji_sdk/local_position_ned", 1, &NavigationAPI::lposCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("dji_sdk/attitude_euler_ned", 1, &NavigationAPI::attitudeCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("dji_sdk/flight_status", 1, &NavigationAPI::djiFlightStateCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("dji_sdk/sdk_info", 1, &NavigationAPI::djiSdkInfoCb, this));
    subscribers_.push_back(telemetry_nh_.subscribe("dji_sdk/gps_position", 1, &NavigationAPI::gposCb, this));
  }
  // Parameter updates keep up to 10 messages, so a burst of changes is not cut down to the last
  // one.
  subscribers_.push_back(telemetry_nh_.subscribe("parameter_updated", 10, &NavigationAPI::paramUpdatedCb, this));
  // Commands streamed as set-points, on the command spinner.
  subscribers_.push_back(nh_.subscribe("navigation/position_set_topic", 1, &NavigationAPI::positionSetTopicCb, this));

  // Services use nh_, hence the global queue and the COMMAND_THREADS spinner.
  services_.push_back(nh_.advertiseService("navigation/arm", &NavigationAPI::armCb, this));
  services_.push_back(nh_.advertiseService("navigation/disarm", &NavigationAPI::disarmCb, this));
  services_.push_back(nh_.advertiseService("navigation/take_off", &NavigationAPI::takeOffCb, this));
  services_.push_back(nh_.advertiseService("navigation/land", &NavigationAPI::landCb, this));
  services_.push_back(nh_.advertiseService("navigation/position_set", &NavigationAPI::positionSetCb, this));
  services_.push_back(
      nh_.advertiseService("navigation/position_set_global", &NavigationAPI::positionSetGlobalCb, this));
  services_.push_back(nh_.advertiseService("navigation/velocity_set", &NavigationAPI::velocitySetCb, this));
  services_.push_back(nh_.advertiseService("navigation/position_hold", &NavigationAPI::positionHoldCb, this));
  services_.push_back(nh_.advertiseService("navigation/waypoint_clear", &NavigationAPI::waypointClearCb, this));
  services_.push_back(nh_.advertiseService("navigation/waypoint_get", &NavigationAPI::waypointGetCb, this));
  services_.push_back(nh_.advertiseService("navigation/waypoint_set", &NavigationAPI::waypointSetCb, this));
  services_.push_back(
      nh_.advertiseService("navigation/waypoint_set_current", &NavigationAPI::waypointSetCurrentCb, this));
  services_.push_back(nh_.advertiseService("navigation/waypoint_execute", &NavigationAPI::waypointExecuteCb, this));
  services_.push_back(nh_.advertiseService("navigation/waypoint_pause", &NavigationAPI::waypointPauseCb, this));
  services_.push_back(nh_.advertiseService("navigation/exec_script", &NavigationAPI::execScriptCb, this));
  services_.push_back(nh_.advertiseService("navigation/set_home", &NavigationAPI::setHomePositionCb, this));
  services_.push_back(nh_.advertiseService("navigation/geofence_set", &NavigationAPI::geofenceSetCb, this));
  services_.push_back(nh_.advertiseService("navigation/geofence_get", &NavigationAPI::geofenceGetCb, this));
  services_.push_back(nh_.advertiseService("navigation/rtl", &NavigationAPI::rtlCb, this));
  services_.push_back(nh_.advertiseService("navigation/access_request", &NavigationAPI::accessRequestCb, this));

  // Both timers run on the telemetry queue, alongside the streams they watch.
  data_timeout_timer_ = telemetry_nh_.createTimer(ros::Duration(1.0), &NavigationAPI::subscriptionDataTimeoutCb, this);
  vehicle_watch_timer_ =
      telemetry_nh_.createTimer(ros::Duration(VEHICLE_WATCH_PERIOD_S), &NavigationAPI::vehicleWatchCb, this);

  // RC parameters are read off the spinner threads, once the autopilot kind is known.
  rc_load_thread_ = std::thread(&NavigationAPI::rc_load_loop, this);
}

// Order matters: the stop flag and the wakeups come first, then the start lock, then the spinners,
// the queued work and the timers, and last the loader thread.
NavigationAPI::~NavigationAPI()
{
  {
    // Under the loader's lock, so that its wait cannot miss the stop.
    std::lock_guard<std::mutex> lock(rc_load_mutex_);
    // Setting stopping_ under rc_load_mutex_ lets the loader see it either before it waits or
    // through the notify that follows.
    stopping_ = true;
  }
  rc_load_cv_.notify_all();
  // Ends any wait_for_vehicle in progress, since its abort predicate reads stopping_.
  vehicle_changed_.notify();
  // A start() still waiting on another thread returns before members go.
  std::lock_guard<std::mutex> start_lock(start_mutex_);
  // The spinners stop only after start_mutex_ is held, so start() has already returned.
  spinner_.stop();
  telemetry_spinner_.stop();
  // Drops work that post_to_spinner queued with this object as owner, so none of it runs after
  // destruction.
  ros::getGlobalCallbackQueue()->removeByID(reinterpret_cast<uint64_t>(this));
  data_timeout_timer_.stop();
  vehicle_watch_timer_.stop();
  if (rc_load_thread_.joinable())
  {
    // The loader has already been woken with stopping_ set, so this join can finish.
    rc_load_thread_.join();
  }
  // The handles go with the members, in reverse order of construction.
}

bool NavigationAPI::start()
{
  // start_mutex_ is held for the whole wait, so the destructor blocks until start() has returned.
  std::lock_guard<std::mutex> start_lock(start_mutex_);
  // Each server wait keeps going only while the node is not stopping.
  const auto keep_waiting = [this] { return !stopping_.load(); };
  nav_log(Level::DEBUG, "Waiting for NS pos action server to start.");
  if (!pos_client_->wait_for_server(keep_waiting))
  {
    // false only when the node stops before goalrunner's position server appears.
    return false;
  }
  nav_log(Level::DEBUG, "Waiting for NS vel action server to start.");
  if (!vel_client_->wait_for_server(keep_waiting))
  {
    return false;
  }
  if (is_dji_ && !query_dji_version())
  {
    // Without DJI's node start() still returns true, but started_ stays false and readiness is
    // never announced.
    return true;  // not ready without DJI's node; the log said so
  }
  started_ = true;
  // started_ is set before the announcement, which may need other conditions besides this one.
  announce_ready_if_due();
  return true;
}

bool NavigationAPI::query_dji_version()
{
  ros::ServiceClient client = nh_.serviceClient<dji_sdk::QueryDroneVersion>("dji_sdk/query_drone_version");
  // DJI's service gets 10 s to appear before start-up gives up on it.
  if (!client.waitForExistence(ros::Duration(10.0)))
  {
    nav_log(Level::FATAL,
            "DJI SDK does not seem to be running. Launch ZarlOS from terminal, and look for DJI activation "
            "related errors.");
    return false;
  }
  // A DJI node that takes the call and never answers is treated as an absent
  // one, so that start-up goes on.
  dji_sdk::QueryDroneVersion srv;
  // The call is bounded, so a node that takes the call but never answers cannot hold start()
  // forever.
  if (!zarl_common::call_with_time_limit(client, srv, DJI_VERSION_ANSWER_LIMIT_S))
  {
    std::ostringstream text;
    text << "DJI SDK version query failed or did not answer within " << DJI_VERSION_ANSWER_LIMIT_S
         << " s; reading the flight status as on current DJI firmware.";
    nav_log(Level::WARN, text.str());
    // On timeout dji_legacy_firmware_ stays false, and start-up continues as on current firmware.
    return true;
  }
  // Only an exact match selects the legacy way of reading flight status.
  if (srv.response.version == DJI_LEGACY_FIRMWARE)
  {
    dji_legacy_firmware_ = true;
  }
  return true;
}

// --- Helpers shared by the handlers -------------------------------------------

std::string NavigationAPI::own_caller_id() const
{
  // With global_namespace "uav1" this gives "/uav1/helmsman".
  return "/" + params_.global_namespace + "/helmsman";
}

NavigationAPI::CallContext NavigationAPI::nested_context(Turn turn) const
{
  return CallContext::nested(own_caller_id(), turn);
}

std::unique_lock<std::mutex> NavigationAPI::command_lock(const CallContext& ctx)
{
  if (ctx.is_nested())
  {
    // A nested call gets an unlocked, deferred lock, because its caller already holds
    // command_mutex_ and locking again would deadlock.
    return std::unique_lock<std::mutex>(command_mutex_, std::defer_lock);
  }
  return std::unique_lock<std::mutex>(command_mutex_);
}

void NavigationAPI::post_to_spinner(std::function<void()> work)
{
  // After stopping begins no work is queued, so the destructor's removeByID has nothing new to
  // race with.
  if (stopping_)
  {
    return;
  }
  // The owner id is this object's address, which lets the destructor remove exactly this object's
  // work.
  ros::getGlobalCallbackQueue()->addCallback(boost::make_shared<FunctionCallback>(std::move(work)),
                                             reinterpret_cast<uint64_t>(this));
}

// Label for each caller kind; a value outside the enum gives an empty string.
const char* NavigationAPI::caller_label(API_CALLER caller)
{
  switch (caller)
  {
    case TAKEOFF:
      return "Takeoff";
    case LAND:
      return "Land";
    case POSITION_SET:
      return "Position Set";
    case GLOBAL_POSITION_SET:
      return "Global Position Set";
    case VELOCITY_SET:
      return "Velocity Set";
    case POSITION_HOLD:
      return "Position Hold";
    case RTL:
      return "RTL";
    case ARM:
      return "Arm";
    case DISARM:
      return "Disarm";
    case EXEC_SCRIPT:
      return "Exec Script";
    case WAYPOINT_PAUSE:
      return "Waipoint Pause";
    case WAYPOINT_EXECUTE:
      return "Waipoint Execute";
    case WAYPOINT_SET:
      return "Waipoint Set";
    case WAYPOINT_CLEAR:
      return "Waipoint Clear";
    case WAYPOINT_SET_CURRENT:
      return "Waipoint Set Current";
    case WAYPOINT_GET:
      return "Waipoint Get";
  }
  return "";
}

// --- ROS service entry points -------------------------------------------------

template <class Srv>
bool NavigationAPI::serve(Event<Srv>& event, Impl<Srv> impl, const char* label)
{
  // The request is copied because impl takes a non-const reference; the response is referenced, so
  // impl writes straight into what ROS sends back.
  typename Srv::Request request = event.getRequest();
  typename Srv::Response& response = event.getResponse();
  try
  {
    (this->*impl)(request, response, CallContext::external(event.getCallerName()));
  }
  catch (const std::exception& e)
  {
    // The response is reset first, so no partly filled field from the failed handler reaches the
    // caller.
    response = typename Srv::Response();
    response.success = false;
    response.message = nav_answer(Level::ERROR, std::string(label) + " failed: " + e.what());
  }
  // Always true: a false would make the caller's call fail with no message, while here every
  // failure is carried in the response fields.
  return true;
}

// Each entry point below only binds its service type, handler and label to serve().
bool NavigationAPI::armCb(Event<core_api::Arm>& event)
{
  return serve<core_api::Arm>(event, &NavigationAPI::arm_impl, "Arm");
}

bool NavigationAPI::disarmCb(Event<core_api::Disarm>& event)
{
  return serve<core_api::Disarm>(event, &NavigationAPI::disarm_impl, "Disarm");
}

bool NavigationAPI::takeOffCb(Event<core_api::TakeOff>& event)
{
  return serve<core_api::TakeOff>(event, &NavigationAPI::take_off_impl, "Takeoff");
}

bool NavigationAPI::landCb(Event<core_api::Land>& event)
{
  return serve<core_api::Land>(event, &NavigationAPI::land_impl, "Land");
}

bool NavigationAPI::positionSetCb(Event<core_api::PositionSet>& event)
{
  return serve<core_api::PositionSet>(event, &NavigationAPI::position_set_impl, "Position Set");
}

bool NavigationAPI::positionSetGlobalCb(Event<core_api::PositionSetGlobal>& event)
{
  return serve<core_api::PositionSetGlobal>(event, &NavigationAPI::position_set_global_impl, "Position Set Global");
}

bool NavigationAPI::velocitySetCb(Event<core_api::VelocitySet>& event)
{
  return serve<core_api::VelocitySet>(event, &NavigationAPI::velocity_set_impl, "Velocity Set");
}

bool NavigationAPI::positionHoldCb(Event<core_api::PositionHold>& event)
{
  return serve<core_api::PositionHold>(event, &NavigationAPI::position_hold_impl, "Position Hold");
}

bool NavigationAPI::waypointClearCb(Event<core_api::WaypointClear>& event)
{
  return serve<core_api::WaypointClear>(event, &NavigationAPI::waypoint_clear_impl, "Waypoint Clear");
}

bool NavigationAPI::waypointGetCb(Event<core_api::WaypointGet>& event)
{
  return serve<core_api::WaypointGet>(event, &NavigationAPI::waypoint_get_impl, "Waypoint Get");
}

bool NavigationAPI::waypointSetCb(Event<core_api::WaypointSet>& event)
{
  return serve<core_api::WaypointSet>(event, &NavigationAPI::waypoint_set_impl, "Waypoint Set");
}

bool NavigationAPI::waypointSetCurrentCb(Event<core_api::WaypointSetCurrent>& event)
{
  return serve<core_api::WaypointSetCurrent>(event, &NavigationAPI::waypoint_set_current_impl, "Waypoint Set Current");
}

bool NavigationAPI::waypointExecuteCb(Event<core_api::WaypointExecute>& event)
{
  return serve<core_api::WaypointExecute>(event, &NavigationAPI::waypoint_execute_impl, "Waypoint Execute");
}

bool NavigationAPI::waypointPauseCb(Event<core_api::WaypointPause>& event)
{
  return serve<core_api::WaypointPause>(event, &NavigationAPI::waypoint_pause_impl, "Waypoint Pause");
}

bool NavigationAPI::execScriptCb(Event<core_api::ExecScript>& event)
{
  return serve<core_api::ExecScript>(event, &NavigationAPI::exec_script_impl, "ExecScript");
}

bool NavigationAPI::setHomePositionCb(Event<core_api::SetHome>& event)
{
  return serve<core_api::SetHome>(event, &NavigationAPI::set_home_impl, "Set Home-Position");
}

bool NavigationAPI::geofenceSetCb(Event<core_api::GeofenceSet>& event)
{
  return serve<core_api::GeofenceSet>(event, &NavigationAPI::geofence_set_impl, "Geofence Set");
}

bool NavigationAPI::geofenceGetCb(Event<core_api::GeofenceGet>& event)
{
  return serve<core_api::GeofenceGet>(event, &NavigationAPI::geofence_get_impl, "Geofence Get");
}

bool NavigationAPI::rtlCb(Event<core_api::RTL>& event)
{
  return serve<core_api::RTL>(event, &NavigationAPI::rtl_impl, "RTL");
}

bool NavigationAPI::accessRequestCb(Event<core_api::AccessRequest>& event)
{
  // Access requests go to access_request_checked rather than to an _impl handler.
  return serve<core_api::AccessRequest>(event, &NavigationAPI::access_request_checked, "API access request");
}
