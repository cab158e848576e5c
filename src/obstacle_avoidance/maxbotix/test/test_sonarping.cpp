// sonarping ends by itself, also with remapping arguments and no ROS master.
#include <gtest/gtest.h>

#include <vehicle_sim/test_support.h>

TEST(Sonarping, StartsUnderItsNameAndEndsWithoutAMaster)
{
  // Port 9 (discard) on loopback: nothing answers there.
  const vehicle_sim::ProgramResult run = vehicle_sim::run_program(
      {SONARPING_PROGRAM, "maxbotix/ultrasonic:=/sonar/scan", "__ns:=zarl", "__name:=sonarping"}, 30.0,
      {{"ROS_MASTER_URI", "http://127.0.0.1:9/"}});
  EXPECT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(0, run.exit_code) << run.output;
  // It ends at once (a few hundred milliseconds on an idle machine); a
  // program that waited for the master would only end at the time limit.
  RecordProperty("elapsed_s", std::to_string(run.elapsed_s));
  EXPECT_LT(run.elapsed_s, 20.0);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
