#include "object_follower/follower_tunables.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace object_follower {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

FollowerTunableInfo number(const char* name, float FollowerTunables::*member, float min = -kInf, float max = kInf)
{
  return FollowerTunableInfo{name, member, nullptr, min, max};
}

FollowerTunableInfo flag(const char* name, bool FollowerTunables::*member)
{
  return FollowerTunableInfo{name, nullptr, member, 0.0f, 0.0f};
}

}  // namespace

const std::vector<FollowerTunableInfo>& followerTunableTable()
{
  using T = FollowerTunables;
  static const std::vector<FollowerTunableInfo> table = {
      number("obf_dxy_kp", &T::dxy_kp),
      number("obf_dxy_ki", &T::dxy_ki),
      number("obf_dxy_kd", &T::dxy_kd),
      number("obf_dxy_lpf_f", &T::dxy_lpf_f, 0.0f, 1.0f),
      number("obf_dz_kp", &T::dz_kp),
      number("obf_dz_ki", &T::dz_ki),
      number("obf_dz_kd", &T::dz_kd),
      number("obf_dz_lpf_f", &T::dz_lpf_f, 0.0f, 1.0f),
      number("obf_dyaw_kp", &T::dyaw_kp),
      number("obf_dyaw_ki", &T::dyaw_ki),
      number("obf_dyaw_kd", &T::dyaw_kd),
      number("obf_dyaw_lpf_f", &T::dyaw_lpf_f, 0.0f, 1.0f),
      number("obf_dxy_max", &T::dxy_max, 0.0f),
      number("obf_dz_max", &T::dz_max, 0.0f),
      number("obf_dyaw_max", &T::dyaw_max, 0.0f),
      number("obf_y_yaw_mix", &T::y_yaw_mix),
      flag("obf_follow", &T::follow),
      flag("obf_compensate", &T::compensate),
      number("obf_des_targetd", &T::des_targetd),
      number("obf_looprate", &T::looprate, kMinLoopRate_Hz, kMaxLoopRate_Hz),
  };
  return table;
}

const FollowerTunableInfo* findFollowerTunable(const std::string& name)
{
  for (const FollowerTunableInfo& info : followerTunableTable()) {
    if (name == info.name) {
      return &info;
    }
  }
  return nullptr;
}

std::string followerTunableText(const FollowerTunables& tunables, const FollowerTunableInfo& info)
{
  if (info.number) {
    return std::to_string(tunables.*info.number);
  }
  return tunables.*info.flag ? "1" : "0";
}

bool applyFollowerTunableText(FollowerTunables& tunables, const FollowerTunableInfo& info, const std::string& text,
                              std::string& problem)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  if (info.flag) {
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE) {
      problem = "not an integer";
      return false;
    }
    tunables.*info.flag = value != 0;
    return true;
  }
  const float value = std::strtof(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(value)) {
    problem = "not a finite number";
    return false;
  }
  if (!(value >= info.min && value <= info.max)) {
    std::ostringstream range;
    range << "outside [" << info.min << ", " << info.max << "]";
    problem = range.str();
    return false;
  }
  tunables.*info.number = value;
  return true;
}

}  // namespace object_follower
