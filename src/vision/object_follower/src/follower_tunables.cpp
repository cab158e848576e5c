/*
 * Builds one table that ties each "obf_" name to its FollowerTunables member and to the bounds its
 * float value must meet, and sends every lookup, text and conversion call through that table. The
 * table is a function-local static, built on first use with the chaser's text rules. Every caller
 * therefore shares one instance and one entry order.
 */
#include "object_follower/follower_tunables.h"

namespace object_follower
{
namespace
{

using Table = zarl_common::TunableTable<FollowerTunables>;

// Floats are read as floats, switches by their leading integer: "0.5" is off.
zarl_common::TunableTextRules chaserTextRules()
{
  // Only the parse mode of reals and of switches is set; every other rule keeps the
  // TunableTextRules default.
  zarl_common::TunableTextRules rules;
  rules.reals = zarl_common::TunableText::LeadingFloat;
  rules.switches = zarl_common::TunableText::LeadingInteger;
  return rules;
}

}  // namespace

const Table& followerTunables()
{
  using T = FollowerTunables;
  // readTunables walks the entries in this order at start. The filter factors must lie in [0, 1]
  // and the output limits must be at least 0. The loop rate must be 1 to 100 Hz, which keeps the
  // constructor's 1.0 / looprate between 0.01 and 1 s.
  static const Table table(
      {
          Table::real("obf_dxy_kp", &T::dxy_kp),
          Table::real("obf_dxy_ki", &T::dxy_ki),
          Table::real("obf_dxy_kd", &T::dxy_kd),
          Table::real("obf_dxy_lpf_f", &T::dxy_lpf_f, 0.0f, 1.0f),
          Table::real("obf_dz_kp", &T::dz_kp),
          Table::real("obf_dz_ki", &T::dz_ki),
          Table::real("obf_dz_kd", &T::dz_kd),
          Table::real("obf_dz_lpf_f", &T::dz_lpf_f, 0.0f, 1.0f),
          Table::real("obf_dyaw_kp", &T::dyaw_kp),
          Table::real("obf_dyaw_ki", &T::dyaw_ki),
          Table::real("obf_dyaw_kd", &T::dyaw_kd),
          Table::real("obf_dyaw_lpf_f", &T::dyaw_lpf_f, 0.0f, 1.0f),
          Table::real("obf_dxy_max", &T::dxy_max, 0.0f),
          Table::real("obf_dz_max", &T::dz_max, 0.0f),
          Table::real("obf_dyaw_max", &T::dyaw_max, 0.0f),
          Table::real("obf_y_yaw_mix", &T::y_yaw_mix),
          Table::flag("obf_follow", &T::follow),
          Table::flag("obf_compensate", &T::compensate),
          Table::real("obf_des_targetd", &T::des_targetd),
          Table::real("obf_looprate", &T::looprate, kMinLoopRate_Hz, kMaxLoopRate_Hz),
      },
      chaserTextRules());
  return table;
}

const std::vector<FollowerTunableInfo>& followerTunableTable()
{
  return followerTunables().entries();
}

const FollowerTunableInfo* findFollowerTunable(const std::string& name)
{
  return followerTunables().find(name);
}

std::string followerTunableText(const FollowerTunables& tunables, const FollowerTunableInfo& info)
{
  // No table instance is needed here, because the entry already names the member it reads.
  return Table::textOf(tunables, info);
}

bool applyFollowerTunableText(FollowerTunables& tunables, const FollowerTunableInfo& info, const std::string& text,
                              std::string& problem)
{
  return followerTunables().applyText(tunables, info, text, problem);
}

}  // namespace object_follower
