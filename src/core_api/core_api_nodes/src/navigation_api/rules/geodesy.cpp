/*
 * Converts between local north/east metres and latitude/longitude on a sphere, checks whether
 * local positions and global fixes can be used, and turns body-frame vectors by heading.
 * map_projection_init must run on a reference before map_projection_reproject, which returns -1
 * until init_done is set. map_delta_ned works the other way, from two fixes to an offset, and
 * needs no reference.
 */
#include "rules/geodesy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <zarl_common/angles.h>

namespace navigation_api
{

int map_projection_init(MapProjectionReference& ref, double lat_deg, double lon_deg)
{
  ref.lat_rad = lat_deg * zarl_common::DEG_TO_RAD;
  ref.lon_rad = lon_deg * zarl_common::DEG_TO_RAD;
  // Sine and cosine of the reference latitude are worked out once here and reused by every
  // reprojection.
  ref.sin_lat = std::sin(ref.lat_rad);
  ref.cos_lat = std::cos(ref.lat_rad);
  ref.init_done = true;
  return 0;
}

int map_projection_reproject(const MapProjectionReference& ref, float x_m, float y_m, double& lat_deg, double& lon_deg)
{
  if (!ref.init_done)
  {
    return -1;
  }
  // Metres to angle: divided in float32, then widened.
  const double x_rad = static_cast<double>(x_m / EARTH_RADIUS_M_F);
  const double y_rad = static_cast<double>(y_m / EARTH_RADIUS_M_F);
  // Angular distance: sum rounded to float32, root taken in float32.
  const float sum_sq = static_cast<float>(x_rad * x_rad + y_rad * y_rad);
  const double c = static_cast<double>(std::sqrt(sum_sq));

  double lat_rad;
  double lon_rad;
  // At c = 0 the divisions by c below would be 0/0, so a point at or within rounding of the origin
  // (x = y = 0) takes the reference latitude and longitude.
  if (std::fabs(c) > DBL_EPSILON)
  {
    const double sin_c = std::sin(c);
    const double cos_c = std::cos(c);
    lat_rad = std::asin(cos_c * ref.sin_lat + (x_rad * sin_c * ref.cos_lat) / c);
    lon_rad = ref.lon_rad + std::atan2(y_rad * sin_c, c * ref.cos_lat * cos_c - x_rad * ref.sin_lat * sin_c);
  }
  else
  {
    lat_rad = ref.lat_rad;
    lon_rad = ref.lon_rad;
  }
  lat_deg = lat_rad * 180.0 / PI;
  lon_deg = lon_rad * 180.0 / PI;
  return 0;
}

int map_delta_ned(double lat0_deg, double lon0_deg, double alt0_m, double lat1_deg, double lon1_deg, double alt1_m,
                  float& north_m, float& east_m, float& down_m)
{
  const double lat0 = lat0_deg * zarl_common::DEG_TO_RAD;
  const double lon0 = lon0_deg * zarl_common::DEG_TO_RAD;
  const double lat1 = lat1_deg * zarl_common::DEG_TO_RAD;
  const double lon1 = lon1_deg * zarl_common::DEG_TO_RAD;
  const double sin_lat0 = std::sin(lat0);
  const double cos_lat0 = std::cos(lat0);
  const double sin_lat1 = std::sin(lat1);
  const double cos_lat1 = std::cos(lat1);
  const double d_lon = lon1 - lon0;
  const double cos_d_lon = std::cos(d_lon);

  // Rounding can push the cosine of the angular distance just past ±1, where acos would return
  // NaN, so it is clamped first.
  const double a = std::min(1.0, std::max(-1.0, sin_lat0 * sin_lat1 + cos_lat0 * cos_lat1 * cos_d_lon));
  const double c = std::acos(a);
  // k = c / sin(c) tends to 1 as c shrinks, so two equal fixes give k = 1 and a zero offset
  // instead of 0/0.
  const double k = (std::fabs(c) < DBL_EPSILON) ? 1.0 : (c / std::sin(c));

  // Computed in double, stored as float32.
  north_m = static_cast<float>(k * (cos_lat0 * sin_lat1 - sin_lat0 * cos_lat1 * cos_d_lon) * EARTH_RADIUS_M);
  east_m = static_cast<float>(k * cos_lat1 * std::sin(d_lon) * EARTH_RADIUS_M);
  // Up difference rounded to float32 before the sign change: NED down.
  down_m = -static_cast<float>(alt1_m - alt0_m);
  return 0;
}

bool local_position_valid(double x_m, double y_m, double z_m)
{
  // Float32 epsilon, compared in double.
  constexpr double eps = 1.1920928955078125e-07;
  const bool finite = std::isfinite(x_m) && std::isfinite(y_m) && std::isfinite(z_m);
  // z is not looked at: (0, 0, -5) is still invalid, while (0.001, 0, 0) is valid.
  return finite && !(std::fabs(x_m) < eps && std::fabs(y_m) < eps);
}

bool global_fix_valid(int8_t status, double lat_deg, double lon_deg, double alt_m)
{
  // Any negative status means no fix, whatever the numbers are.
  return status >= 0 && std::isfinite(lat_deg) && std::isfinite(lon_deg) && std::isfinite(alt_m);
}

std::array<double, 3> body_to_ned(float yaw_rad, const std::array<double, 3>& body)
{
  // float32 on purpose; the rotation entries are widened to double.
  const double s = static_cast<double>(std::sin(yaw_rad));
  const double c = static_cast<double>(std::cos(yaw_rad));
  // Yaw pi/2 turns body (1, 0, z) into about (0, 1, z): forward becomes east.
  return {c * body[0] - s * body[1], s * body[0] + c * body[1], body[2]};
}

}  // namespace navigation_api
