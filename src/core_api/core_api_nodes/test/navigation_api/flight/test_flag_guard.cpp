// The take-off flag's owners: the late end of an earlier take-off leaves the
// flag of the take-off after it raised.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "flight/flag_guard.h"

namespace fc = flight_checks;

namespace
{

TEST(TakeoffFlag, AnEarlierTakeoffEndingLateLeavesTheLaterOnesFlagRaised)
{
  std::atomic<bool> taking_off{false};
  fc::OwnedFlag flag(taking_off);

  fc::FlagGuard earlier(flag);
  earlier.raise();
  // The earlier one (nobody waits for it) hands its hold to its follow-up.
  auto follow_up = std::make_unique<fc::FlagGuard>(flag, earlier.hand_over());
  {
    fc::FlagGuard later(flag);
    later.raise();
    follow_up.reset();  // the earlier take-off ends now
    EXPECT_TRUE(taking_off) << "the earlier end cleared the later take-off's flag";
  }
  EXPECT_FALSE(taking_off) << "the later take-off's end left its flag raised";
}

}  // namespace
