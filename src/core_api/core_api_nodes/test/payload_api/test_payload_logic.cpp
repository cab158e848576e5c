// cargohand's pure logic and its GPIO file access in a temporary folder.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core_api_nodes/payload_api/gpio_files.h"
#include "core_api_nodes/payload_api/payload_logic.h"

using namespace payload_api;

namespace
{

// Names map only on an exact match: case, trailing spaces, path pieces and bare numbers are all
// rejected, and pin and LED names do not cross.
TEST(HardwareNames, OnlyTheFixedTableMapsToGpios)
{
  EXPECT_EQ(18, gpio_number_of_pin("gpio1").value());
  EXPECT_EQ(19, gpio_number_of_pin("gpio2").value());
  EXPECT_EQ(30, gpio_number_of_led("led1").value());
  EXPECT_EQ(29, gpio_number_of_led("led2").value());
  for (const char* bad : {"gpio3", "GPIO1", "gpio1 ", "led1", "../gpio18", "18", ""})
    EXPECT_FALSE(gpio_number_of_pin(bad).has_value()) << bad;
  for (const char* bad : {"led3", "gpio1", "led1/../../x", ""})
    EXPECT_FALSE(gpio_number_of_led(bad).has_value()) << bad;
}

TEST(MountAngles, RadiansToDegreesAndArduPilotCentidegrees)
{
  struct Case
  {
    double roll, pitch, yaw;
    bool ardupilot;
    float roll_out, pitch_out, yaw_out;
  };
  // Each radian value is multiplied by 180/π, and the ArduPilot cases then multiply all three axes
  // by 100, e.g. 0.25 rad → 14.323945° → 1432.3945.
  const Case cases[] = {
      {0.0, 0.01745329251994, 0.0, false, 0.0f, 1.0f, 0.0f},
      {0.0, 0.01745329251994, 0.0, true, 0.0f, 100.0f, 0.0f},
      {0.0, 0.5, 0.0, false, 0.0f, 28.64789f, 0.0f},
      {0.0, 0.5, 0.0, true, 0.0f, 2864.789f, 0.0f},
      {-0.5, 0.0, 3.14159265358979, false, -28.64789f, 0.0f, 180.0f},
      {-0.5, 0.25, 3.14159265358979, true, -2864.789f, 1432.3945f, 18000.0f},  // all three in centidegrees
  };
  for (const Case& c : cases)
  {
    const std::optional<MountAngles> a = mount_angles(c.roll, c.pitch, c.yaw, c.ardupilot);
    ASSERT_TRUE(a.has_value());
    EXPECT_FLOAT_EQ(c.roll_out, a->roll);
    EXPECT_FLOAT_EQ(c.pitch_out, a->pitch);
    EXPECT_FLOAT_EQ(c.yaw_out, a->yaw);
  }
  // float32 rounding of the double quotient, then the float32 multiplication.
  EXPECT_EQ(static_cast<float>(0.5 / 0.01745329251994) * 100.0f, mount_angles(0, 0.5, 0, true)->pitch);
}

TEST(MountAngles, NonFiniteOrOverflowingAnglesAreRefused)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(mount_angles(nan, 0, 0, false).has_value());
  EXPECT_FALSE(mount_angles(0, inf, 0, false).has_value());
  EXPECT_FALSE(mount_angles(0, 0, -inf, true).has_value());
  EXPECT_FALSE(mount_angles(1e300, 0, 0, false).has_value());  // beyond float32 in degrees
  EXPECT_FALSE(mount_angles(0, 1e36, 0, true).has_value());    // fits in degrees, not in centidegrees
  // 1e36 rad is about 5.7e37 degrees, below float32's maximum of about 3.4e38, but times 100 it
  // goes past that maximum. Only the ArduPilot case is refused.
  EXPECT_TRUE(mount_angles(0, 1e36, 0, false).has_value());
}

