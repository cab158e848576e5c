// Numbers read from parameter texts, and the float32 range rules: each
// table holds what the nodes that use the reading accept and refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "zarl_common/numbers.h"

using zarl_common::fits_float32;
using zarl_common::float32_is_finite;
using zarl_common::leading_decimal;
using zarl_common::leading_int32;
using zarl_common::leading_number;
using Kind = zarl_common::LeadingDecimal::Kind;

namespace
{
// Used by the float32 table below. A NaN never compares equal, so the NaN reading of
// leading_number is checked apart from its table.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();
}  // namespace

// The table requires leading_number to take what strtod reads at the start of the text, including
// hex, inf and nan. It gives nullopt when nothing is read or when the value overflows or
// underflows; the subnormal 1e-310 counts as underflow here.
TEST(LeadingNumber, TheCReadingTakesWhatStrtodTakesUnlessItOverflowsOrUnderflows)
{
  const struct
  {
    std::string text;
    // nullopt means no usable number: nothing readable, or a value outside double's normal range.
    std::optional<double> value;
  } cases[] = {
      {"1900.000000", 1900.0},
      {"  1.5abc", 1.5},
      {"\t\n\v\f\r5", 5.0},
      {"-20", -20.0},
      {"+7", 7.0},
      {".5", 0.5},
      {"1e", 1.0},  // an exponent without digits is not part of it
      {"-3e2x", -300.0},
      {"0x10", 16.0},  // hexadecimal is read
      {"0X1p3", 8.0},
      {"inf", INF},
      {"-Infinity", -INF},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"1e999", std::nullopt},  // overflows
      {"-1e999", std::nullopt},
      {"1e-400", std::nullopt},  // underflows to zero
      {"1e-310", std::nullopt},  // underflows to a subnormal
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, leading_number(c.text)) << '"' << c.text << '"';

  // Checked with isnan because EXPECT_EQ against an optional holding NaN could never pass.
  const std::optional<double> nan = leading_number(" nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// leading_decimal reads decimal only, so for "0x10" it stops after the 0 and gives 0. It says why
// no value is usable (NoNumber, OutOfRange or NotFinite) instead of returning an empty optional.
// Unlike leading_number, it treats 1e-310 as Finite, while 1e-400 is still OutOfRange.
TEST(LeadingDecimal, TheDecimalReadingNeverReadsHexAndTellsWhyThereIsNoUsableNumber)
{
  const struct
  {
    std::string text;
    Kind kind;
    // Compared only when kind is Finite.
    double value;
  } cases[] = {
      {"1.000000", Kind::Finite, 1.0},     {"7.5", Kind::Finite, 7.5},
      {"  \t7.5", Kind::Finite, 7.5},  // leading white space skipped
      {"1.5abc", Kind::Finite, 1.5},   // trailing characters ignored
      {"+2", Kind::Finite, 2.0},           {"-3e2x", Kind::Finite, -300.0},
      {".5", Kind::Finite, 0.5},           {"1e", Kind::Finite, 1.0},
      {"0x10", Kind::Finite, 0.0},       // decimal only: hex is not read
      {"1e-310", Kind::Finite, 1e-310},  // a subnormal is a number here
      {"abc", Kind::NoNumber, 0.0},        {"", Kind::NoNumber, 0.0},
      {"   ", Kind::NoNumber, 0.0},        {"+-1", Kind::NoNumber, 0.0},
      {"- 1", Kind::NoNumber, 0.0},        {"+ 1", Kind::NoNumber, 0.0},
      {"1e999", Kind::OutOfRange, 0.0},    {"-1e999", Kind::OutOfRange, 0.0},
      {"1e-400", Kind::OutOfRange, 0.0},   {"nan", Kind::NotFinite, 0.0},
      {"NaN", Kind::NotFinite, 0.0},       {"-inf", Kind::NotFinite, 0.0},
      {" infinity", Kind::NotFinite, 0.0}, {"+INF", Kind::NotFinite, 0.0},
  };
  for (const auto& c : cases)
  {
    const zarl_common::LeadingDecimal n = leading_decimal(c.text);
    EXPECT_EQ(c.kind, n.kind) << '"' << c.text << '"';
    if (c.kind == Kind::Finite)
    {
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so the reading of 1e-310 or -3e2
      // need not be bit-exact.
      EXPECT_DOUBLE_EQ(c.value, n.value) << '"' << c.text << '"';
    }
  }
}

// leading_int32 takes the integer part of a leading decimal: "1.000000" gives 1, "1e5" gives 1
// because the exponent is not read, and "0x10" gives 0. Values outside int32, text starting with a
// dot, and inf give nullopt.
TEST(LeadingInt32, ReadsTheSixDecimalFormAsItsIntegerPartWithinInt32)
{
  const struct
  {
    std::string text;
    std::optional<int32_t> value;
  } cases[] = {
      {"1.000000", 1},
      {"0.000000", 0},
      {"3.000000", 3},
      {" -7x", -7},
      {"+7", 7},
      {"1e5", 1},
      {"0x10", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},  // beyond int32
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"x3", std::nullopt},
      {".5", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, leading_int32(c.text)) << '"' << c.text << '"';
}

TEST(Float32, TheTwoRulesAgreeButJustBeyondTheLargestFloat)
{
  // Float's maximum, widened to double exactly: the edge both rules share.
  const double largest = std::numeric_limits<float>::max();
  // Half a float step above the largest float rounds up to infinity; below
  // that it rounds down to the largest float.
  const double rounds_down = 3.4028235e38;
  // fits is fits_float32's answer and float_is_finite is float32_is_finite's. They differ only for
  // rounds_down: 3.4028235e38 is above the largest float, so it does not fit, but cast to float it
  // rounds down to that largest float and stays finite. 3.5e38 is past the half step, so both
  // rules refuse it.
  const struct
  {
    double value;
    bool fits;
    bool float_is_finite;
  } cases[] = {
      {0.0, true, true},
      {485.0, true, true},
      {-3.3, true, true},
      {1e30, true, true},
      {1.2345678901234567e29, true, true},  // rounded, but a float
      {largest, true, true},
      {-largest, true, true},
      {rounds_down, false, true},
      {-rounds_down, false, true},
      {3.5e38, false, false},
      {1e39, false, false},
      {-1e39, false, false},
      {1e308, false, false},
      {3.4e38, true, true},
      {-3.4e38, true, true},
      {NaN, false, false},
      {INF, false, false},
      {-INF, false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.fits, fits_float32(c.value)) << c.value;
    EXPECT_EQ(c.float_is_finite, float32_is_finite(c.value)) << c.value;
  }
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
