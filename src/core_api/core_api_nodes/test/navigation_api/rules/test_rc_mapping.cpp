// RC pulses to [-1, 1], and the RC parameter reads.

#include <cmath>

#include <gtest/gtest.h>

#include "rules/rc_mapping.h"

using namespace navigation_api;

namespace
{

// The expected values fit (pulse − (trim + dz)) / (max − (trim + dz)) above the trim and (pulse −
// (trim − dz)) / ((trim − dz) − min) below it, times rev. So 1755 gives 245 / 490 = 0.5 and 1245
// gives −245 / 490 = −0.5. 1505 lies inside 1490..1510 and gives 0. 2100 and 900 are first clamped
// to 2000 and 1000.
TEST(RcMapping, PulseMapsThroughCalibration)
{
  struct Case
  {
    uint16_t pulse;
    double rev;
    float expected;
    // True only for the row where rev −1 multiplies a zero inside the dead zone, giving −0.0.
    bool negative_zero;
  };
  // min 1000, trim 1500, max 2000, dead zone 10
  const Case cases[] = {
      {2000, 1.0, 1.0f, false},   {1755, 1.0, 0.5f, false}, {1505, 1.0, 0.0f, false},  {1000, 1.0, -1.0f, false},
      {2100, 1.0, 1.0f, false},   {900, 1.0, -1.0f, false}, {1245, 1.0, -0.5f, false}, {2000, -1.0, -1.0f, false},
      {1755, -1.0, -0.5f, false}, {1505, -1.0, 0.0f, true}, {1000, -1.0, 1.0f, false},
  };
  for (const Case& c : cases)
  {
    const float m = map_rc_pulse(c.pulse, 1000.0, 1500.0, 2000.0, c.rev, 10.0);
    EXPECT_FLOAT_EQ(c.expected, m) << "pulse " << c.pulse << " rev " << c.rev;
    // The float comparison above treats −0.0 and 0.0 as equal, so the sign of a zero is checked on
    // its own.
    EXPECT_EQ(c.negative_zero, std::signbit(m) && m == 0.0f) << "pulse " << c.pulse << " rev " << c.rev;
  }
}

// The first two calls meet a zero denominator: 1500 − (1490 + 10) in one, and an all-zero
// calibration in the other. The test expects 0 for both, not an infinity or NaN.
TEST(RcMapping, DegenerateCalibrationMapsToZero)
{
  // max equal to trim + dz: zero denominator.
  EXPECT_EQ(0.0f, map_rc_pulse(2000, 1000.0, 1490.0, 1500.0, 1.0, 10.0));
  // Nothing read: every value 0, every pulse clamped to 0.
  EXPECT_EQ(0.0f, map_rc_pulse(1500, 0.0, 0.0, 0.0, 0.0, 0.0));
  // Calibration bounds outside the pulse range do not wrap the pulse.
  EXPECT_FLOAT_EQ(static_cast<float>(-1400.0 / 1505.0), map_rc_pulse(100, -5.0, 1500.0, 2000.0, 1.0, 0.0));
  // The min 70000 lies above every 16-bit pulse, so pulse 1000 is raised only to 65535 and then
  // maps above the trim. In the call before, pulse 100 stays above min −5 and maps below the trim
  // to −1400 / 1505.
  EXPECT_FLOAT_EQ(static_cast<float>((65535.0 - 1500.0) / (80000.0 - 1500.0)),
                  map_rc_pulse(1000, 70000.0, 1500.0, 80000.0, 1.0, 0.0));
}

TEST(RcMapping, EveryReceivedChannelGetsAValueAndUncalibratedOnesAreZero)
{
  RcConfig config;
  for (std::size_t i = 0; i < RC_CALIBRATED_CHANNELS; ++i)
  {
    config.rc_min[i] = 1000;
    config.rc_trim[i] = 1500;
    config.rc_max[i] = 2000;
    config.rc_rev[i] = 1;
    config.rc_dz[i] = 0;
  }
  // Eighteen pulses, each at max. Only the calibrated channels give 1.0 and the rest give 0.0, and
  // the output keeps one value per input pulse.
  const std::vector<uint16_t> pulses(18, 2000);
  const std::vector<float> mapped = map_rc_channels(pulses, config);
  ASSERT_EQ(18u, mapped.size());
  for (std::size_t i = 0; i < mapped.size(); ++i)
  {
    EXPECT_EQ(i < RC_CALIBRATED_CHANNELS ? 1.0f : 0.0f, mapped[i]) << "channel " << i + 1;
  }
  // Clamping works on a copy: the input keeps its raw pulse.
  const std::vector<uint16_t> raw{2100};
  // 2100 lies above max 2000, so the mapped value is 1.0 while the vector passed in still holds
  // 2100.
  EXPECT_EQ(1.0f, map_rc_channels(raw, config)[0]);
  EXPECT_EQ(2100, raw[0]);
}

// Five reads per channel (MIN, TRIM, MAX, REV, DZ) for RC1 to RC8 fill entries 0 to 39. Three
// single names follow, then COM_FLTMODE1 to 6 at 43 to 48: 8 × 5 + 3 + 6 = 49. index holds the
// zero-based channel or mode number.
TEST(RcMapping, Px4PlanReadsFortyNineParametersInOrder)
{
  const std::vector<RcParamRead> plan = rc_param_plan(false);
  ASSERT_EQ(49u, plan.size());
  EXPECT_EQ("RC1_MIN", plan[0].name);
  EXPECT_EQ("RC1_TRIM", plan[1].name);
  EXPECT_EQ("RC1_MAX", plan[2].name);
  EXPECT_EQ("RC1_REV", plan[3].name);
  EXPECT_EQ("RC1_DZ", plan[4].name);
  EXPECT_EQ("RC8_DZ", plan[39].name);
  EXPECT_EQ(7, plan[39].index);
  EXPECT_EQ("RC_OFFB_TH", plan[40].name);
  EXPECT_EQ("RC_MAP_OFFB_SW", plan[41].name);
  EXPECT_EQ("RC_MAP_FLTMODE", plan[42].name);
  EXPECT_EQ("COM_FLTMODE1", plan[43].name);
  EXPECT_EQ("COM_FLTMODE6", plan[48].name);
  EXPECT_EQ(5, plan[48].index);
}

TEST(RcMapping, ArduPilotPlanReadsOnlyTheSixFlightModes)
{
  const std::vector<RcParamRead> plan = rc_param_plan(true);
  ASSERT_EQ(6u, plan.size());
  EXPECT_EQ("FLTMODE1", plan[0].name);
  EXPECT_EQ("FLTMODE6", plan[5].name);
  RcConfig config;
  // What ArduPilot does not read is filled in with fixed values; api_flight_mode differs between
  // the two autopilots.
  apply_fixed_rc_values(config, true);
  EXPECT_EQ(5, config.flight_mode_channel);
  EXPECT_EQ(4, config.api_flight_mode);
  apply_fixed_rc_values(config, false);
  EXPECT_EQ(7, config.api_flight_mode);
}

TEST(RcMapping, ParameterTextsAreReadByTheirLeadingNumber)
{
  const std::vector<RcParamRead> plan = rc_param_plan(false);
  // Channel 3's TRIM sits at 2 × 5 + 1 = 11 and COM_FLTMODE4 at 43 + 3 = 46; the asserts guard
  // these positions.
  const RcParamRead& trim3 = plan[11];  // RC3_TRIM
  ASSERT_EQ("RC3_TRIM", trim3.name);
  const RcParamRead& offboard_channel = plan[41];
  const RcParamRead& mode4 = plan[46];  // COM_FLTMODE4
  ASSERT_EQ("COM_FLTMODE4", mode4.name);

  RcConfig config;
  // Leading blanks are skipped and text after the number, such as the unit, is ignored. The value
  // lands in rc_trim[2] because the read's index is zero-based.
  EXPECT_TRUE(apply_rc_param_text(config, trim3, "  1500.500000 us"));
  EXPECT_DOUBLE_EQ(1500.5, config.rc_trim[2]);
  // A decimal text fills the integer field flight_modes[3] with 7.
  EXPECT_TRUE(apply_rc_param_text(config, mode4, "7.000000"));
  EXPECT_EQ(7, config.flight_modes[3]);
  EXPECT_TRUE(apply_rc_param_text(config, offboard_channel, "-1"));
  EXPECT_EQ(-1, config.offboard_switch_channel);

  // No leading number, or out of range: not stored.
  EXPECT_FALSE(apply_rc_param_text(config, trim3, "abc"));
  EXPECT_FALSE(apply_rc_param_text(config, trim3, ""));
  EXPECT_DOUBLE_EQ(1500.5, config.rc_trim[2]);
  // A refused text leaves the earlier stored value in place.
  EXPECT_FALSE(apply_rc_param_text(config, mode4, "99999999999"));
  EXPECT_EQ(7, config.flight_modes[3]);
}

}  // namespace
