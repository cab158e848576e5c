/*
 * Reads the leading number of a text in three ways, and tests doubles against the float32 range.
 * leading_number and leading_int32 use the C conversions and judge failure by errno, while
 * leading_decimal uses std::from_chars after number_start skips blanks and a plus sign; the
 * functions share no state.
 */
#include "zarl_common/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace zarl_common
{

namespace
{

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Start of the number for std::from_chars: leading white space skipped, and a
// plus sign too (the C conversions accept one, std::from_chars does not).
const char* number_start(const std::string& text)
{
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end && is_space(*p))
    ++p;
  // The plus is skipped only before a character that is not a sign: "+-5" keeps its "+", so
  // from_chars finds no number, as strtod would; a lone "+" also stays and gives NoNumber.
  if (p != end && *p == '+' && p + 1 != end && p[1] != '-' && p[1] != '+')
    ++p;
  return p;
}

}  // namespace

std::optional<double> leading_number(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno only on a range error, so a stale ERANGE left from an earlier call would
  // otherwise refuse a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE)
    return std::nullopt;
  return value;
}

LeadingDecimal leading_decimal(const std::string& text)
{
  const char* first = number_start(text);
  const char* last = text.data() + text.size();
  double value = 0.0;
  // chars_format::general: decimal digits with an optional exponent, never hex.
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument)
    return {LeadingDecimal::Kind::NoNumber, 0.0};
  if (result.ec == std::errc::result_out_of_range)
    return {LeadingDecimal::Kind::OutOfRange, 0.0};
  if (!std::isfinite(value))
    return {LeadingDecimal::Kind::NotFinite, value};
  return {LeadingDecimal::Kind::Finite, value};
}

std::optional<int32_t> leading_int32(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // long may be wider than int32: on a 64-bit long, "3000000000" reads without ERANGE and is
  // refused here.
  if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

bool fits_float32(double value)
{
  return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

bool float32_is_finite(double value)
{
  return std::isfinite(value) && std::isfinite(static_cast<float>(value));
}

}  // namespace zarl_common
