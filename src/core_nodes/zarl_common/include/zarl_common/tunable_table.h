// The table behind a node's run-time tunables: one entry per tunable (its
// name in the parameter store, the member of the node's tunables struct it
// sets, the range it accepts), found by name, written as text, and set from
// a stored text.
//
// A stored text is read by its leading number (leading blanks skipped, the
// rest of the text ignored), by the rule the table gives for the member's
// kind. A text that is not a number, not finite, outside the entry's range
// or refused by the table's own check leaves the tunables unchanged, and the
// refusal says why.
//
// Header only and free of ROS: reading and writing the parameter store stays
// with the node.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zarl_common/numbers.h"

namespace zarl_common
{

// How a stored text becomes a number.
enum class TunableText
{
  LeadingDouble,   // strtod: refused when there is none, it is not finite or out of double range
  LeadingFloat,    // strtof: refused when there is none, it is not finite or out of float range
  LeadingInteger,  // strtol, base 10: refused when there is none or it does not fit a long
};

// The rule for each kind of member. Integers are truncated toward zero after
// reading; switches are on when the number read is non-zero.
struct TunableTextRules
{
  TunableText reals = TunableText::LeadingDouble;
  TunableText integers = TunableText::LeadingDouble;
  TunableText switches = TunableText::LeadingDouble;
};

// One tunable. Exactly one of the three members is set. `min` and `max` bound
// the number read (after truncation for integers); switches take any number.
template <class Tunables>
struct TunableEntry
{
  const char* name;
  float Tunables::*real;
  int Tunables::*integer;
  bool Tunables::*flag;
  double min;
  double max;
};

template <class Tunables>
class TunableTable
{
 public:
  using Entry = TunableEntry<Tunables>;
  // A rule over the whole set (two members that must keep an order, say),
  // asked with the tunables as they would be after a text is taken. False
  // refuses the text; `problem` says why.
  using Check = bool (*)(const Tunables& changed, std::string& problem);

  static Entry real(const char* name, float Tunables::*member, double min = -HUGE_VAL, double max = HUGE_VAL)
  {
    return Entry{name, member, nullptr, nullptr, min, max};
  }

  // The range is narrowed to what an int holds.
  static Entry integer(const char* name, int Tunables::*member, double min, double max)
  {
    return Entry{name, nullptr, member, nullptr, std::max(min, double(INT_MIN)), std::min(max, double(INT_MAX))};
  }

  static Entry flag(const char* name, bool Tunables::*member)
  {
    return Entry{name, nullptr, nullptr, member, -HUGE_VAL, HUGE_VAL};
  }

  // `entries` in the order the node reads them at start.
  TunableTable(std::vector<Entry> entries, TunableTextRules rules, Check check = nullptr)
      : entries_(std::move(entries)), rules_(rules), check_(check)
  {}

  const std::vector<Entry>& entries() const { return entries_; }

  // The entry named `name`, or null.
  const Entry* find(const std::string& name) const
  {
    for (const Entry& entry : entries_)
    {
      if (name == entry.name)
        return &entry;
    }
    return nullptr;
  }

  // The member's value as the node writes it: reals with six decimals,
  // integers in decimal, switches 0 or 1.
  static std::string textOf(const Tunables& tunables, const Entry& entry)
  {
    if (entry.real)
      return std::to_string(tunables.*entry.real);
    if (entry.integer)
      return std::to_string(tunables.*entry.integer);
    return tunables.*entry.flag ? "1" : "0";
  }

  // Sets the member of `entry` from `text`. On refusal returns false, leaves
  // `tunables` unchanged and says why in `problem`.
  bool applyText(Tunables& tunables, const Entry& entry, const std::string& text, std::string& problem) const
  {
    double number = 0.0;
    if (!readNumber(text, ruleFor(entry), number, problem))
      return false;
    if (entry.integer)
      number = std::trunc(number);
    if (!entry.flag && !(number >= entry.min && number <= entry.max))
    {
      std::ostringstream range;
      range << "outside [" << entry.min << ", " << entry.max << "]";
      problem = range.str();
      return false;
    }
    // float32 on purpose: the member is a float, and a double beyond its
    // range would turn into an infinity there.
    if (entry.real && !(std::fabs(number) <= FLT_MAX))
    {
      problem = "not a finite number";
      return false;
    }
    Tunables changed = tunables;
    if (entry.real)
      changed.*entry.real = static_cast<float>(number);
    else if (entry.integer)
      changed.*entry.integer = static_cast<int>(number);
    else
      changed.*entry.flag = number != 0.0;
    if (check_ && !check_(changed, problem))
      return false;
    tunables = changed;
    return true;
  }

 private:
  TunableText ruleFor(const Entry& entry) const
  {
    if (entry.real)
      return rules_.reals;
    if (entry.integer)
      return rules_.integers;
    return rules_.switches;
  }

  static bool readNumber(const std::string& text, TunableText rule, double& number, std::string& problem)
  {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    switch (rule)
    {
      case TunableText::LeadingInteger:
      {
        const long value = std::strtol(begin, &end, 10);
        if (end == begin || errno == ERANGE)
        {
          problem = "not an integer";
          return false;
        }
        number = static_cast<double>(value);
        return true;
      }
      case TunableText::LeadingFloat:
      {
        const float value = std::strtof(begin, &end);
        if (end == begin || errno == ERANGE || !std::isfinite(value))
        {
          problem = "not a finite number";
          return false;
        }
        number = value;
        return true;
      }
      case TunableText::LeadingDouble:
        break;
    }
    const std::optional<double> value = leading_number(text);
    if (!value || !std::isfinite(*value))
    {
      problem = "not a finite number";
      return false;
    }
    number = *value;
    return true;
  }

  std::vector<Entry> entries_;
  TunableTextRules rules_;
  Check check_;
};

}  // namespace zarl_common
