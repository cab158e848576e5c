// rangecast: feeds obstacle distances to the autopilot. Guidance and
// Maxbotix scans become six distance-sensor ranges, a virtual wall can be
// set across the local x axis, and for indoor flight the Guidance velocity
// becomes vision position deltas. Everything goes out on a 0.04 s timer,
// except the ranges of scans on "sonar_sensor_sub", sent as they come.
#pragma once

#include <deque>
#include <optional>

#include <geometry_msgs/TwistStamped.h>
#include <geometry_msgs/Vector3Stamped.h>
#include <ros/ros.h>
#include <sensor_msgs/Imu.h>
#include <sensor_msgs/LaserScan.h>

#include "obstacle_detection/distance_logic.h"

namespace obstacle_detection
{

class DistancePublisherAPI
{
 public:
  DistancePublisherAPI();
  ~DistancePublisherAPI();

 private:
  // Sector distances of one sensor and when they came.
  struct SectorReading
  {
    std::optional<Sectors> sectors_m;  // none before the sensor's first full scan
    ros::Time received;
  };

  // ---- callbacks
  void attCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg);
  void sonarSensorCb(const sensor_msgs::LaserScan::ConstPtr& scan);
  void sonarGuidanceDJICb(const sensor_msgs::LaserScan::ConstPtr& scan);
  void sonarMaxbotixCb(const sensor_msgs::LaserScan::ConstPtr& scan);
  void velocityGuidanceDJICb(const geometry_msgs::Vector3Stamped::ConstPtr& msg);
  void imuGuidanceDJICb(const sensor_msgs::Imu::ConstPtr& msg);
  void sonarDataPubCb(const ros::TimerEvent& event);

  // ---- timer steps and helpers
  std::optional<float> publishVirtualWall();
  void publishSectors(const ros::Time& now, std::optional<float> wall_m);
  void publishPoseDelta(const ros::Time& now);
  std::optional<float> freshSector(const SectorReading& reading, std::size_t index, const ros::Time& now) const;
  void publishRange(std::size_t index, float range_m);
  bool isOwnWallScan(const sensor_msgs::LaserScan::ConstPtr& scan) const;

  // ---- wiring
  ros::NodeHandle node_handle_;
  ros::Subscriber att_sub_, lpos_sub_, sonar_sensor_sub_, guidance_scan_sub_, maxbotix_scan_sub_, velocity_sub_,
      imu_sub_;
  ros::Publisher range_pubs_[kSectorCount];
  ros::Publisher pose_delta_pub_;
  ros::Publisher wall_scan_pub_;
  ros::Timer timer_;

  // ---- settings (read once at start, only when present)
  float dummy_wall_distance_ = -1.0f;  // metres; the wall is off unless positive
  bool do_indoor_navigation_ = false;

  // ---- state. One thread runs every callback: nothing is locked.
  geometry_msgs::TwistStamped::ConstPtr att_msg_;   // linear.z = yaw, radians
  geometry_msgs::TwistStamped::ConstPtr lpos_msg_;  // linear = NED position
  std::optional<float> initial_lpos_x_;             // x of the first local position: where the wall is kept
  SectorReading guidance_;
  SectorReading maxbotix_;
  geometry_msgs::Vector3Stamped::ConstPtr velocity_msg_;
  ros::Time last_velocity_time_;
  Vector3 prev_velocity_;  // velocity of the last pose delta (first: the first velocity)
  bool velocity_received_ = false;
  bool imu_received_ = false;
  // The last wall scans sent, to know them when they come back on
  // "sonar_sensor_sub" (same-process delivery hands the same message back).
  std::deque<sensor_msgs::LaserScan::ConstPtr> own_wall_scans_;
};

}  // namespace obstacle_detection
