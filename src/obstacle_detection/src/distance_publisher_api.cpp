/*
 * Callbacks only store the latest attitude, position, sector arrays and velocity with their
 * arrival times; a 0.04 s timer turns that state into outputs. Each tick computes the virtual wall
 * first, then sends one range per sector as the nearest fresh reading, then, for indoor flight,
 * integrates the Guidance velocity into a pose delta. Wall scans go out on the same topic that
 * outside sonar scans arrive on, so the node remembers its last few to skip them when they come
 * back.
 */
#include "obstacle_detection/distance_publisher_api.h"

#include <cmath>
#include <string>

#include <boost/make_shared.hpp>
#include <mavros_msgs/VisionPoseDelta.h>
#include <sensor_msgs/Range.h>

namespace obstacle_detection
{

namespace
{

const double kTimerPeriod_s = 0.04;  // also the time step of every pose delta
const double kFreshness_s = 1.0;     // older sectors or velocities are not sent
const uint8_t kPoseDeltaConfidence = 70;
// A wall scan older than the last four that comes back is no longer recognised and is sent at once
// like an outside scan.
const std::size_t kOwnWallScansKept = 4;

}  // namespace

DistancePublisherAPI::DistancePublisherAPI()
{
  ros::NodeHandle private_nh("~");
  // A missing parameter leaves the default from the header.
  private_nh.getParam("dummy_wall_distance", dummy_wall_distance_);
  private_nh.getParam("do_indoor_navigation", do_indoor_navigation_);

  // Each subscription holds one waiting message; a newer one on the same topic replaces it before
  // the callback runs.
  att_sub_ = node_handle_.subscribe("mavros/imu/data_euler", 1, &DistancePublisherAPI::attCb, this);
  lpos_sub_ = node_handle_.subscribe("mavros/local_position/local", 1, &DistancePublisherAPI::lposCb, this);
  sonar_sensor_sub_ = node_handle_.subscribe("sonar_sensor_sub", 1, &DistancePublisherAPI::sonarSensorCb, this);
  guidance_scan_sub_ =
      node_handle_.subscribe("guidance_uart/obstacle_distance", 1, &DistancePublisherAPI::sonarGuidanceDJICb, this);
  maxbotix_scan_sub_ = node_handle_.subscribe("maxbotix/ultrasonic", 1, &DistancePublisherAPI::sonarMaxbotixCb, this);
  velocity_sub_ =
      node_handle_.subscribe("guidance_uart/velocity", 1, &DistancePublisherAPI::velocityGuidanceDJICb, this);
  imu_sub_ = node_handle_.subscribe("guidance_uart/imu", 1, &DistancePublisherAPI::imuGuidanceDJICb, this);

  // Sector i goes out on sonar_<i+1>, so sector 0 is sonar_1; publishers are latched, so a late
  // subscriber gets the last range.
  for (std::size_t i = 0; i < kSectorCount; ++i)
    range_pubs_[i] = node_handle_.advertise<sensor_msgs::Range>(
        "mavros/distance_sensor/sonar_" + std::to_string(i + 1) + "_sub", 1, true);
  pose_delta_pub_ = node_handle_.advertise<mavros_msgs::VisionPoseDelta>("mavros/vision_pose/pose_delta", 1, true);
  // Same topic as sonar_sensor_sub_, so these scans also reach sonarSensorCb.
  wall_scan_pub_ = node_handle_.advertise<sensor_msgs::LaserScan>("sonar_sensor_sub", 1, true);

  timer_ = node_handle_.createTimer(ros::Duration(kTimerPeriod_s), &DistancePublisherAPI::sonarDataPubCb, this);
}

// A host may destroy the node while a spinner runs its callbacks: the timer
// and the subscriptions go first, each waiting for a callback of its own that
// is running, so that no callback reaches a publisher or a reading already gone.
DistancePublisherAPI::~DistancePublisherAPI()
{
  timer_.stop();
  for (ros::Subscriber* subscription :
       {&att_sub_, &lpos_sub_, &sonar_sensor_sub_, &guidance_scan_sub_, &maxbotix_scan_sub_, &velocity_sub_, &imu_sub_})
    subscription->shutdown();
}

// ---- callbacks ------------------------------------------------------------------

void DistancePublisherAPI::attCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  att_msg_ = msg;
}

