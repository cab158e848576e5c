// cargohand: the payload node. Serves the "payload/" services: gimbal set and
// configure (mount commands to the autopilot), the two general-purpose pins
// and two LEDs of the flight computer (kernel GPIO files), and the ADC stream
// configuration (autopilot parameters through knobkeeper). Runs
// single-threaded: every callback on the main spin.
#pragma once

#include <string>

#include <ros/ros.h>

#include <core_api/ConfigADC.h>
#include <core_api/GetSetGPIO.h>
#include <core_api/GimbalConfigure.h>
#include <core_api/GimbalSet.h>
#include <core_api/SetGPIODirection.h>
#include <core_api/SetLED.h>
#include <mavros_msgs/State.h>

#include "core_api_nodes/payload_api/gpio_files.h"

class PayloadAPI
{
 public:
  // `gpio_root` is the folder of the kernel's GPIO files; tests point it at a
  // temporary folder.
  explicit PayloadAPI(const std::string& gpio_root = "/sys/class/gpio");
  ~PayloadAPI();

  PayloadAPI(const PayloadAPI&) = delete;
  PayloadAPI& operator=(const PayloadAPI&) = delete;

 private:
  // ---- callbacks ----
  void vehicleStateCb(const mavros_msgs::State::ConstPtr& state);
  bool gimbalSetCb(core_api::GimbalSet::Request& req, core_api::GimbalSet::Response& res);
  bool gimbalConfigureCb(core_api::GimbalConfigure::Request& req, core_api::GimbalConfigure::Response& res);
  bool setGPIODirectionCb(core_api::SetGPIODirection::Request& req, core_api::SetGPIODirection::Response& res);
  bool getSetGPIOCb(core_api::GetSetGPIO::Request& req, core_api::GetSetGPIO::Response& res);
  bool setLEDCb(core_api::SetLED::Request& req, core_api::SetLED::Response& res);
  bool configADCCb(core_api::ConfigADC::Request& req, core_api::ConfigADC::Response& res);

  // ---- helpers ----
  bool is_ardupilot() const;
  bool board_gate_passes() const;
  // One COMMAND_LONG through "mavros/cmd/command"; true when it was accepted.
  bool send_command(uint16_t command, float p1, float p2, float p3, float p4, float p5, float p6, float p7);
  // The pin's direction flag ("gpio1" 18, "gpio2" 19).
  bool& pin_is_input(int gpio);

  enum class Text
  {
    Info,
    Error
  };
  // Fills success and message ("[INFO] " / "[ERROR] " + text) and logs
  // log_prefix + text: DEBUG for info texts, ERROR for error texts.
  template <class Response>
  void answer(Response& res, bool success, Text kind, const std::string& text,
              const char* log_prefix = "[PAYLOAD API] ");

  // ---- wiring ----
  ros::NodeHandle nh_;
  ros::ServiceServer set_gpio_direction_srv_;
  ros::ServiceServer get_set_gpio_srv_;
  ros::ServiceServer set_led_srv_;
  ros::ServiceServer gimbal_set_srv_;
  ros::ServiceServer gimbal_configure_srv_;
  ros::ServiceServer config_adc_srv_;
  ros::Subscriber state_sub_;

  // ---- state (main spin thread only: no lock) ----
  bool gpio18_is_input_ = false;             // last direction set for "gpio1"
  bool gpio19_is_input_ = false;             // last direction set for "gpio2"
  mavros_msgs::State::ConstPtr last_state_;  // empty until the first "mavros/state"
  bool is_dji_ = false;                      // "~is_dji"
  payload_api::GpioFiles gpio_files_;
};
