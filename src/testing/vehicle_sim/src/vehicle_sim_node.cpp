// Simulated vehicle as a node of its own, for manual runs and demos.
#include <ros/ros.h>
#include <zarl_common/node_start.h>

#include "vehicle_sim/simulated_vehicle.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "vehicle_sim");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  ros::NodeHandle private_nh("~");
  vehicle_sim::Config config;
  std::string flavour = "px4";
  // Every param call passes the current value as its default, so an unset parameter leaves
  // Config's value unchanged.
  private_nh.param("flavour", flavour, flavour);
  // An unrecognised flavour ends the node with status 1 before any vehicle is built.
  if (!vehicle_sim::parse_flavour(flavour, config.flavour))
  {
    ROS_FATAL_STREAM("vehicle_sim: unknown ~flavour '" << flavour << "' (px4, apm or dji)");
    return 1;
  }
  // The value is read through an int and then cast, so values outside 0..255 wrap, e.g. 256
  // becomes 0.
  int mav_type = config.mav_type;
  private_nh.param("mav_type", mav_type, mav_type);
  config.mav_type = static_cast<uint8_t>(mav_type);
  private_nh.param("start_x", config.start_x_m, config.start_x_m);
  private_nh.param("start_y", config.start_y_m, config.start_y_m);
  private_nh.param("start_z", config.start_z_m, config.start_z_m);
  private_nh.param("start_yaw", config.start_yaw_rad, config.start_yaw_rad);
  private_nh.param("max_speed", config.max_speed_mps, config.max_speed_mps);
  private_nh.param("telemetry_rate", config.telemetry_rate_hz, config.telemetry_rate_hz);
  private_nh.param("position_noise", config.position_noise_m, config.position_noise_m);
  private_nh.param("baro_offset", config.baro_offset_m, config.baro_offset_m);

  vehicle_sim::SimulatedVehicle vehicle(config);
  vehicle.start();
  // Blocks until ROS shuts down; the vehicle is destroyed when main returns.
  ros::waitForShutdown();
  return 0;
}
