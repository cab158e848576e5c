// helmsman: telemetry tracking, on-ground rules, home position, data timeouts
// and the geodesy members.

#include <cmath>

#include "io/nav_answer.h"
#include "node/navigation_api.h"

using navigation_api::Level;
using navigation_api::nav_log;

namespace
{

// Degrees within which a home report counts as the same home.
constexpr double HOME_SAME_DEG = 1e-5;
// Seconds of silence after which a stream counts as stale (whole seconds).
constexpr int32_t DATA_TIMEOUT_S = 2;

// Stamps are whole seconds, so a stream goes stale after two to three seconds. Example: stored at
// 10.9 s it is kept as 10, and at 13.0 s it is 3 > 2 and stale.
int32_t now_sec()
{
  return static_cast<int32_t>(ros::Time::now().sec);
}

bool fix_usable(const sensor_msgs::NavSatFix& fix)
{
  return navigation_api::global_fix_valid(fix.status.status, fix.latitude, fix.longitude, fix.altitude);
}

}  // namespace

// --- Stored streams -----------------------------------------------------------

void NavigationAPI::lposCb(const geometry_msgs::TwistStampedConstPtr& msg)
{
  {
    // The pointer and its stamp are written under one lock, so the timeout check always sees a
    // matching pair.
    std::unique_lock<std::shared_mutex> lock(lpos_mutex_);
    lpos_ = msg;
    lpos_stamp_ = now_sec();
  }
  const geometry_msgs::Vector3& p = msg->twist.linear;
  lpos_valid_ = navigation_api::local_position_valid(p.x, p.y, p.z);

  // Own take-off: more than 1 m above the start (z points down) means airborne.
  if (takeoff_in_progress_)
  {
    // The limit is one metre below the start value in z. Example: a start at 0.0 gives −1.0, so z
    // = −1.2 counts as airborne and −0.8 does not.
    const double climb_limit_z = static_cast<double>(takeoff_start_z_.load() - 1.0f);
    if (climb_limit_z > p.z)
    {
      on_ground_ = false;
    }
  }
  // A take-off judges the end of its climb on every local position.
  if (climbs_followed_.load() > 0)
  {
    // Waiters are woken only while at least one take-off follows its climb.
    vehicle_changed_.notify();
  }
}

void NavigationAPI::attitudeCb(const geometry_msgs::TwistStampedConstPtr& msg)
{
  std::unique_lock<std::shared_mutex> lock(att_mutex_);
  att_ = msg;
  att_stamp_ = now_sec();
}

void NavigationAPI::gposCb(const sensor_msgs::NavSatFixConstPtr& msg)
{
  std::unique_lock<std::shared_mutex> lock(gpos_mutex_);
  gpos_ = msg;
  gpos_stamp_ = now_sec();
}

void NavigationAPI::relAltCb(const std_msgs::Float64ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  rel_alt_ = msg;
}

void NavigationAPI::waypointsListCb(const mavros_msgs::WaypointListConstPtr& msg)
{
  mission_items_ = static_cast<int>(msg->waypoints.size());
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  waypoints_ = msg;
}

void NavigationAPI::waypointAchievedCb(const std_msgs::UInt8ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  wp_achieved_ = msg;
}

// --- On-ground rules -------------------------------------------------------------

void NavigationAPI::extSysStateCb(const mavros_msgs::ExtendedStateConstPtr& msg)
{
  {
    // Stored and applied in one step (see landing_started()).
    std::lock_guard<std::mutex> lock(vehicle_mutex_);
    // Storing the report and setting on_ground_ share the lock with landing_started(), so a
    // landing either precedes this report or sees it.
    ext_state_ = msg;
    if (msg->landed_state == mavros_msgs::ExtendedState::LANDED_STATE_ON_GROUND)
    {
      on_ground_ = true;
    }
  }
  const int c = get_vehicle_mode();
  // During the node's own take-off an in-air report counts only in a mode
  // the take-off does not pass through.
  if (msg->landed_state == mavros_msgs::ExtendedState::LANDED_STATE_IN_AIR &&
      (!takeoff_in_progress_ || navigation_api::known_airborne_mode(c)))
  {
    // An in-air report ends the node's own take-off tracking as well as clearing on_ground_.
    on_ground_ = false;
    takeoff_in_progress_ = false;
  }
  // Without a vehicle state the landed state tells whether the vehicle counts as armed.
  vehicle_changed_.notify();
}

