// On a drone the system launch file runs beside the real autopilot bridge:
// unless asked for, it starts no simulated vehicle and no simulated camera,
// which would be a second autopilot (or camera) on the same names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vehicle_sim/test_support.h>

namespace
{

// The node names the launch file starts with these arguments.
std::string launched_nodes(const std::vector<std::string>& arguments)
{
  std::vector<std::string> argv = {"roslaunch", "--nodes", "core_api_nodes", "zarl_system.launch"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const vehicle_sim::ProgramResult run = vehicle_sim::run_program(argv, 60.0);
  EXPECT_EQ(0, run.exit_code) << run.output;
  return run.output;
}

bool has(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

TEST(SystemLaunchDefaults, NothingIsSimulatedUnlessAskedFor)
{
  struct Case
  {
    std::vector<std::string> arguments;
    bool vehicle;
    bool camera;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"flavour:=dji"}, false, false},
      {{"vision:=true"}, false, false},
      {{"simulated_vehicle:=true"}, true, false},
      {{"simulated_vehicle:=true", "vision:=true", "simulated_camera:=true"}, true, true},
  };
  for (const auto& c : cases)
  {
    std::string label;
    for (const auto& argument : c.arguments)
      label += argument + " ";
    const std::string nodes = launched_nodes(c.arguments);
    EXPECT_TRUE(has(nodes, "/zarl/helmsman")) << label << "\n" << nodes;
    EXPECT_EQ(c.vehicle, has(nodes, "/zarl/vehicle_sim")) << label << "\n" << nodes;
    EXPECT_EQ(c.camera, has(nodes, "/zarl/camera_sim")) << label << "\n" << nodes;
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
