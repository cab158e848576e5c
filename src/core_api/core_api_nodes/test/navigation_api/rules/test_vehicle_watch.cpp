// When the "no vehicle answers" warning is due.

#include <gtest/gtest.h>

#include "rules/vehicle_watch.h"

namespace
{

TEST(NoVehicleWarning, FirstAfterFiveSecondsThenOncePerMinute)
{
  navigation_api::SilenceWarnings warnings;
  const struct
  {
    double now_s;
    bool due;
  } looks[] = {
      {100.0, false},  // the watch starts
      {104.9, false}, {105.0, true}, {105.5, false}, {106.0, false},
      {164.9, false}, {165.0, true}, {200.0, false}, {300.0, true},
  };
  for (const auto& look : looks)
  {
    EXPECT_EQ(look.due, warnings.due(look.now_s)) << "at " << look.now_s;
  }
  EXPECT_DOUBLE_EQ(200.0, warnings.silent_s(300.0));
}

}  // namespace
