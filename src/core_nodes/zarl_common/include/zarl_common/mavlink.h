// The MAVLink numbers and autopilot mode names the nodes (and the simulated
// vehicle) use, under their MAVLink names, each written once. Plain C++.
#pragma once

#include <cstdint>

namespace zarl_common
{

// ---- MAV_CMD: command numbers ---------------------------------------------------

constexpr uint16_t MAV_CMD_NAV_WAYPOINT = 16;
constexpr uint16_t MAV_CMD_NAV_RETURN_TO_LAUNCH = 20;
constexpr uint16_t MAV_CMD_NAV_LAND = 21;
constexpr uint16_t MAV_CMD_NAV_TAKEOFF = 22;
constexpr uint16_t MAV_CMD_CONDITION_YAW = 115;
constexpr uint16_t MAV_CMD_DO_SET_HOME = 179;
// This product's firmware: sleep (param1 2) and wake (param1 0).
constexpr uint16_t MAV_CMD_SLEEP_WAKE = 185;
constexpr uint16_t MAV_CMD_DO_REPOSITION = 192;
constexpr uint16_t MAV_CMD_DO_MOUNT_CONFIGURE = 204;
constexpr uint16_t MAV_CMD_DO_MOUNT_CONTROL = 205;
constexpr uint16_t MAV_CMD_DO_MOTOR_TEST = 209;
constexpr uint16_t MAV_CMD_PREFLIGHT_CALIBRATION = 241;
constexpr uint16_t MAV_CMD_PREFLIGHT_STORAGE = 245;
constexpr uint16_t MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN = 246;
constexpr uint16_t MAV_CMD_MISSION_START = 300;
constexpr uint16_t MAV_CMD_COMPONENT_ARM_DISARM = 400;
constexpr uint16_t MAV_CMD_GET_HOME_POSITION = 410;

// ---- MAV_AUTOPILOT and MAV_TYPE, as the state report carries them ----------------

constexpr uint8_t MAV_AUTOPILOT_ARDUPILOT = 3;
constexpr uint8_t MAV_AUTOPILOT_PX4 = 12;

constexpr uint8_t MAV_TYPE_FIXED_WING = 1;

// ---- MAV_STATE: the system status the state report carries ----------------------

constexpr uint8_t MAV_STATE_STANDBY = 3;  // ready, on the ground
constexpr uint8_t MAV_STATE_ACTIVE = 4;   // flying

// ---- mode names the nodes switch into, as the bridge's "custom_mode" -------------

// PX4
constexpr char PX4_MODE_OFFBOARD[] = "OFFBOARD";
constexpr char PX4_MODE_TAKEOFF[] = "AUTO.TAKEOFF";
constexpr char PX4_MODE_LAND[] = "AUTO.LAND";
constexpr char PX4_MODE_RTL[] = "AUTO.RTL";
constexpr char PX4_MODE_MISSION[] = "AUTO.MISSION";
constexpr char PX4_MODE_LOITER[] = "AUTO.LOITER";

// ArduPilot
constexpr char APM_MODE_GUIDED[] = "GUIDED";
constexpr char APM_MODE_LAND[] = "LAND";
constexpr char APM_MODE_RTL[] = "RTL";
constexpr char APM_MODE_AUTO[] = "AUTO";
constexpr char APM_MODE_LOITER[] = "LOITER";
constexpr char APM_MODE_BRAKE[] = "BRAKE";

}  // namespace zarl_common
