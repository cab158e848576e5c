// The PID controller chaser builds its four controllers from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "object_follower/pid.h"

namespace object_follower
{
namespace
{

// The six settings a controller refers to.
struct Settings
{
  // max 100 keeps the output limit out of the way unless a case lowers it, looprate 10 makes each
  // step 0.1 s, and lpf 1 leaves the derivative unfiltered.
  float kp = 0.0f, ki = 0.0f, kd = 0.0f, max = 100.0f, looprate = 10.0f, lpf = 1.0f;
};

// Every case uses set-point 0, so the error is minus the measurement: kp 2 with 1.5 measured gives
// error -1.5 and output -3.
TEST(PID, TermsLimitsAndFilter)
{
  struct Case
  {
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
  // ki 1 and max 0.25 bound the integral at 0.25: it rises 0.1, 0.2, then 0.3 is cut to 0.25, and
  // error -1 brings it back to 0.15.
  i_bounded.max = 0.25f;
  // With ki other than 1 the integral is bounded at max / |ki|, so the term
  // saturates exactly at the limit and unwinds from there.
  Settings i_half = i;
  // Bound 0.25 / 0.5 = 0.5: the integral climbs 0.1 per step to 0.5 (term 0.25), then error -1
  // takes it to 0.4, term 0.2.
  i_half.ki = 0.5f;
  i_half.max = 0.25f;
  Settings i_double = i;
  // Bound 0.25 / 2 = 0.125: the integral 0.2 is cut to 0.125 (term 0.25), then 0.025 gives term
  // 0.05.
  i_double.ki = 2.0f;
  i_double.max = 0.25f;
  // Errors 1, 1, 2: the first step has no previous error, the second no change, the third (2 - 1)
  // / 0.1 = 10.
  Settings d;
  d.kd = 1.0f;
  // Errors 0, 1, 1: raw derivative 10 halved to 5, then raw 0 blends to 0.5 * 5 = 2.5.
  Settings d_filtered = d;
  d_filtered.lpf = 0.5f;
  const Case cases[] = {
      {"proportional", p, {1.5f, -0.5f}, {-3.0f, 1.0f}},
      {"limited", p_limited, {1.5f, -0.5f, -2.0f}, {-1.0f, 1.0f, 1.0f}},
      {"integral over 0.1 s steps", i, {-1.0f, -1.0f, -1.0f}, {0.1f, 0.2f, 0.3f}},
      {"integral bounded by the limit", i_bounded, {-1.0f, -1.0f, -1.0f, 1.0f}, {0.1f, 0.2f, 0.25f, 0.15f}},
      {"integral bounded at ki 0.5",
       i_half,
       {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f},
       {0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.25f, 0.2f}},
      {"integral bounded at ki 2", i_double, {-1.0f, -1.0f, -1.0f, 1.0f}, {0.2f, 0.25f, 0.25f, 0.05f}},
      {"no derivative on the first evaluation", d, {-1.0f, -1.0f, -2.0f}, {0.0f, 0.0f, 10.0f}},
      {"filtered derivative", d_filtered, {0.0f, -1.0f, -1.0f}, {0.0f, 5.0f, 2.5f}},
  };
  for (const Case& c : cases)
  {
    Settings s = c.s;
    PID pid(s.kp, s.ki, s.kd, s.max, s.looprate, s.lpf);
    for (size_t k = 0; k < c.measured.size(); ++k)
    {
      EXPECT_NEAR(c.output[k], pid.calculate(0.0f, c.measured[k]), 1e-5) << c.what << ", evaluation " << k;
    }
  }
}

// The controller sees changes to s between calls: kp 4 doubles the output to 8, then max 5 clamps
// it to 5.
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

// A refused evaluation returns 0 before any memory is touched, so the integral resumes from 0.1;
// max -1 is refused because the limit must be 0 or more.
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

// 3e38 gives error -3e38, clamped to -1; -3e38 then makes (3e38 + 3e38) / 0.05 overflow to
// infinity for either lpf, so the controller resets and answers 0.
TEST(PID, RecoversAfterExtremeFiniteInputsOverflowIt)
{
  // 3e38 then -3e38 overflow the derivative. The controller answers 0 for
  // that step and then goes on as if newly built, filtered or not.
  Settings unfiltered;  // chaser's defaults
  unfiltered.kp = 1.0f;
  unfiltered.ki = 0.1f;
  unfiltered.kd = 0.01f;
  unfiltered.max = 1.0f;
  unfiltered.looprate = 20.0f;
  Settings filtered = unfiltered;
  filtered.lpf = 0.5f;
  for (const Settings& settings : {unfiltered, filtered})
  {
    Settings s = settings;
    PID pid(s.kp, s.ki, s.kd, s.max, s.looprate, s.lpf);
    EXPECT_FLOAT_EQ(-1.0f, pid.calculate(0.0f, 3e38f)) << "lpf " << s.lpf;
    EXPECT_EQ(0.0f, pid.calculate(0.0f, -3e38f)) << "lpf " << s.lpf;
    Settings fresh_settings = settings;
    PID fresh(fresh_settings.kp, fresh_settings.ki, fresh_settings.kd, fresh_settings.max, fresh_settings.looprate,
              fresh_settings.lpf);
    for (const float measured : {0.5f, 0.3f, -0.2f})
    {
      const float expected = fresh.calculate(0.0f, measured);
      // A nonzero reference keeps the comparison from passing on zeros alone.
      EXPECT_NE(0.0f, expected);
      EXPECT_FLOAT_EQ(expected, pid.calculate(0.0f, measured)) << "lpf " << s.lpf << ", measured " << measured;
    }
  }
}

}  // namespace
}  // namespace object_follower
