// chaser's 20 run-time tunables ("obf_..."): defaults, the texts written when
// a tunable is missing, and the conversion of a stored text. Floats take the
// leading number of the text as a float, switches its leading integer (true
// when non-zero), so "0.5" turns a switch off. A text that is not a number,
// not finite, or outside the range the controllers accept is refused and the
// member keeps its value.
#pragma once

#include <string>
#include <vector>

#include "zarl_common/tunable_table.h"

namespace object_follower
{

struct FollowerTunables
{
  float dxy_kp = 1.0f;     // obf_dxy_kp: kp of the x and y controllers
  float dxy_ki = 0.1f;     // obf_dxy_ki
  float dxy_kd = 0.01f;    // obf_dxy_kd
  float dxy_lpf_f = 1.0f;  // obf_dxy_lpf_f: derivative filter factor, 1 = unfiltered
  float dz_kp = 1.0f;
  float dz_ki = 0.1f;
  float dz_kd = 0.01f;
  float dz_lpf_f = 1.0f;
  float dyaw_kp = 1.0f;
  float dyaw_ki = 0.1f;
  float dyaw_kd = 0.01f;
  float dyaw_lpf_f = 1.0f;
  float dxy_max = 1.0f;  // obf_dxy_max: output limit of x and y
  float dz_max = 1.0f;
  float dyaw_max = 0.2f;
  float y_yaw_mix = 1.0f;    // stored only
  bool follow = false;       // stored only
  bool compensate = true;    // stored only
  float des_targetd = 5.0f;  // stored only: desired target distance, metres
  float looprate = 20.0f;    // obf_looprate: controller rate, Hz
};

// Loop rates the node accepts, Hz.
constexpr float kMinLoopRate_Hz = 1.0f;
constexpr float kMaxLoopRate_Hz = 100.0f;

// One tunable: its name, the member it sets, and the accepted range of a
// float.
using FollowerTunableInfo = zarl_common::TunableEntry<FollowerTunables>;

// The 20 tunables with their conversion rules.
const zarl_common::TunableTable<FollowerTunables>& followerTunables();

// The 20 tunables in the order they are read at start.
const std::vector<FollowerTunableInfo>& followerTunableTable();
const FollowerTunableInfo* findFollowerTunable(const std::string& name);

// The member's value as written: six decimals, switches 0 or 1.
std::string followerTunableText(const FollowerTunables& tunables, const FollowerTunableInfo& info);

// Converts `text` into the member; false (member unchanged, `problem` says
// why) when refused.
bool applyFollowerTunableText(FollowerTunables& tunables, const FollowerTunableInfo& info, const std::string& text,
                              std::string& problem);

}  // namespace object_follower
