// The PID controller chaser builds its four controllers from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "object_follower/pid.h"

namespace object_follower {
namespace {

// The six settings a controller refers to.
struct Settings {
  float kp = 0.0f, ki = 0.0f, kd = 0.0f, max = 100.0f, looprate = 10.0f, lpf = 1.0f;
};

TEST(PID, TermsLimitsAndFilter)
{
  struct Case {
    const char* what;
    Settings s;
    std::vector<float> measured;  // set-point 0, one evaluation each
    std::vector<float> output;
  };
  Settings p;
  p.kp = 2.0f;
  Settings p_limited = p;
  p_limited.max = 1.0f;
  Settings i;
  i.ki = 1.0f;
  Settings i_bounded = i;
  i_bounded.max = 0.25f;
  Settings d;
  d.kd = 1.0f;
  Settings d_filtered = d;
  d_filtered.lpf = 0.5f;
  const Case cases[] = {
      {"proportional", p, {1.5f, -0.5f}, {-3.0f, 1.0f}},
      {"limited", p_limited, {1.5f, -0.5f, -2.0f}, {-1.0f, 1.0f, 1.0f}},
      {"integral over 0.1 s steps", i, {-1.0f, -1.0f, -1.0f}, {0.1f, 0.2f, 0.3f}},
      {"integral bounded by the limit", i_bounded, {-1.0f, -1.0f, -1.0f, 1.0f}, {0.1f, 0.2f, 0.25f, 0.15f}},
      {"no derivative on the first evaluation", d, {-1.0f, -1.0f, -2.0f}, {0.0f, 0.0f, 10.0f}},
      {"filtered derivative", d_filtered, {0.0f, -1.0f, -1.0f}, {0.0f, 5.0f, 2.5f}},
  };
  for (const Case& c : cases) {
    Settings s = c.s;
    PID pid(s.kp, s.ki, s.kd, s.max, s.looprate, s.lpf);
    for (size_t k = 0; k < c.measured.size(); ++k) {
      EXPECT_NEAR(c.output[k], pid.calculate(0.0f, c.measured[k]), 1e-5) << c.what << ", evaluation " << k;
    }
  }
}

TEST(PID, ReadsItsSettingsAtEveryEvaluation)
{
  Settings s;
  s.kp = 1.0f;
  PID pid(s.kp, s.ki, s.kd, s.max, s.looprate, s.lpf);
  EXPECT_FLOAT_EQ(2.0f, pid.calculate(3.0f, 1.0f));
  s.kp = 4.0f;
  EXPECT_FLOAT_EQ(8.0f, pid.calculate(3.0f, 1.0f));
  s.max = 5.0f;
  EXPECT_FLOAT_EQ(5.0f, pid.calculate(3.0f, 1.0f));
}

TEST(PID, UnusableInputsGiveZeroAndLeaveTheMemoryAlone)
{
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  Settings s;
  s.ki = 1.0f;
  PID pid(s.kp, s.ki, s.kd, s.max, s.looprate, s.lpf);
  EXPECT_NEAR(0.1f, pid.calculate(0.0f, -1.0f), 1e-6);
  EXPECT_EQ(0.0f, pid.calculate(0.0f, nan));
  EXPECT_EQ(0.0f, pid.calculate(std::numeric_limits<float>::infinity(), 0.0f));
  s.looprate = 0.0f;
  EXPECT_EQ(0.0f, pid.calculate(0.0f, -1.0f));
  s.looprate = 10.0f;
  s.max = -1.0f;
  EXPECT_EQ(0.0f, pid.calculate(0.0f, -1.0f));
  s.max = 100.0f;
  EXPECT_NEAR(0.2f, pid.calculate(0.0f, -1.0f), 1e-6) << "the integral went on from 0.1";
}

}  // namespace
}  // namespace object_follower