void NavigationAPI::djiFlightStateCb(const std_msgs::UInt8ConstPtr& msg)
{
  vehicle_heard_ = true;
  const uint8_t status = msg->data;
  // The on-ground status codes differ by firmware: 1 or 5 on legacy firmware, 0 or 1 otherwise.
  const bool on_ground = dji_legacy_firmware_ ? (status == 1 || status == 5) : (status == 0 || status == 1);
  std::lock_guard<std::mutex> lock(vehicle_mutex_);  // ordered against landing_started()
  on_ground_ = on_ground;
}

void NavigationAPI::djiSdkInfoCb(const std_msgs::UInt8ConstPtr& msg)
{
  // Any value other than 2 revokes API access.
  api_access_ = (msg->data == 2);
}

// Clears on_ground_ and copies both vehicle reports under the same lock that extSysStateCb() uses,
// so a later ON_GROUND report sets it again.
NavigationAPI::LandingReports NavigationAPI::landing_started()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  on_ground_ = false;
  return LandingReports{state_, ext_state_};
}

// --- Home position and projection reference ------------------------------------------

void NavigationAPI::vehicleHomePositionCb(const mavros_msgs::HomePositionConstPtr& msg)
{
  // Non-finite coordinates would poison the projection reference, so such reports are dropped
  // before any state changes.
  if (!std::isfinite(msg->latitude) || !std::isfinite(msg->longitude) || !std::isfinite(msg->position.x) ||
      !std::isfinite(msg->position.y))
  {
    nav_log(Level::ERROR, "Home position with non-finite coordinates ignored");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(vehicle_mutex_);
    // Reports within HOME_SAME_DEG in both latitude and longitude are ignored, so a change in
    // altitude alone never rebuilds the reference.
    if (home_ && std::fabs(home_->latitude - msg->latitude) < HOME_SAME_DEG &&
        std::fabs(home_->longitude - msg->longitude) < HOME_SAME_DEG)
    {
      return;
    }
  }

  // Reference at home first, then moved to the local origin.
  map_projection_reference_s ref;
  // The reference starts at home, is moved by minus the home's local position to reach the local
  // origin, then is rebuilt there. Example: home at local (3, −4) gives the origin at offset (−3,
  // 4) m from home.
  map_projection_init(ref, msg->latitude, msg->longitude);

  float origin_x = static_cast<float>(msg->position.x);
  float origin_y = static_cast<float>(msg->position.y);
  if (autopilot_ == navigation_api::AUTOPILOT_ARDUPILOT)
  {
    // ArduPilot: the vehicle's current local position stands for home.
    std::shared_lock<std::shared_mutex> lock(lpos_mutex_);
    // Falls back to the reported home position when no local position is held or its x or y is not
    // finite.
    if (lpos_ && std::isfinite(lpos_->twist.linear.x) && std::isfinite(lpos_->twist.linear.y))
    {
      origin_x = static_cast<float>(lpos_->twist.linear.x);
      origin_y = static_cast<float>(lpos_->twist.linear.y);
    }
  }
  double origin_lat = 0.0;
  double origin_lon = 0.0;
  map_projection_reproject(ref, -origin_x, -origin_y, origin_lat, origin_lon);
  map_projection_init(ref, origin_lat, origin_lon);

  // home_ and map_ref_ are replaced in one critical section, so the same-home check always
  // compares against the home that built map_ref_.
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  home_ = msg;
  map_ref_ = ref;
}

// --- Data timeouts ---------------------------------------------------------------------

void NavigationAPI::subscriptionDataTimeoutCb(const ros::TimerEvent& /*event*/)
{
  {
    std::unique_lock<std::shared_mutex> lock(lpos_mutex_);
    if (lpos_ && now_sec() - lpos_stamp_ > DATA_TIMEOUT_S)
    {
      lpos_.reset();
    }
  }
  {
    std::unique_lock<std::shared_mutex> lock(att_mutex_);
    if (att_ && now_sec() - att_stamp_ > DATA_TIMEOUT_S)
    {
      att_.reset();
    }
  }
  {
    std::unique_lock<std::shared_mutex> lock(gpos_mutex_);
    if (gpos_ && now_sec() - gpos_stamp_ > DATA_TIMEOUT_S)
    {
      gpos_.reset();
    }
  }
  {
    std::unique_lock<std::shared_mutex> lock(rc_mutex_);
    // RC input is cleared rather than reset, and rc_stamp_ is checked even when no RC message has
    // arrived.
    if (now_sec() - rc_stamp_ > DATA_TIMEOUT_S)
    {
      rc_in_.channels.clear();
      rc_mapped_.channels.clear();
    }
  }
}

