// cargohand on the ROS graph: the real node hosted in-process with its GPIO
// files in a temporary folder, the simulated vehicle in place of the autopilot
// bridge and a parameter service double in place of knobkeeper.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ros/ros.h>

#include <boardid/boardid.h>
#include <core_api/ConfigADC.h>
#include <core_api/GetSetGPIO.h>
#include <core_api/GimbalConfigure.h>
#include <core_api/GimbalSet.h>
#include <core_api/SetGPIODirection.h>
#include <core_api/SetLED.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "../knobkeeper_double.h"
#include "core_api_nodes/payload_api/payload_api.h"
#include "node_test_main.h"

using vehicle_sim::Answer;
using vehicle_sim::call_service;
using vehicle_sim::SimulatedVehicle;
using vehicle_sim::wait_until;

namespace
{

// Seconds given as the limit to every call_service and wait_until in this file.
constexpr double WAIT_S = 10.0;
// A board name other than FLIGHT_COMPUTER_BOARD; assigning it to device_type makes the board-gated
// services refuse.
constexpr const char* OTHER_BOARD = "Nvidia TX2";

class PayloadNode : public testing::Test
{
 protected:
  void SetUp() override
  {
    // device_type is a global that the node checks when each call arrives. Every test therefore
    // starts on the supported board, and the board test changes it only after the node exists.
    device_type = FLIGHT_COMPUTER_BOARD;

    // A GPIO folder laid out like the kernel's, every pin an output at 0.
    char pattern[] = "/tmp/cargohand_gpio_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    // GPIO 18 and 19 back the pins gpio1 and gpio2, and 30 and 29 back the LEDs led1 and led2, as
    // the tests below check against these files.
    for (int gpio : {18, 19, 29, 30})
    {
      ASSERT_EQ(0, mkdir(dir(gpio).c_str(), 0755));
      // The files are created in advance because a write to a missing value file fails instead of
      // creating it, as the logic tests show.
      write_file(dir(gpio) + "/direction", "out");
      write_file(dir(gpio) + "/value", "0");
    }

    // Both channels start at zero because config_adc reads both channel values before it writes
    // one.
    knobkeeper_.set_value("ADC_CH1_CONF", "0.000000");
    knobkeeper_.set_value("ADC_CH2_CONF", "0.000000");

    vehicle_sim::Config config;
    config.publish_boot_complete = false;
    config.telemetry_rate_hz = 2.0;  // cargohand reads only the state
    sim_ = std::make_unique<SimulatedVehicle>(config);
    sim_->start();

    // The node is built on the temporary root, so every GPIO path it forms lies under root_.
    node_ = std::make_unique<PayloadAPI>(root_);
  }

  void TearDown() override
  {
    // The node goes first, then the vehicle whose services it calls; the GPIO folder is removed
    // only after both are gone.
    node_.reset();
    sim_.reset();
    // The mkdtemp path is wrapped in single quotes for the shell that std::system starts.
    const std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
  }

  std::string dir(int gpio) const { return root_ + "/gpio" + std::to_string(gpio); }
  std::string value_file(int gpio) const { return dir(gpio) + "/value"; }
  std::string direction_file(int gpio) const { return dir(gpio) + "/direction"; }