TEST(AdcConfiguration, ChannelValueFromRateAndOtherChannel)
{
  struct Case
  {
    int32_t rate;
    int other;
    const char* value;
  };
  // A non-zero rate gives 2 × rate + 1, e.g. rate 1 → 3. Rate 0 gives 0 while the other channel is
  // 0 and 1 otherwise.
  const Case cases[] = {{5, 0, "11"}, {5, 3, "11"}, {0, 0, "0"},
                        {0, 3, "1"},  {1, 0, "3"},  {1073741823, 0, "2147483647"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.value, adc_channel_value(c.rate, c.other)) << c.rate << " other " << c.other;

  // The accepted range is 0 to 1073741823, the largest rate whose 2 × rate + 1 still fits in
  // int32.
  EXPECT_TRUE(adc_stream_rate_ok(0));
  EXPECT_TRUE(adc_stream_rate_ok(1073741823));
  EXPECT_FALSE(adc_stream_rate_ok(1073741824));  // 2 * rate + 1 overflows int32
  EXPECT_FALSE(adc_stream_rate_ok(std::numeric_limits<int32_t>::max()));
  EXPECT_FALSE(adc_stream_rate_ok(-1));
  EXPECT_FALSE(adc_stream_rate_ok(std::numeric_limits<int32_t>::min()));
}

// GPIO files under a temporary root laid out like "/sys/class/gpio".
class GpioFilesTest : public testing::Test
{
 protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/gpio_files_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    ASSERT_EQ(0, mkdir((root_ + "/gpio18").c_str(), 0755));
    // The value file starts as "1\n", so reading it shows the trailing newline is dropped.
    std::ofstream(root_ + "/gpio18/value") << "1\n";
  }
  void TearDown() override
  {
    // The mkdtemp path is wrapped in single quotes for the shell that std::system starts.
    const std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  std::string slurp(const std::string& path)
  {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
};

TEST_F(GpioFilesTest, WritesReplaceTheWholeFileAndReadsTakeTheFirstWord)
{
  // Paths have the form root/gpioN/value and root/gpioN/direction. They are returned even for
  // gpio19, which has no folder.
  const GpioFiles files(root_);
  EXPECT_EQ(root_ + "/gpio18/value", files.value_path(18));
  EXPECT_EQ(root_ + "/gpio19/direction", files.direction_path(19));

  EXPECT_EQ("1", GpioFiles::read_word(files.value_path(18)).value());
  ASSERT_TRUE(GpioFiles::write(files.value_path(18), "0"));
  EXPECT_EQ("0", slurp(files.value_path(18)));  // truncated, no newline
  // Leading spaces are skipped, and only the first word of "  1 0\n" is returned.
  std::ofstream(files.value_path(18)) << "  1 0\n";
  EXPECT_EQ("1", GpioFiles::read_word(files.value_path(18)).value());
}

TEST_F(GpioFilesTest, MissingEmptyOrDirectoryFilesFail)
{
  const GpioFiles files(root_);
  // Never creates a file: an unexported GPIO stays absent.
  EXPECT_FALSE(GpioFiles::write(files.value_path(19), "1"));
  EXPECT_NE(0, access(files.value_path(19).c_str(), F_OK));
  EXPECT_FALSE(GpioFiles::read_word(files.value_path(19)).has_value());

  std::ofstream(files.value_path(18)) << " \n";
  // A file holding only whitespace has no word, so the read fails instead of returning an empty
  // string.
  EXPECT_FALSE(GpioFiles::read_word(files.value_path(18)).has_value());

  // A directory in place of the file makes both the write and the read fail.
  ASSERT_EQ(0, mkdir((root_ + "/gpio18/direction").c_str(), 0755));
  EXPECT_FALSE(GpioFiles::write(files.direction_path(18), "in"));
  EXPECT_FALSE(GpioFiles::read_word(files.direction_path(18)).has_value());
}

}  // namespace
