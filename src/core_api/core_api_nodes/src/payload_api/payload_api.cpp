/*
 * A ROS node that offers payload services. Gimbal commands go to mavros as COMMAND_LONG. GPIO
 * direction, GPIO level and LEDs are handled through GPIO files, and ADC channels through the
 * parameter get and set services. The constructor reads is_dji and advertises everything;
 * vehicleStateCb keeps the latest mavros state, which is_ardupilot reads. Pin directions live in
 * two flags that setGPIODirectionCb sets and getSetGPIOCb reads. Refusals go back in res.success
 * and res.message.
 */
#include "core_api_nodes/payload_api/payload_api.h"

#include <boardid/boardid.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamSet.h>
#include <mavros_msgs/CommandLong.h>
#include <zarl_common/answer.h>
#include <zarl_common/command_long.h>
#include <zarl_common/mavlink.h>
#include <zarl_common/numbers.h>

#include "core_api_nodes/payload_api/payload_logic.h"

using namespace payload_api;

// ---- wiring -----------------------------------------------------------------

PayloadAPI::PayloadAPI(const std::string& gpio_root) : gpio_files_(gpio_root)
{
  ros::NodeHandle private_nh("~");
  // Without the private parameter, is_dji_ keeps its default.
  if (private_nh.hasParam("is_dji"))
    private_nh.getParam("is_dji", is_dji_);

  gimbal_set_srv_ = nh_.advertiseService("payload/gimbal_set", &PayloadAPI::gimbalSetCb, this);
  gimbal_configure_srv_ = nh_.advertiseService("payload/gimbal_configure", &PayloadAPI::gimbalConfigureCb, this);
  set_gpio_direction_srv_ = nh_.advertiseService("payload/set_gpio_direction", &PayloadAPI::setGPIODirectionCb, this);
  get_set_gpio_srv_ = nh_.advertiseService("payload/get_set_gpio", &PayloadAPI::getSetGPIOCb, this);
  set_led_srv_ = nh_.advertiseService("payload/set_led", &PayloadAPI::setLEDCb, this);
  config_adc_srv_ = nh_.advertiseService("payload/config_adc", &PayloadAPI::configADCCb, this);

  // A queue of one is enough, because only the latest state is kept.
  state_sub_ = nh_.subscribe("mavros/state", 1, &PayloadAPI::vehicleStateCb, this);
}

PayloadAPI::~PayloadAPI()
{
  // Inputs first: no callback may run on a half-destroyed node.
  state_sub_.shutdown();
  gimbal_set_srv_.shutdown();
  gimbal_configure_srv_.shutdown();
  set_gpio_direction_srv_.shutdown();
  get_set_gpio_srv_.shutdown();
  set_led_srv_.shutdown();
  config_adc_srv_.shutdown();
}

// ---- callbacks --------------------------------------------------------------

void PayloadAPI::vehicleStateCb(const mavros_msgs::State::ConstPtr& state)
{
  // Until the first message arrives, last_state_ is empty and is_ardupilot returns false.
  last_state_ = state;
}

bool PayloadAPI::gimbalSetCb(core_api::GimbalSet::Request& req, core_api::GimbalSet::Response& res)
{
  ROS_INFO("Nav: Gimbal Set command received");
  res.success = false;
  if (is_dji_)
  {
    answer(res, false, Text::Error, "Gimbal Set API not supported for DJI");
    return true;
  }
  // The conversion depends on the autopilot, so it follows the last state received.
  const std::optional<MountAngles> angles = mount_angles(req.roll, req.pitch, req.yaw, is_ardupilot());
  if (!angles)
  {
    answer(res, false, Text::Error, "Invalid gimbal angles: roll, pitch and yaw must be finite radians");
    return true;
  }
  // DO_MOUNT_CONTROL takes pitch, roll and yaw as params 1 to 3 and the mount mode as param 7.
  if (send_command(CMD_DO_MOUNT_CONTROL, angles->pitch, angles->roll, angles->yaw, 0, 0, 0,
                   MOUNT_MODE_MAVLINK_TARGETING))
    answer(res, true, Text::Info, "Vehicle accepted gimbal set call");
  else
    answer(res, false, Text::Error, "Vehicle rejected gimbal set call");
  return true;
}

