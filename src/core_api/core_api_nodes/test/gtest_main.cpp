// Entry point of the plain gtest programs (Debian's catkin does not link
// gtest_main).
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
