// A node's tunable table: entries found by name, values written as text, and
// stored texts taken or refused by the table's reading rules, ranges and own
// check, with the tunables untouched on a refusal.
#include <gtest/gtest.h>

#include <string>

#include "zarl_common/tunable_table.h"

namespace
{

using zarl_common::TunableText;
using zarl_common::TunableTextRules;

// The set the table tunes; each case below starts from these defaults, so a refused text leaves
// its member's default text, such as count 7 or high 1.000000.
struct Gains
{
  float gain = 0.5f;
  float low = -1.0f;
  float high = 1.0f;
  int count = 7;
  bool enabled = true;
};

using Table = zarl_common::TunableTable<Gains>;

// The table's own check: it gets the set as it would be after a change, and a false return with
// `problem` filled refuses the text, as the cases expecting "low above high" show.
bool lowNotAboveHigh(const Gains& changed, std::string& problem)
{
  if (changed.low > changed.high)
  {
    problem = "low above high";
    return false;
  }
  return true;
}

// gain has no range, low and high are held to [-10, 10] and count to [0, 100]; every table built
// here shares the same check.
Table makeTable(TunableTextRules rules)
{
  return Table(
      {
          Table::real("gain", &Gains::gain),
          Table::real("low", &Gains::low, -10.0, 10.0),
          Table::real("high", &Gains::high, -10.0, 10.0),
          Table::integer("count", &Gains::count, 0.0, 100.0),
          Table::flag("enabled", &Gains::enabled),
      },
      rules, lowNotAboveHigh);
}

// Reals read as float, while integers and switches read their leading integer; with the default
// rules "0.5" turns a switch on, with these it turns it off.
TunableTextRules floatsAndIntegerSwitches()
{
  TunableTextRules rules;
  rules.reals = TunableText::LeadingFloat;
  rules.integers = TunableText::LeadingInteger;
  rules.switches = TunableText::LeadingInteger;
  return rules;
}

TEST(TunableTable, FindsEntriesByNameAndWritesTheirValues)
{
  const Table table = makeTable(TunableTextRules());
  // Entries keep the order they were given in, so front() is "gain".
  ASSERT_EQ(5u, table.entries().size());
  EXPECT_STREQ("gain", table.entries().front().name);
  // Only a whole name matches: "gains" and the empty name find nothing.
  EXPECT_EQ(nullptr, table.find("gains"));
  EXPECT_EQ(nullptr, table.find(""));

  const Gains defaults;
  // Reals are written with six decimals, integers plainly, and flags as 0 or 1.
  const struct
  {
    const char* name;
    const char* text;
  } texts[] = {{"gain", "0.500000"}, {"low", "-1.000000"}, {"count", "7"}, {"enabled", "1"}};
  for (const auto& t : texts)
  {
    const Table::Entry* entry = table.find(t.name);
    ASSERT_NE(nullptr, entry) << t.name;
    EXPECT_STREQ(t.name, entry->name);
    EXPECT_EQ(t.text, Table::textOf(defaults, *entry)) << t.name;
  }
}

TEST(TunableTable, TextsTakenOrRefusedByTheTableRules)
{
  const Table by_double = makeTable(TunableTextRules());
  const Table by_float = makeTable(floatsAndIntegerSwitches());
  struct Case
  {
    const Table* table;
    const char* name;
    const char* text;
    const char* then;     // the member's text afterwards
    const char* problem;  // empty when taken
  };
  // Each case states the text, the member's text afterwards and the expected problem; a refusal
  // shows the default text, e.g. count "101" leaves "7".
  const Case cases[] = {
      // Leading number, blanks before it skipped and the rest ignored.
      {&by_double, "gain", "  2.5abc", "2.500000", ""},
      {&by_float, "gain", "  2.5abc", "2.500000", ""},
      {&by_double, "gain", "-3", "-3.000000", ""},
      // Switches: any non-zero number, or the leading integer.
      {&by_double, "enabled", "0", "0", ""},
      {&by_double, "enabled", "0.5", "1", ""},
      {&by_float, "enabled", "0.5", "0", ""},
      {&by_float, "enabled", "-2", "1", ""},
      {&by_double, "enabled", "nan", "1", "not a finite number"},
      {&by_float, "enabled", "abc", "1", "not an integer"},
      {&by_float, "enabled", "99999999999999999999", "1", "not an integer"},
      // Integers: truncated toward zero, then checked against their range.
      {&by_double, "count", "42.9", "42", ""},
      {&by_double, "count", "-0.5", "0", ""},
      {&by_float, "count", "42.9", "42", ""},
      {&by_double, "count", "101", "7", "outside [0, 100]"},
      {&by_double, "count", "-1", "7", "outside [0, 100]"},
      // No number, or none that is finite.
      {&by_double, "gain", "", "0.500000", "not a finite number"},
      {&by_double, "gain", "abc", "0.500000", "not a finite number"},
      {&by_double, "gain", "inf", "0.500000", "not a finite number"},
      {&by_double, "gain", "1e400", "0.500000", "not a finite number"},
      {&by_float, "gain", "nan", "0.500000", "not a finite number"},
      {&by_float, "gain", "1e39", "0.500000", "not a finite number"},
      // A double beyond float32 never reaches a float member as an infinity.
      {&by_double, "gain", "1e39", "0.500000", "not a finite number"},
      {&by_double, "gain", "-1e39", "0.500000", "not a finite number"},
      // Ranges, ends included.
      {&by_double, "high", "10", "10.000000", ""},
      {&by_double, "high", "10.5", "1.000000", "outside [-10, 10]"},
      {&by_float, "high", "-10.1", "1.000000", "outside [-10, 10]"},
      // The table's own check sees the set as it would be (low -1, high 1).
      {&by_double, "low", "1", "1.000000", ""},
      {&by_double, "low", "1.5", "-1.000000", "low above high"},
      {&by_float, "high", "-1", "-1.000000", ""},
      {&by_float, "high", "-2", "1.000000", "low above high"},
  };
  for (const Case& c : cases)
  {
    // A fresh set per case, so no case sees an earlier one's change.
    Gains gains;
    const Table::Entry* entry = c.table->find(c.name);
    ASSERT_NE(nullptr, entry) << c.name;
    std::string problem;
    // Each case's text is taken exactly when its expected problem is empty.
    const bool taken = c.table->applyText(gains, *entry, c.text, problem);
    const std::string what = std::string(c.name) + " = '" + c.text + "'";
    EXPECT_EQ(std::string(c.problem).empty(), taken) << what;
    EXPECT_EQ(c.problem, problem) << what;
    EXPECT_EQ(c.then, Table::textOf(gains, *entry)) << what;
  }
}

TEST(TunableTable, IntegersOutsideAnIntAreRefusedWhateverTheirRange)
{
  // The range reaches well past an int, so any refusal here comes from the int's own limits.
  const Table table({Table::integer("count", &Gains::count, -1e12, 1e12)}, TunableTextRules());
  for (const char* text : {"3e9", "-3e9", "2147483648"})
  {
    Gains gains;
    std::string problem;
    EXPECT_FALSE(table.applyText(gains, table.entries()[0], text, problem)) << text;
    EXPECT_EQ(7, gains.count) << text;
  }
  Gains gains;
  std::string problem;
  // 2147483647 is the largest int and is taken.
  EXPECT_TRUE(table.applyText(gains, table.entries()[0], "2147483647", problem)) << problem;
  EXPECT_EQ(2147483647, gains.count);
}

TEST(TunableTable, ARefusalLeavesEveryMemberAsItWas)
{
  const Table table = makeTable(TunableTextRules());
  // low and count are moved off their defaults, so a refusal that reset them would show.
  Gains gains;
  gains.low = -0.5f;
  gains.count = 3;
  std::string problem;
  // high -0.75 would sit below low -0.5, so the table's own check refuses it.
  EXPECT_FALSE(table.applyText(gains, *table.find("high"), "-0.75", problem));
  EXPECT_EQ("low above high", problem);
  // 1000 is outside count's [0, 100]; the lines that follow check that neither refusal changed any
  // member.
  EXPECT_FALSE(table.applyText(gains, *table.find("count"), "1000", problem));
  EXPECT_FLOAT_EQ(0.5f, gains.gain);
  EXPECT_FLOAT_EQ(-0.5f, gains.low);
  EXPECT_FLOAT_EQ(1.0f, gains.high);
  EXPECT_EQ(3, gains.count);
  EXPECT_TRUE(gains.enabled);

  // The same text is taken once the other end makes room.
  problem.clear();
  // Lowering low to -1 puts -0.75 above it, so the same text for high now passes the check.
  ASSERT_TRUE(table.applyText(gains, *table.find("low"), "-1", problem)) << problem;
  EXPECT_TRUE(table.applyText(gains, *table.find("high"), "-0.75", problem)) << problem;
  EXPECT_FLOAT_EQ(-0.75f, gains.high);
}

}  // namespace

// Runs every test of this file through the standard googletest entry point.
int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
