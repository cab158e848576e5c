/*
 * Pure functions map DJI's flight status to a vehicle state and stick axes to RC pulse widths.
 * dji_vehicle_state derives armed from dji_on_ground.
 */
#include "telemix/telemix_logic.h"

#include <cmath>

namespace telemix
{

bool dji_on_ground(uint8_t flight_status, bool legacy_firmware)
{
  if (legacy_firmware)
    return flight_status == 1 || flight_status == 5;
  return flight_status == 0 || flight_status == 1;
}

mavros_msgs::State dji_vehicle_state(uint8_t flight_status, bool legacy_firmware)
{
  const bool armed = !dji_on_ground(flight_status, legacy_firmware);
  mavros_msgs::State state;
  state.connected = true;
  state.armed = armed;
  state.guided = false;
  state.mode = "UNMAPPED|DJI";
  state.mav_type = 0;
  state.mav_autopilot = kDjiAutopilot;
  state.mav_sys_status = armed ? 4 : 3;
  return state;
}

uint16_t rc_channel_from_axis(double axis)
{
  // For example, axis 0.25 gives 1.25 * 500 + 1000 = 1625 us. Any axis at or below -3 gives 0.
  const double pulse_us = (axis + 1.0) * 500.0 + 1000.0;
  // Casting NaN or an out-of-range double to uint16_t is undefined, so both clamps come before the
  // cast.
  if (std::isnan(pulse_us) || pulse_us <= 0.0)
    return 0;
  if (pulse_us >= 65535.0)
    return 65535;
  return static_cast<uint16_t>(pulse_us);  // truncation toward zero
}

}  // namespace telemix
