// The system launch file starts tagwatch, rangecast and sonarping only when
// asked for (their hardware may be absent) and hands their arguments on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vehicle_sim/test_support.h>

namespace
{

// Runs roslaunch with the given option on the system launch file, followed by the "name:=value"
// arguments, and returns its output. The run gets 60 s. A nonzero exit is recorded as a test
// failure, but the output is still returned so the caller's checks go on.
std::string roslaunch(const std::string& option, const std::vector<std::string>& arguments)
{
  std::vector<std::string> argv = {"roslaunch", option, "core_api_nodes", "zarl_system.launch"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const vehicle_sim::ProgramResult run = vehicle_sim::run_program(argv, 60.0);
  EXPECT_EQ(0, run.exit_code) << run.output;
  return run.output;
}

// This is a plain substring search, so a node name also matches any longer name that begins with
// it.
bool has(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

TEST(SystemLaunch, CameraAndObstacleNodesStartOnlyWhenAskedFor)
{
  // Checking that helmsman is listed shows the node listing worked, so an empty output cannot pass
  // the absence checks below.
  const std::string plain = roslaunch("--nodes", {});
  EXPECT_TRUE(has(plain, "/zarl/helmsman")) << plain;
  for (const char* node : {"/zarl/tagwatch", "/zarl/rangecast", "/zarl/sonarping"})
    EXPECT_FALSE(has(plain, node)) << node;

  // The test expects these two arguments together to bring up all three hardware nodes.
  const std::string with_hardware = roslaunch("--nodes", {"tag_camera:=true", "obstacle_distance:=true"});
  for (const char* node : {"/zarl/tagwatch", "/zarl/rangecast", "/zarl/sonarping"})
    EXPECT_TRUE(has(with_hardware, node)) << node << "\n" << with_hardware;
}

TEST(SystemLaunch, ArgumentsBecomeTheNodesParameters)
{
  const std::string params =
      roslaunch("--dump-params",
                {"tag_camera:=true", "obstacle_distance:=true", "uart_port:=/dev/ttyUSB3", "uart_port_2:=/dev/ttyUSB4",
                 "uart_baud:=57600", "marker_length:=120", "dummy_wall_distance:=4", "do_indoor_navigation:=true"});
  // These lines are in the form --dump-params prints them. dummy_wall_distance is given as 4 but
  // expected as 4.0, while marker_length 120 is expected to stay a whole number.
  for (const char* line : {"/zarl/tagwatch/uart_port: /dev/ttyUSB3", "/zarl/tagwatch/uart_port_2: /dev/ttyUSB4",
                           "/zarl/tagwatch/uart_baud: 57600", "/zarl/tagwatch/marker_length: 120",
                           "/zarl/rangecast/dummy_wall_distance: 4.0", "/zarl/rangecast/do_indoor_navigation: true"})
    EXPECT_TRUE(has(params, line)) << line << "\n" << params;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