bool PayloadAPI::gimbalConfigureCb(core_api::GimbalConfigure::Request& req, core_api::GimbalConfigure::Response& res)
{
  ROS_INFO("Nav: Gimbal Configure command received");
  res.success = false;
  if (is_dji_)
  {
    answer(res, false, Text::Error, "Gimbal Configure API not supported for DJI");
    return true;
  }
  if (is_ardupilot())
  {
    answer(res, false, Text::Error, "Gimbal_configure service is not available for APM");
    return true;
  }
  // DO_MOUNT_CONFIGURE takes the mount mode as param 1 and the roll, pitch and yaw stabilisation
  // flags as params 2 to 4.
  if (send_command(CMD_DO_MOUNT_CONFIGURE, MOUNT_MODE_MAVLINK_TARGETING, req.stab_roll, req.stab_pitch, req.stab_yaw, 0,
                   0, 0))
    answer(res, true, Text::Info, "Vehicle accepted gimbal configure call");
  else
    answer(res, false, Text::Error, "Vehicle rejected gimbal configure call");
  return true;
}

bool PayloadAPI::setGPIODirectionCb(core_api::SetGPIODirection::Request& req, core_api::SetGPIODirection::Response& res)
{
  res.success = false;
  if (!board_gate_passes())
  {
    answer(res, false, Text::Error, "set_gpio_direction API is only available for ZarlPOD/PRO");
    return true;
  }
  const std::optional<int> gpio = gpio_number_of_pin(req.pin);
  if (!gpio)
  {
    answer(res, false, Text::Error, "Invalid gpio. Try gpio1 or gpio2");
    return true;
  }
  // The flag follows the pin only once the kernel took the new direction.
  const std::string path = gpio_files_.direction_path(*gpio);
  // A true direction means input ("in"); false means output ("out").
  if (!GpioFiles::write(path, req.direction ? "in" : "out"))
  {
    answer(res, false, Text::Error, "Unable to write " + path);
    return true;
  }
  pin_is_input(*gpio) = req.direction;
  answer(res, true, Text::Info, "set_gpio_direction API successful");
  return true;
}

bool PayloadAPI::getSetGPIOCb(core_api::GetSetGPIO::Request& req, core_api::GetSetGPIO::Response& res)
{
  res.success = false;
  res.state = false;
  if (!board_gate_passes())
  {
    answer(res, false, Text::Error, "get_set_gpio API is only available for ZarlPOD/PRO", "Payload: ");
    return true;
  }
  const std::optional<int> gpio = gpio_number_of_pin(req.pin);
  if (!gpio)
  {
    answer(res, false, Text::Error, "Invalid gpio. Try gpio1 or gpio2");
    return true;
  }
  const std::string path = gpio_files_.value_path(*gpio);
  // An input pin is read and req.state is ignored; an output pin is written with req.state.
  if (pin_is_input(*gpio))
  {
    const std::optional<std::string> level = GpioFiles::read_word(path);
    if (!level)
    {
      answer(res, false, Text::Error, "Unable to read " + path);
      return true;
    }
    // Any word other than "0" counts as high.
    res.state = *level != "0";
  }
  else if (!GpioFiles::write(path, req.state ? "1" : "0"))
  {
    answer(res, false, Text::Error, "Unable to write " + path);
    return true;
  }
  res.success = true;
  res.message.clear();
  return true;
}

bool PayloadAPI::setLEDCb(core_api::SetLED::Request& req, core_api::SetLED::Response& res)
{
  res.success = false;
  if (!board_gate_passes())
  {
    answer(res, false, Text::Error, "set_led API is only available for ZarlPOD/PRO");
    return true;
  }
  const std::optional<int> gpio = gpio_number_of_led(req.led);
  if (!gpio)
  {
    answer(res, false, Text::Error, "Invalid LED. Try led1 or led2");
    return true;
  }
  // Active-low: 0 switches the LED on.
  const std::string level = req.state ? "0" : "1";
  const std::string path = gpio_files_.value_path(*gpio);
  if (!GpioFiles::write(path, level))
  {
    answer(res, false, Text::Error, "Unable to write " + path);
    return true;
  }
  const std::optional<std::string> read_back = GpioFiles::read_word(path);
  if (!read_back)
  {
    answer(res, false, Text::Error, "Unable to read " + path);
    return true;
  }
  // Reports success only when the level read back is the one just written.
  res.success = *read_back == level;
  res.message.clear();
  return true;
}

