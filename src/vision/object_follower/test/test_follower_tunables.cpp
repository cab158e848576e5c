// chaser's tunables: default texts and the conversion of stored texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "object_follower/follower_tunables.h"

namespace object_follower
{
namespace
{

// Checks that the table holds twenty entries in the order listed and that a default-built
// FollowerTunables formats to each text: floating values with six decimals, obf_follow and
// obf_compensate as integers.
TEST(FollowerTunables, DefaultsInReadOrderWithTheirTexts)
{
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"obf_dxy_kp", "1.000000"},      {"obf_dxy_ki", "0.100000"},    {"obf_dxy_kd", "0.010000"},
      {"obf_dxy_lpf_f", "1.000000"},   {"obf_dz_kp", "1.000000"},     {"obf_dz_ki", "0.100000"},
      {"obf_dz_kd", "0.010000"},       {"obf_dz_lpf_f", "1.000000"},  {"obf_dyaw_kp", "1.000000"},
      {"obf_dyaw_ki", "0.100000"},     {"obf_dyaw_kd", "0.010000"},   {"obf_dyaw_lpf_f", "1.000000"},
      {"obf_dxy_max", "1.000000"},     {"obf_dz_max", "1.000000"},    {"obf_dyaw_max", "0.200000"},
      {"obf_y_yaw_mix", "1.000000"},   {"obf_follow", "0"},           {"obf_compensate", "1"},
      {"obf_des_targetd", "5.000000"}, {"obf_looprate", "20.000000"},
  };
  const FollowerTunables defaults;
  const std::vector<FollowerTunableInfo>& table = followerTunableTable();
  // Stops the test before the loop indexes expected past its end when the sizes differ.
  ASSERT_EQ(expected.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i)
  {
    EXPECT_EQ(expected[i].first, table[i].name) << "entry " << i;
    EXPECT_EQ(expected[i].second, followerTunableText(defaults, table[i])) << table[i].name;
  }
  // A name not in the table gives nullptr, which is how callers tell an unknown tunable apart.
  EXPECT_EQ(nullptr, findFollowerTunable("ob_track_kp"));
}

// Each case starts from fresh defaults, so a refused text must leave the tunable at its default:
// obf_looprate refusing "0", "-20" or "1e9" still formats as 20.000000.
TEST(FollowerTunables, TextsConvertedOrRefused)
{
  struct Case
  {
    const char* name;
    const char* text;
    bool accepted;
    // The text the tunable formats to after the attempt, whether the text was accepted or refused.
    const char* then;
  };
  // The leading number is taken and the rest ignored, and switches read a leading integer, so
  // "0.5" turns obf_follow off; values beyond float range (1e39) or integer range, NaN, infinity,
  // a loop rate of zero or below, an lpf above 1 and a negative max are refused.
  const Case cases[] = {
      {"obf_dxy_kp", "2.5", true, "2.500000"},
      {"obf_dxy_kp", " -1.5abc", true, "-1.500000"},  // leading number, rest ignored
      {"obf_follow", "0.5", true, "0"},               // leading integer 0: off
      {"obf_follow", "1.5", true, "1"},
      {"obf_compensate", "0", true, "0"},
      {"obf_looprate", "10", true, "10.000000"},
      {"obf_looprate", "100", true, "100.000000"},
      {"obf_dxy_lpf_f", "0", true, "0.000000"},
      {"obf_dxy_kp", "abc", false, "1.000000"},
      {"obf_dxy_kp", "nan", false, "1.000000"},
      {"obf_dz_kd", "inf", false, "0.010000"},
      {"obf_dz_kd", "1e39", false, "0.010000"},
      {"obf_follow", "abc", false, "0"},
      {"obf_follow", "99999999999999999999", false, "0"},
      {"obf_looprate", "abc", false, "20.000000"},
      {"obf_looprate", "nan", false, "20.000000"},
      {"obf_looprate", "0", false, "20.000000"},
      {"obf_looprate", "-20", false, "20.000000"},
      {"obf_looprate", "1e9", false, "20.000000"},
      {"obf_dxy_lpf_f", "1.5", false, "1.000000"},
      {"obf_dxy_max", "-1", false, "1.000000"},
  };
  for (const Case& c : cases)
  {
    // Built anew per case so that no accepted text carries over into the next case.
    FollowerTunables tunables;
    const FollowerTunableInfo* info = findFollowerTunable(c.name);
    ASSERT_NE(nullptr, info) << c.name;
    // Receives the reason for a refusal; its wording is not checked here.
    std::string problem;
    EXPECT_EQ(c.accepted, applyFollowerTunableText(tunables, *info, c.text, problem)) << c.name << " = " << c.text;
    EXPECT_EQ(c.then, followerTunableText(tunables, *info)) << c.name << " = " << c.text;
  }
}

}  // namespace
}  // namespace object_follower