void DistancePublisherAPI::lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  // Only the first finite x is kept, so the wall stays fixed however far the vehicle moves.
  if (!initial_lpos_x_ && std::isfinite(msg->twist.linear.x))
    initial_lpos_x_ = static_cast<float>(msg->twist.linear.x);
  lpos_msg_ = msg;
}

// Scans of other sonar publishers go out as they come; the node's own wall
// scans come back here too and are left to the timer.
void DistancePublisherAPI::sonarSensorCb(const sensor_msgs::LaserScan::ConstPtr& scan)
{
  if (isOwnWallScan(scan))
    return;
  // Scan index i goes straight to sector i; an unsendable reading sends nothing for that sector.
  for (std::size_t i = 0; i < scan->ranges.size() && i < kSonarScanRangesUsed; ++i)
    if (const std::optional<float> range_m = sendableRange_m(scan->ranges[i]))
      publishRange(i, *range_m);
}

void DistancePublisherAPI::sonarGuidanceDJICb(const sensor_msgs::LaserScan::ConstPtr& scan)
{
  // A short scan leaves the previous sectors and their arrival time untouched, so they still age
  // out.
  const std::optional<Sectors> sectors = guidanceSectors(scan->ranges);
  if (!sectors)
    return;  // short scan
  guidance_.sectors_m = sectors;
  // Age counts from arrival on the node's clock, not from the scan header.
  guidance_.received = ros::Time::now();
}

void DistancePublisherAPI::sonarMaxbotixCb(const sensor_msgs::LaserScan::ConstPtr& scan)
{
  const std::optional<Sectors> sectors = maxbotixSectors(scan->ranges);
  if (!sectors)
    return;  // short scan
  maxbotix_.sectors_m = sectors;
  maxbotix_.received = ros::Time::now();
}

void DistancePublisherAPI::velocityGuidanceDJICb(const geometry_msgs::Vector3Stamped::ConstPtr& msg)
{
  const Vector3 velocity_mps{msg->vector.x, msg->vector.y, msg->vector.z};
  if (!isPlausibleVelocity(velocity_mps))
    return;  // a faulty reading: never integrated into a delta, and it does not keep the deltas going
  velocity_msg_ = msg;
  if (!velocity_received_)
  {
    // Seeding with the first velocity makes the first delta v * 0.04 s rather than a ramp up from
    // zero.
    prev_velocity_ = velocity_mps;
    velocity_received_ = true;
  }
  // Only plausible velocities refresh this time, so deltas stop 1 s after the last good one.
  last_velocity_time_ = ros::Time::now();
}

void DistancePublisherAPI::imuGuidanceDJICb(const sensor_msgs::Imu::ConstPtr&)
{
  imu_received_ = true;
}

void DistancePublisherAPI::sonarDataPubCb(const ros::TimerEvent&)
{
  const ros::Time now = ros::Time::now();
  // The wall comes first because its range joins sector 0.
  const std::optional<float> wall_m = publishVirtualWall();
  publishSectors(now, wall_m);
  publishPoseDelta(now);
}

// ---- timer steps ------------------------------------------------------------------

// The wall range, also sent as a one-range scan on "sonar_sensor_sub".
std::optional<float> DistancePublisherAPI::publishVirtualWall()
{
  // No wall until attitude, position and the anchored start x have all arrived.
  if (!att_msg_ || !lpos_msg_ || !initial_lpos_x_)
    return std::nullopt;
  const std::optional<float> wall_m =
      virtualWallRange_m(dummy_wall_distance_, *initial_lpos_x_, lpos_msg_->twist.linear.x, att_msg_->twist.linear.z);
  if (!wall_m)
    return std::nullopt;
  sensor_msgs::LaserScan::Ptr scan = boost::make_shared<sensor_msgs::LaserScan>();
  scan->ranges.push_back(*wall_m);
  // Recorded before publishing, and the oldest is dropped beyond kOwnWallScansKept.
  own_wall_scans_.push_back(scan);
  if (own_wall_scans_.size() > kOwnWallScansKept)
    own_wall_scans_.pop_front();
  wall_scan_pub_.publish(sensor_msgs::LaserScan::ConstPtr(scan));
  return wall_m;
}