  // A temporary ofstream truncates the file, so after a write the file holds exactly text, with no
  // newline added.
  static void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string read_file(const std::string& path)
  {
    std::ifstream in(path);
    // A default-constructed istreambuf_iterator marks the end, so the whole file is returned with
    // its newlines. A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Puts a directory where a file was: opening it for writing fails, reading
  // it fails, even for root.
  static void make_unusable(const std::string& path)
  {
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
  }
  // Every entry under the GPIO folder with its content.
  std::map<std::string, std::string> gpio_tree() const
  {
    // Maps each top-level name to an empty string, and each file one level down, as name/file, to
    // its content. Comparing two snapshots then shows any file that was created, removed or
    // rewritten.
    std::map<std::string, std::string> tree;
    DIR* top = opendir(root_.c_str());
    while (dirent* entry = readdir(top))
    {
      const std::string name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      tree[name] = "";
      // opendir on a plain file returns null, so a top-level file would be kept with empty content
      // only.
      DIR* inner = opendir((root_ + "/" + name).c_str());
      while (inner && (entry = readdir(inner)))
      {
        const std::string file = name + "/" + entry->d_name;
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          tree[file] = read_file(root_ + "/" + file);
      }
      if (inner)
        closedir(inner);
    }
    closedir(top);
    return tree;
  }

  template <class Service>
  bool call(const std::string& name, Service& srv)
  {
    return call_service(name, srv, WAIT_S);
  }

  // Each builder below fills only the request of a fresh service object and leaves the response at
  // its defaults for the call to fill.
  core_api::GimbalSet gimbal(double roll, double pitch, double yaw)
  {
    core_api::GimbalSet srv;
    srv.request.roll = roll;
    srv.request.pitch = pitch;
    srv.request.yaw = yaw;
    return srv;
  }
  core_api::SetGPIODirection direction(const std::string& pin, bool input)
  {
    core_api::SetGPIODirection srv;
    srv.request.pin = pin;
    // true asks for an input and false for an output, as the tests read back "in" and "out".
    srv.request.direction = input;
    return srv;
  }
  core_api::GetSetGPIO get_set(const std::string& pin, bool state)
  {
    core_api::GetSetGPIO srv;
    srv.request.pin = pin;
    srv.request.state = state;
    return srv;
  }
  core_api::SetLED led(const std::string& name, bool on)
  {
    core_api::SetLED srv;
    srv.request.led = name;
    // state true means on; the files show the LEDs are driven active low.
    srv.request.state = on;
    return srv;
  }
  core_api::ConfigADC adc(int channel, int rate)
  {
    core_api::ConfigADC srv;
    srv.request.channel = channel;
    srv.request.stream_rate = rate;
    return srv;
  }

  // Switches the vehicle to ArduPilot and waits until cargohand refuses the
  // gimbal configuration as it does for ArduPilot; forgets the probes' commands.
  void become_ardupilot()
  {
    sim_->set_mav_autopilot(3);
    // The autopilot switch reaches the node some time after it is made, so the probe is repeated
    // until the ArduPilot refusal appears.
    ASSERT_TRUE(wait_until(
        [&] {
          core_api::GimbalConfigure probe;
          return call("payload/gimbal_configure", probe) &&
                 probe.response.message == "[ERROR] Gimbal_configure service is not available for APM";
        },
        WAIT_S));
    // Probes that ran before the switch took effect may have sent configure commands; clearing the
    // records keeps later counts to what each test sends itself.
    sim_->clear_records();
  }

  std::string root_;
  // Records the node's parameter get and set requests, holds values for them, and can be told to
  // refuse.
  KnobkeeperDouble knobkeeper_;
  std::unique_ptr<SimulatedVehicle> sim_;
  std::unique_ptr<PayloadAPI> node_;
};

// ---- gimbal -------------------------------------------------------------------

TEST_F(PayloadNode, GimbalSetSendsMountControlInDegreesOrCentidegrees)
{
  auto srv = gimbal(0.0, 0.5, 0.0);
  ASSERT_TRUE(call("payload/gimbal_set", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("[INFO] Vehicle accepted gimbal set call", srv.response.message);
  // 205 is MAVLink's mount-control command; exactly one must be sent per accepted call.
  auto sent = sim_->commands(205);
  ASSERT_EQ(1u, sent.size());
  // Before the switch the node sends degrees: 0.5 rad × 180/π ≈ 28.64789.
  EXPECT_FLOAT_EQ(28.64789f, sent[0].msg.param1);  // pitch
  EXPECT_EQ(0.0f, sent[0].msg.param2);             // roll
  EXPECT_EQ(0.0f, sent[0].msg.param3);             // yaw
  EXPECT_EQ(2.0f, sent[0].msg.param7);             // MAVLink targeting

  // ArduPilot: hundredths of a degree on all three axes.
  become_ardupilot();
  srv = gimbal(-0.5, 0.5, 3.14159265358979);
  ASSERT_TRUE(call("payload/gimbal_set", srv));
  EXPECT_TRUE(srv.response.success);
  sent = sim_->commands(205);
  ASSERT_EQ(1u, sent.size());
  // Centidegrees: 28.64789 × 100 = 2864.789, and π rad gives 180 × 100 = 18000 for yaw.
  EXPECT_FLOAT_EQ(2864.789f, sent[0].msg.param1);   // pitch
  EXPECT_FLOAT_EQ(-2864.789f, sent[0].msg.param2);  // roll
  EXPECT_FLOAT_EQ(18000.0f, sent[0].msg.param3);    // yaw
  EXPECT_EQ(2.0f, sent[0].msg.param7);
}

TEST_F(PayloadNode, GimbalRefusesNonFiniteAnglesAndReportsRejections)
{
  // 1e300 is finite as a double, but in degrees it overflows float32, so it gets the same refusal
  // as NaN and the infinities.
  for (const auto& angles :
       {gimbal(std::nan(""), 0, 0), gimbal(0, INFINITY, 0), gimbal(0, 0, -INFINITY), gimbal(1e300, 0, 0)})
  {
    auto srv = angles;
    ASSERT_TRUE(call("payload/gimbal_set", srv));
    EXPECT_FALSE(srv.response.success);
    EXPECT_EQ("[ERROR] Invalid gimbal angles: roll, pitch and yaw must be finite radians", srv.response.message);
  }
  // No command reached the vehicle for any refused angle, so the check comes before anything is
  // sent.
  EXPECT_TRUE(sim_->commands().empty());

  // With Refuse, the vehicle answers the command call unsuccessfully. The node reports this as a
  // rejection, while the service call itself still succeeds.
  sim_->set_service_answer("mavros/cmd/command", Answer::Refuse);
  auto srv = gimbal(0.1, 0.2, 0.3);
  ASSERT_TRUE(call("payload/gimbal_set", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] Vehicle rejected gimbal set call", srv.response.message);
}

TEST_F(PayloadNode, GimbalConfigureOnPx4ButNotOnArduPilot)
{
  core_api::GimbalConfigure srv;
  // The stabilise flags reach params 2 to 4 as 1/0 floats in the order roll, pitch, yaw, with
  // param1 fixed at 2.
  srv.request.stab_roll = 1;
  srv.request.stab_pitch = 0;
  srv.request.stab_yaw = 1;
  ASSERT_TRUE(call("payload/gimbal_configure", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("[INFO] Vehicle accepted gimbal configure call", srv.response.message);
  const auto sent = sim_->commands(204);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2.0f, sent[0].msg.param1);
  EXPECT_EQ(1.0f, sent[0].msg.param2);
  EXPECT_EQ(0.0f, sent[0].msg.param3);
  EXPECT_EQ(1.0f, sent[0].msg.param4);

  become_ardupilot();
  ASSERT_TRUE(call("payload/gimbal_configure", srv));
  EXPECT_FALSE(srv.response.success);
  // ArduPilot is refused before any command is sent.
  EXPECT_TRUE(sim_->commands().empty());
}

// ---- ADC ----------------------------------------------------------------------

TEST_F(PayloadNode, ConfigAdcWritesTheChannelValueThroughKnobkeeper)
{
  auto srv = adc(1, 5);
  ASSERT_TRUE(call("payload/config_adc", srv));
  EXPECT_TRUE(srv.response.success);
  // A successful config_adc leaves the message empty, unlike the gimbal services.
  EXPECT_EQ("", srv.response.message);
  // Rate 5 with the other channel off gives 2 × 5 + 1 = 11.
  EXPECT_EQ("11", knobkeeper_.value("ADC_CH1_CONF").value());
  // Both channels are read, channel 1 first, even though only channel 1 changes.
  EXPECT_EQ((std::vector<std::string>{"ADC_CH1_CONF", "ADC_CH2_CONF"}), knobkeeper_.get_requests());

  // Rate 0 switches the channel off only while the other one is off too.
  srv = adc(1, 0);
  ASSERT_TRUE(call("payload/config_adc", srv));
  EXPECT_EQ("0", knobkeeper_.value("ADC_CH1_CONF").value());
  // Channel 1 is now non-zero, so switching channel 2 to rate 0 writes 1 instead of 0.
  knobkeeper_.set_value("ADC_CH1_CONF", "3.000000");
  srv = adc(2, 0);
  ASSERT_TRUE(call("payload/config_adc", srv));
  EXPECT_TRUE(srv.response.success);
  EXPECT_EQ("1", knobkeeper_.value("ADC_CH2_CONF").value());

  // Channel 3: both reads, then the refusal; nothing written.
  const size_t sets = knobkeeper_.set_requests().size();
  srv = adc(3, 5);
  ASSERT_TRUE(call("payload/config_adc", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] Invalid ADC channel. Try 1 or 2.", srv.response.message);
  EXPECT_EQ(sets, knobkeeper_.set_requests().size());
}

TEST_F(PayloadNode, ConfigAdcPassesKnobkeepersRefusalOnAndRefusesBadRates)
{
  // From here on every set is refused, and the node passes the refusal back as its own message.
  knobkeeper_.refuse_sets();
  auto srv = adc(1, 5);
  ASSERT_TRUE(call("payload/config_adc", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("Cannot Set Parameter: ADC_CH1_CONF ..try again", srv.response.message);

  // A failing read of either channel stops the call before anything is written.
  knobkeeper_.refuse_get("ADC_CH2_CONF");
  ASSERT_TRUE(call("payload/config_adc", srv));
  EXPECT_FALSE(srv.response.success);
  EXPECT_EQ("[ERROR] Unable to retrieve previous value of ADC_CH2_CONF", srv.response.message);

  // A value text without a leading integer fails the call itself.
  knobkeeper_.set_value("ADC_CH1_CONF", "off");
  // The call returning false means the handler itself failed, not merely that success was false.
  EXPECT_FALSE(call("payload/config_adc", srv));

  const size_t gets = knobkeeper_.get_requests().size();
  // 1073741824 is the first rate for which 2 × rate + 1 exceeds int32. Each of these rates is
  // refused before any parameter read, as the unchanged get count shows.
  for (int rate : {-1, 1073741824, 2147483647})
  {
    srv = adc(1, rate);
    ASSERT_TRUE(call("payload/config_adc", srv)) << rate;
    EXPECT_FALSE(srv.response.success);
    EXPECT_EQ("[ERROR] Invalid ADC stream rate. Try 0 to 1073741823.", srv.response.message);
  }
  EXPECT_EQ(gets, knobkeeper_.get_requests().size());
}

// ---- GPIO and LEDs ------------------------------------------------------------

TEST_F(PayloadNode, GpioDirectionAndValueFilesHoldWhatIsWritten)
{
  // A pin never set counts as an output: the level is written.
  auto out = get_set("gpio1", true);
  ASSERT_TRUE(call("payload/get_set_gpio", out));
  EXPECT_TRUE(out.response.success);
  // state stays false for an output, because it is only filled from the file when the pin is an
  // input.
  EXPECT_FALSE(out.response.state);
  EXPECT_EQ("", out.response.message);
  // gpio1 is GPIO 18, and the level is written as "1" with no newline.
  EXPECT_EQ("1", read_file(value_file(18)));

  auto in = direction("gpio2", true);
  ASSERT_TRUE(call("payload/set_gpio_direction", in));
  EXPECT_TRUE(in.response.success);
  EXPECT_EQ("[INFO] set_gpio_direction API successful", in.response.message);
  EXPECT_EQ("in", read_file(direction_file(19)));

  // An input is read: high unless the first word is 0; nothing is written.
  write_file(value_file(19), "1\n");
  auto read = get_set("gpio2", false);
  ASSERT_TRUE(call("payload/get_set_gpio", read));
  EXPECT_TRUE(read.response.success);
  EXPECT_TRUE(read.response.state);
  // The file still holds "1\n", so reading an input wrote nothing.
  EXPECT_EQ("1\n", read_file(value_file(19)));
  write_file(value_file(19), "0\n");
  ASSERT_TRUE(call("payload/get_set_gpio", read));
  EXPECT_FALSE(read.response.state);

  auto back = direction("gpio2", false);
  ASSERT_TRUE(call("payload/set_gpio_direction", back));
  EXPECT_EQ("out", read_file(direction_file(19)));
  auto drive = get_set("gpio2", true);
  ASSERT_TRUE(call("payload/get_set_gpio", drive));
  EXPECT_EQ("1", read_file(value_file(19)));
}

TEST_F(PayloadNode, FailedGpioFilesAreErrorsAndLeaveTheDirectionAlone)
{
  make_unusable(direction_file(18));
  auto in = direction("gpio1", true);
  ASSERT_TRUE(call("payload/set_gpio_direction", in));
  EXPECT_FALSE(in.response.success);
  // The message names the full path that could not be written.
  EXPECT_EQ("[ERROR] Unable to write " + direction_file(18), in.response.message);
  // Still an output: the level is written, not read.
  auto drive = get_set("gpio1", true);
  ASSERT_TRUE(call("payload/get_set_gpio", drive));
  EXPECT_TRUE(drive.response.success);
  EXPECT_EQ("1", read_file(value_file(18)));

  // An input whose value cannot be read is never reported high.
  auto in2 = direction("gpio2", true);
  ASSERT_TRUE(call("payload/set_gpio_direction", in2));
  ASSERT_TRUE(in2.response.success);
  // The file is broken after the direction write succeeded, so the node treats gpio2 as an input
  // and has to read this value file.
  make_unusable(value_file(19));
  auto read = get_set("gpio2", false);
  ASSERT_TRUE(call("payload/get_set_gpio", read));
  EXPECT_FALSE(read.response.success);
  EXPECT_FALSE(read.response.state);
  EXPECT_EQ("[ERROR] Unable to read " + value_file(19), read.response.message);

  // An output whose value cannot be written.
  make_unusable(value_file(18));
  ASSERT_TRUE(call("payload/get_set_gpio", drive));
  EXPECT_FALSE(drive.response.success);
  EXPECT_EQ("[ERROR] Unable to write " + value_file(18), drive.response.message);
}

TEST_F(PayloadNode, LedsAreActiveLowAndChecked)
{
  auto on = led("led1", true);
  ASSERT_TRUE(call("payload/set_led", on));
  EXPECT_TRUE(on.response.success);
  EXPECT_EQ("", on.response.message);
  // Active low: turning led1 on drives GPIO 30 to 0, and turning led2 off drives GPIO 29 to 1.
  EXPECT_EQ("0", read_file(value_file(30)));

  auto off = led("led2", false);
  ASSERT_TRUE(call("payload/set_led", off));
  EXPECT_TRUE(off.response.success);
  EXPECT_EQ("1", read_file(value_file(29)));

  make_unusable(value_file(29));
  ASSERT_TRUE(call("payload/set_led", off));
  EXPECT_FALSE(off.response.success);
  EXPECT_EQ("[ERROR] Unable to write " + value_file(29), off.response.message);
}

TEST_F(PayloadNode, NamesOutsideTheTableTouchNoFile)
{
  const auto before = gpio_tree();
  // The list includes a path escape, the raw GPIO name and an empty string. None of them is in the
  // pin table, so each is refused before any file is touched.
  for (const char* pin : {"gpio3", "../gpio18", "gpio18", ""})
  {
    auto dir_srv = direction(pin, true);
    ASSERT_TRUE(call("payload/set_gpio_direction", dir_srv));
    EXPECT_FALSE(dir_srv.response.success);
    EXPECT_EQ("[ERROR] Invalid gpio. Try gpio1 or gpio2", dir_srv.response.message);
    auto value_srv = get_set(pin, true);
    ASSERT_TRUE(call("payload/get_set_gpio", value_srv));
    EXPECT_FALSE(value_srv.response.success);
    EXPECT_EQ("[ERROR] Invalid gpio. Try gpio1 or gpio2", value_srv.response.message);
  }
  // gpio1 is a valid pin name but not an LED name, so the pin and LED tables do not cross.
  for (const char* name : {"led3", "../gpio30", "gpio1"})
  {
    auto srv = led(name, true);
    ASSERT_TRUE(call("payload/set_led", srv));
    EXPECT_FALSE(srv.response.success);
    EXPECT_EQ("[ERROR] Invalid LED. Try led1 or led2", srv.response.message);
  }
  // Equal snapshots mean that no refused call created, removed or changed any file.
  EXPECT_EQ(before, gpio_tree());
}

TEST_F(PayloadNode, PinLedAndAdcServicesRefuseOtherBoards)
{
  // device_type is changed after the node was built, and the refusals below show the board is
  // checked at each call.
  device_type = OTHER_BOARD;
  const auto before = gpio_tree();
  auto dir_srv = direction("gpio1", true);
  ASSERT_TRUE(call("payload/set_gpio_direction", dir_srv));
  EXPECT_EQ("[ERROR] set_gpio_direction API is only available for ZarlPOD/PRO", dir_srv.response.message);
  auto value_srv = get_set("gpio1", true);
  ASSERT_TRUE(call("payload/get_set_gpio", value_srv));
  EXPECT_EQ("[ERROR] get_set_gpio API is only available for ZarlPOD/PRO", value_srv.response.message);
  auto led_srv = led("led1", true);
  ASSERT_TRUE(call("payload/set_led", led_srv));
  EXPECT_EQ("[ERROR] set_led API is only available for ZarlPOD/PRO", led_srv.response.message);
  auto adc_srv = adc(1, 5);
  ASSERT_TRUE(call("payload/config_adc", adc_srv));
  EXPECT_EQ("[ERROR] ConfigADC API is only available for ZarlPOD/PRO", adc_srv.response.message);
  EXPECT_FALSE(dir_srv.response.success || value_srv.response.success || led_srv.response.success ||
               adc_srv.response.success);
  EXPECT_EQ(before, gpio_tree());
  // No parameter read happened, so the board check for the ADC comes before the reads.
  EXPECT_TRUE(knobkeeper_.get_requests().empty());

  // The gimbal does not look at the board.
  auto gimbal_srv = gimbal(0, 0.5, 0);
  ASSERT_TRUE(call("payload/gimbal_set", gimbal_srv));
  EXPECT_TRUE(gimbal_srv.response.success);
}

}  // namespace

int main(int argc, char** argv)
{
  // cargohand's single thread: the process's global queue, one spinner.
  return payload_test::run_node_tests(argc, argv, "test_payload_api_node");
}
