// Reading a number at the start of a text (a parameter's value as the
// autopilot bridge or knobkeeper gives it, "1900.000000"), and whether a
// number can travel as a float32, the type of MAVLink's command and
// parameter values. Plain functions; no ROS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarl_common
{

// ---- the leading number of a text -------------------------------------------
// Leading white space is skipped and whatever follows the number is ignored.
// Two readings, kept apart on purpose: the C one that the setup, payload and
// navigation nodes and the trackers use, and knobkeeper's decimal one, which
// tells why a text gave no usable number.

// The C reading (strtod): an optional sign, then a decimal or hexadecimal
// ("0x1p3") number, "inf", "infinity" or "nan" in any case. Empty when the
// text does not begin with a number, or when the number overflows or
// underflows a double ("1e999", "1e-400").
std::optional<double> leading_number(const std::string& text);

// The decimal reading: an optional sign, then decimal digits with an
// optional exponent; never hexadecimal ("0x10" reads as 0). "nan", "inf"
// and "infinity" are read as not finite.
struct LeadingDecimal
{
  enum class Kind
  {
    Finite,      // a usable number in `value`
    NotFinite,   // "nan", "inf", "infinity" (any case, signed)
    NoNumber,    // the text does not begin with a number
    OutOfRange,  // the number does not fit a double
  };
  Kind kind;
  double value;
};
LeadingDecimal leading_decimal(const std::string& text);

// The leading decimal integer ("1.000000" is 1, " -7x" is -7, "+7" is 7).
// Empty when the text does not begin with one or it does not fit an int32.
std::optional<int32_t> leading_int32(const std::string& text);

// ---- float32 ---------------------------------------------------------------
// Two rules, kept apart on purpose; they differ only for a number just
// beyond the largest float (up to half a float step above 3.4028235e38),
// which rounds down to it.

// A finite number no larger in size than the largest float: it becomes a
// float without rounding past the float range.
bool fits_float32(double value);

// A number whose float32 is finite: numbers that round down to the largest
// float count too. NaN and infinities never do.
bool float32_is_finite(double value);

}  // namespace zarl_common
