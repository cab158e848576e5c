#include "telemix/telemix.h"

#include <dji_sdk/QueryDroneVersion.h>
#include <mavros_msgs/RCIn.h>
#include <mavros_msgs/State.h>
#include <zarl_common/timed_call.h>

#include "telemix/telemix_logic.h"

namespace
{
const double kVersionServiceWait_s = 10.0;  // for the service to come up
const double kVersionAnswerLimit_s = 3.0;   // for its answer, once it is up
const uint8_t kRcRssi = 200;
}  // namespace

// ============================================================================
// Wiring

Telemix::Telemix()
{
  advertise();
  legacy_fw_ = query_legacy_firmware();
  subscribe();
}

void Telemix::advertise()
{
  // Latched: a late subscriber gets the last value at once. The vehicle
  // state is not: it says what the vehicle does now.
  imu_pub_ = node_handle_.advertise<sensor_msgs::Imu>("mavros/imu/data", 1, true);
  euler_pub_ = node_handle_.advertise<geometry_msgs::TwistStamped>("mavros/imu/data_euler", 1, true);
  state_pub_ = node_handle_.advertise<mavros_msgs::State>("zarl/state", 1, false);
  lpos_pub_ = node_handle_.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1, true);
  gpos_pub_ = node_handle_.advertise<sensor_msgs::NavSatFix>("mavros/global_position/global", 1, true);
  raw_fix_pub_ = node_handle_.advertise<sensor_msgs::NavSatFix>("mavros/global_position/raw/fix", 1, true);
  rc_pub_ = node_handle_.advertise<mavros_msgs::RCIn>("mavros/rc/in", 1, true);
  battery_pub_ = node_handle_.advertise<sensor_msgs::BatteryState>("mavros/battery", 1, true);
  wp_achieved_pub_ = node_handle_.advertise<std_msgs::UInt8>("mavros/mission/waypoint_achieved", 1, true);
}

// Firmware 3.1.10.0 codes the flight status the older way; anything else, or
// no answer, the newer way. A service that hangs is treated as an absent one,
// so that telemix always gets to its subscriptions.
bool Telemix::query_legacy_firmware()
{
  ros::ServiceClient client = node_handle_.serviceClient<dji_sdk::QueryDroneVersion>("dji_sdk/query_drone_version");
  if (!client.waitForExistence(ros::Duration(kVersionServiceWait_s)))
  {
    ROS_WARN_STREAM("telemix: " << client.getService() << " did not come up within " << kVersionServiceWait_s
                                << " s; reading the flight status as on current DJI firmware");
    return false;
  }
  dji_sdk::QueryDroneVersion query;
  if (!zarl_common::call_with_time_limit(client, query, kVersionAnswerLimit_s))
  {
    ROS_WARN_STREAM("telemix: the call of " << client.getService() << " failed or did not answer within "
                                            << kVersionAnswerLimit_s
                                            << " s; reading the flight status as on current DJI firmware");
    return false;
  }
  return query.response.version == telemix::kLegacyFirmware;
}

void Telemix::subscribe()
{
  quat_sub_ = node_handle_.subscribe("dji_sdk/attitude_quat_ned", 1, &Telemix::attitudeQuatCb, this);
  euler_sub_ = node_handle_.subscribe("dji_sdk/attitude_euler_ned", 1, &Telemix::attitudeEulerCb, this);
  flight_status_sub_ = node_handle_.subscribe("dji_sdk/flight_status", 1, &Telemix::flightStateCb, this);
  sdk_info_sub_ = node_handle_.subscribe("dji_sdk/sdk_info", 1, &Telemix::sdkInfoCb, this);
  lpos_sub_ = node_handle_.subscribe("dji_sdk/local_position_ned", 1, &Telemix::lposCb, this);
  gpos_sub_ = node_handle_.subscribe("dji_sdk/gps_position", 1, &Telemix::gposCb, this);
  gps_health_sub_ = node_handle_.subscribe("dji_sdk/gps_health", 1, &Telemix::gpsCb, this);
  battery_sub_ = node_handle_.subscribe("dji_sdk/battery_state", 1, &Telemix::batteryCb, this);
  rc_sub_ = node_handle_.subscribe("dji_sdk/rc", 1, &Telemix::rcCb, this);
  wp_achieved_sub_ = node_handle_.subscribe("dji_sdk/waypoint_achieved", 1, &Telemix::wpAchievedCb, this);
}

// ============================================================================
// Callbacks: forwarded unchanged

void Telemix::attitudeQuatCb(const sensor_msgs::Imu::ConstPtr& msg)
{
  imu_pub_.publish(msg);
}

void Telemix::attitudeEulerCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  euler_pub_.publish(msg);
}

void Telemix::lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  lpos_pub_.publish(msg);
}

void Telemix::batteryCb(const sensor_msgs::BatteryState::ConstPtr& msg)
{
  battery_pub_.publish(msg);
}

void Telemix::wpAchievedCb(const std_msgs::UInt8::ConstPtr& msg)
{
  wp_achieved_pub_.publish(msg);
}

void Telemix::sdkInfoCb(const std_msgs::UInt8::ConstPtr&)
{
  // Subscribed for completeness of DJI's telemetry; it has no bridge counterpart.
}

// ============================================================================
// Callbacks: converted

void Telemix::gposCb(const sensor_msgs::NavSatFix::ConstPtr& msg)
{
  {
    std::lock_guard<std::mutex> lock(fix_mutex_);
    last_fix_ = msg;
  }
  gpos_pub_.publish(msg);
}

// The fix status is the last GPS position with DJI's health as its status;
// before the first position there is no fix to report.
void Telemix::gpsCb(const std_msgs::UInt8::ConstPtr& msg)
{
  sensor_msgs::NavSatFix::ConstPtr position;
  {
    std::lock_guard<std::mutex> lock(fix_mutex_);
    position = last_fix_;
  }
  if (!position)
    return;
  sensor_msgs::NavSatFix fix = *position;
  fix.status.status = static_cast<int8_t>(msg->data);
  raw_fix_pub_.publish(fix);
}

void Telemix::flightStateCb(const std_msgs::UInt8::ConstPtr& msg)
{
  mavros_msgs::State state = telemix::dji_vehicle_state(msg->data, legacy_fw_);
  state.header.stamp = ros::Time::now();
  state_pub_.publish(state);
}

void Telemix::rcCb(const sensor_msgs::Joy::ConstPtr& msg)
{
  mavros_msgs::RCIn rc;
  rc.header = msg->header;
  rc.rssi = kRcRssi;
  rc.channels.reserve(msg->axes.size());
  for (const float axis : msg->axes)
    rc.channels.push_back(telemix::rc_channel_from_axis(axis));  // the buttons have no channel
  rc_pub_.publish(rc);
}
