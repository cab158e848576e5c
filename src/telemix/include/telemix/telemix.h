// telemix: lets the nodes that read the bridge's telemetry names work on a
// DJI flight controller. Republishes DJI's telemetry under "mavros/" and
// publishes a vehicle state built from DJI's flight status on "zarl/state".
#ifndef TELEMIX_TELEMIX_H
#define TELEMIX_TELEMIX_H

#include <mutex>

#include <ros/ros.h>

#include <geometry_msgs/TwistStamped.h>
#include <sensor_msgs/BatteryState.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/Joy.h>
#include <sensor_msgs/NavSatFix.h>
#include <std_msgs/UInt8.h>

class Telemix
{
 public:
  // Advertises, asks DJI's node for its firmware version (waiting up to 10 s
  // for the service to come up and 3 s for its answer), then subscribes.
  Telemix();

 private:
  // --- wiring ---
  void advertise();
  bool query_legacy_firmware();
  void subscribe();

  // --- callbacks ---
  void attitudeQuatCb(const sensor_msgs::Imu::ConstPtr& msg);
  void attitudeEulerCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void flightStateCb(const std_msgs::UInt8::ConstPtr& msg);
  void sdkInfoCb(const std_msgs::UInt8::ConstPtr& msg);
  void lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void gposCb(const sensor_msgs::NavSatFix::ConstPtr& msg);
  void gpsCb(const std_msgs::UInt8::ConstPtr& msg);
  void batteryCb(const sensor_msgs::BatteryState::ConstPtr& msg);
  void rcCb(const sensor_msgs::Joy::ConstPtr& msg);
  void wpAchievedCb(const std_msgs::UInt8::ConstPtr& msg);

  // --- state ---
  ros::NodeHandle node_handle_;
  bool legacy_fw_ = false;                     // decided once, before the first callback
  std::mutex fix_mutex_;                       // guards last_fix
  sensor_msgs::NavSatFix::ConstPtr last_fix_;  // null before the first position

  ros::Publisher imu_pub_, euler_pub_, state_pub_, lpos_pub_, gpos_pub_, raw_fix_pub_, rc_pub_, battery_pub_,
      wp_achieved_pub_;
  ros::Subscriber quat_sub_, euler_sub_, flight_status_sub_, sdk_info_sub_, lpos_sub_, gpos_sub_, gps_health_sub_,
      battery_sub_, rc_sub_, wp_achieved_sub_;
};

#endif  // TELEMIX_TELEMIX_H