bool PayloadAPI::configADCCb(core_api::ConfigADC::Request& req, core_api::ConfigADC::Response& res)
{
  res.success = false;
  if (!board_gate_passes())
  {
    answer(res, false, Text::Error, "ConfigADC API is only available for ZarlPOD/PRO");
    return true;
  }
  if (!adc_stream_rate_ok(req.stream_rate))
  {
    answer(res, false, Text::Error, "Invalid ADC stream rate. Try 0 to 1073741823.");
    return true;
  }

  // Both channels' current settings: one channel may only be switched off
  // while the other is off too.
  int conf[2] = {0, 0};
  const char* names[2] = {"ADC_CH1_CONF", "ADC_CH2_CONF"};
  // Both values are read before the channel is checked, so an invalid channel still costs two
  // service calls.
  for (int i = 0; i < 2; ++i)
  {
    core_api::ParamGet get;
    get.request.param_id = names[i];
    // Creates a new client for each call.
    ros::ServiceClient client = nh_.serviceClient<core_api::ParamGet>("param/param_get");
    if (!client.call(get) || !get.response.success)
    {
      answer(res, false, Text::Error, std::string("Unable to retrieve previous value of ") + names[i], "[payload] ");
      return true;
    }
    const std::optional<int32_t> value = zarl_common::leading_int32(get.response.param_info.param_value);
    if (!value)
      return false;  // not an integer: the call fails as a whole
    conf[i] = *value;
  }

  if (req.channel != 1 && req.channel != 2)
  {
    answer(res, false, Text::Error, "Invalid ADC channel. Try 1 or 2.");
    return true;
  }
  // The new value is built from the requested rate and the other channel's current setting.
  const int other = req.channel == 1 ? conf[1] : conf[0];
  core_api::ParamSet set;
  // Channel 1 or 2 selects names[0] or names[1].
  set.request.param_info.param_id = names[req.channel - 1];
  set.request.param_info.param_value = adc_channel_value(req.stream_rate, other);
  ros::ServiceClient client = nh_.serviceClient<core_api::ParamSet>("param/param_set");
  if (client.call(set) && set.response.success)
  {
    res.success = true;
    res.message.clear();
    return true;
  }
  // knobkeeper's own text goes back to the caller.
  ROS_ERROR("[PAYLOAD API] Couldn't set ADC stream rate");
  // The set service's message is passed back whether the call failed or the service refused the
  // value.
  res.message = set.response.message;
  return true;
}

// ---- helpers ----------------------------------------------------------------

bool PayloadAPI::is_ardupilot() const
{
  // False while no state has arrived.
  return last_state_ && last_state_->mav_autopilot == zarl_common::MAV_AUTOPILOT_ARDUPILOT;
}

bool PayloadAPI::board_gate_passes() const
{
  return get_device_type() == FLIGHT_COMPUTER_BOARD;
}

bool PayloadAPI::send_command(uint16_t command, float p1, float p2, float p3, float p4, float p5, float p6, float p7)
{
  mavros_msgs::CommandLong srv = zarl_common::command_long(command, {p1, p2, p3, p4, p5, p6, p7});
  // Succeeds only when the call goes through and the vehicle reports success.
  ros::ServiceClient client = nh_.serviceClient<mavros_msgs::CommandLong>("mavros/cmd/command");
  return client.call(srv) && srv.response.success;
}

// Gpio 18 has its own flag; any other number shares the gpio19 flag.
bool& PayloadAPI::pin_is_input(int gpio)
{
  return gpio == 18 ? gpio18_is_input_ : gpio19_is_input_;
}

template <class Response>
void PayloadAPI::answer(Response& res, bool success, Text kind, const std::string& text, const char* log_prefix)
{
  zarl_common::error_or_info_answer(res, success, kind == Text::Error, log_prefix, text);
}