// One range per sector and tick: the nearest of the fresh readings (and, for
// the first sector, the wall).
void DistancePublisherAPI::publishSectors(const ros::Time& now, std::optional<float> wall_m)
{
  for (std::size_t i = 0; i < kSectorCount; ++i)
  {
    // Example: Guidance [1, 2, -, 4, 0.5, 3] and Maxbotix [0.5, 1, 2, 3, -, 4] give [0.5, 1, 2, 3,
    // 0.5, 3]; a sector with neither fresh sends nothing this tick.
    std::optional<float> range_m = nearer(freshSector(guidance_, i, now), freshSector(maxbotix_, i, now));
    if (i == 0)
      range_m = nearer(range_m, wall_m);
    if (range_m)
      publishRange(i, *range_m);
  }
}

void DistancePublisherAPI::publishPoseDelta(const ros::Time& now)
{
  // At exactly 1 s since the last plausible velocity, deltas already stop.
  if (!do_indoor_navigation_ || !velocity_received_ || !imu_received_ || !velocity_msg_ ||
      (now - last_velocity_time_).toSec() >= kFreshness_s)
    return;
  const Vector3 current{velocity_msg_->vector.x, velocity_msg_->vector.y, velocity_msg_->vector.z};
  // Ticks seeing 1, 3, 3 m/s in x send 0.04, 0.08 and 0.12 m.
  const Vector3 delta_m = trapezoidDelta_m(prev_velocity_, current, kTimerPeriod_s);

  mavros_msgs::VisionPoseDelta msg;
  msg.header.stamp = now;
  // 0.04 s rounds to 40000 us: the fixed step, not the real gap between ticks.
  msg.time_delta_us = static_cast<uint32_t>(kTimerPeriod_s * 1000000.0 + 0.5);
  msg.angle_delta_roll = 0.0f;
  msg.angle_delta_pitch = 0.0f;
  msg.angle_delta_yaw = 0.0f;
  msg.position_delta_x = static_cast<float>(delta_m.x);
  msg.position_delta_y = static_cast<float>(delta_m.y);
  msg.position_delta_z = static_cast<float>(delta_m.z);
  msg.confidence = kPoseDeltaConfidence;
  // A non-finite delta is dropped and prev_velocity_ stays as it was.
  if (!std::isfinite(msg.position_delta_x) || !std::isfinite(msg.position_delta_y) ||
      !std::isfinite(msg.position_delta_z))
    return;
  pose_delta_pub_.publish(msg);
  // Advanced only after a send, so the next trapezoid starts from the velocity just integrated.
  prev_velocity_ = current;
}

// ---- helpers ------------------------------------------------------------------

std::optional<float> DistancePublisherAPI::freshSector(const SectorReading& reading, std::size_t index,
                                                       const ros::Time& now) const
{
  // A sensor silent for 1 s loses all its sectors at once, while the other sensor's fresh sectors
  // still go out.
  if (!reading.sectors_m || (now - reading.received).toSec() >= kFreshness_s)
    return std::nullopt;
  return sendableRange_m((*reading.sectors_m)[index]);
}

void DistancePublisherAPI::publishRange(std::size_t index, float range_m)
{
  sensor_msgs::Range range;
  // The header stays default; min and max are the same limits used to filter and clamp the range.
  range.radiation_type = 0;
  range.field_of_view = 0.0f;
  range.min_range = kMinRange_m;
  range.max_range = kMaxRange_m;
  range.range = range_m;
  range_pubs_[index].publish(range);
}

bool DistancePublisherAPI::isOwnWallScan(const sensor_msgs::LaserScan::ConstPtr& scan) const
{
  for (const sensor_msgs::LaserScan::ConstPtr& own : own_wall_scans_)
    if (own == scan)
      return true;
  return false;
}

}  // namespace obstacle_detection
