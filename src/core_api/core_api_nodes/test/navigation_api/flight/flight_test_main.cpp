// The main of the flight test programs: simulated time, unless the program
// runs the cases that need the wall clock (WALL_CLOCK_ARG).

#include <algorithm>
#include <string>

#include "flight_world.h"

int main(int argc, char** argv)
{
  using namespace flight_test;
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "flight_handlers_test");
  const bool wall_clock = std::find(argv + 1, argv + argc, std::string(WALL_CLOCK_ARG)) != argv + argc;
  vs::SimulatedClock clock(SIM_SPEED);
  if (!wall_clock)
  {
    vs::SimulatedClock::enable_sim_time();
    clock.start();
    sim_clock = &clock;
  }
  ros::NodeHandle keep_alive;
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