// --- Read-only views ---------------------------------------------------------------------

bool NavigationAPI::take_snapshot(TelemetrySnapshot& snapshot, bool with_global_fix)
{
  {
    // The three locks are always taken in the order att, lpos, gpos, so the snapshot is one
    // consistent moment.
    std::shared_lock<std::shared_mutex> att_lock(att_mutex_);
    std::shared_lock<std::shared_mutex> lpos_lock(lpos_mutex_);
    std::shared_lock<std::shared_mutex> gpos_lock(gpos_mutex_);
    snapshot.lpos = lpos_;
    snapshot.att = att_;
    // An unusable fix is stored as null, so callers need only a null test.
    snapshot.gpos = (gpos_ && fix_usable(*gpos_)) ? gpos_ : sensor_msgs::NavSatFixConstPtr();
  }
  // Succeeds only when both the local position and the attitude are held, plus a usable fix when
  // with_global_fix is set.
  return snapshot.lpos && snapshot.att && (!with_global_fix || snapshot.gpos);
}

sensor_msgs::NavSatFixConstPtr NavigationAPI::global_fix()
{
  std::shared_lock<std::shared_mutex> lock(gpos_mutex_);
  if (gpos_ && fix_usable(*gpos_))
  {
    return gpos_;
  }
  return sensor_msgs::NavSatFixConstPtr();
}

bool NavigationAPI::attitude_present()
{
  std::shared_lock<std::shared_mutex> lock(att_mutex_);
  return static_cast<bool>(att_);
}

bool NavigationAPI::local_position_present()
{
  std::shared_lock<std::shared_mutex> lock(lpos_mutex_);
  return static_cast<bool>(lpos_);
}

// Each getter returns the shared pointer under vehicle_mutex_; the result is null until the first
// message arrives.
mavros_msgs::StateConstPtr NavigationAPI::vehicle_state()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return state_;
}

std_msgs::Float64ConstPtr NavigationAPI::relative_altitude()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return rel_alt_;
}

mavros_msgs::ExtendedStateConstPtr NavigationAPI::extended_state()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return ext_state_;
}

mavros_msgs::HomePositionConstPtr NavigationAPI::home_position()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return home_;
}

mavros_msgs::WaypointListConstPtr NavigationAPI::waypoint_list()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return waypoints_;
}

std_msgs::UInt8ConstPtr NavigationAPI::waypoint_achieved()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return wp_achieved_;
}

NavigationAPI::map_projection_reference_s NavigationAPI::projection_reference()
{
  std::lock_guard<std::mutex> lock(vehicle_mutex_);
  return map_ref_;
}

// --- Geodesy members ----------------------------------------------------------------------

int NavigationAPI::map_projection_init(map_projection_reference_s& ref, double lat_deg, double lon_deg)
{
  return navigation_api::map_projection_init(ref, lat_deg, lon_deg);
}

int NavigationAPI::map_projection_reproject(const map_projection_reference_s& ref, float x_m, float y_m,
                                            double& lat_deg, double& lon_deg)
{
  return navigation_api::map_projection_reproject(ref, x_m, y_m, lat_deg, lon_deg);
}

int NavigationAPI::map_delta_ned(double lat0_deg, double lon0_deg, double alt0_m, double lat1_deg, double lon1_deg,
                                 double alt1_m, float& north_m, float& east_m, float& down_m)
{
  return navigation_api::map_delta_ned(lat0_deg, lon0_deg, alt0_m, lat1_deg, lon1_deg, alt1_m, north_m, east_m, down_m);
}

bool NavigationAPI::bodyToNED(const geometry_msgs::TwistStampedConstPtr& att_snapshot, const Eigen::Vector3d& body,
                              Eigen::Vector3d& ned) const
{
  // Without an attitude, returns false and leaves ned unchanged.
  if (!att_snapshot)
  {
    return false;
  }
  // Heading only, float32 on purpose.
  const float yaw_rad = static_cast<float>(att_snapshot->twist.linear.z);
  const std::array<double, 3> rotated = navigation_api::body_to_ned(yaw_rad, {body.x(), body.y(), body.z()});
  ned = Eigen::Vector3d(rotated[0], rotated[1], rotated[2]);
  return true;
}
