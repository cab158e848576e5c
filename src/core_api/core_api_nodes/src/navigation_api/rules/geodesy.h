// Conversions between the autopilot's local NED frame and latitude/longitude.
//
// Azimuthal equidistant projection on a sphere, reproduced number for number
// with the autopilot's own projection: the truncated degree constant
// (zarl_common/angles.h) and the float32 steps below are on purpose (the local origin that the autopilot
// reports must reproject to the same latitude and longitude it uses).
// No ROS here; the node wires these to its members.
#pragma once

#include <array>
#include <cstdint>

namespace navigation_api
{

constexpr double PI = 3.141592653589793;
// Earth radius, metres (a float32 constant in the reprojection).
constexpr double EARTH_RADIUS_M = 6371000.0;
constexpr float EARTH_RADIUS_M_F = 6371000.0f;

// Projection reference: the local origin on the globe.
struct MapProjectionReference
{
  double lat_rad = 0.0;
  double lon_rad = 0.0;
  double sin_lat = 0.0;
  double cos_lat = 0.0;
  bool init_done = false;
};

// Sets the reference at (lat_deg, lon_deg). Always returns 0.
int map_projection_init(MapProjectionReference& ref, double lat_deg, double lon_deg);

// Local north x_m, east y_m (float32 in) to latitude and longitude in degrees.
// Returns -1 and leaves the outputs untouched when the reference is not set.
int map_projection_reproject(const MapProjectionReference& ref, float x_m, float y_m, double& lat_deg, double& lon_deg);

// NED offset of point 1 from point 0 (degrees, degrees, metres up), float32
// out. Uses no reference. Always returns 0.
int map_delta_ned(double lat0_deg, double lon0_deg, double alt0_m, double lat1_deg, double lon1_deg, double alt1_m,
                  float& north_m, float& east_m, float& down_m);

// A local position is usable when it is finite and not at the horizontal
// origin (what the autopilot reports before it has a position).
bool local_position_valid(double x_m, double y_m, double z_m);

// A global fix counts when its status says it has a fix (status >= 0) and
// its numbers are finite.
bool global_fix_valid(int8_t status, double lat_deg, double lon_deg, double alt_m);

// Rotates a body-frame vector into the local NED frame by the heading only
// (yaw as float32, sine and cosine in float32); z passes unchanged.
std::array<double, 3> body_to_ned(float yaw_rad, const std::array<double, 3>& body);

}  // namespace navigation_api
