// When helmsman says that no vehicle answers. No ROS here.
#pragma once

namespace navigation_api
{

// The first warning comes this long after the watch starts, then one every
// repeat period while still nothing has come (seconds of ROS time).
constexpr double NO_VEHICLE_FIRST_WARNING_S = 5.0;
constexpr double NO_VEHICLE_REPEAT_S = 60.0;

// The schedule of the "no vehicle answers" warning. The first look starts the
// watch; every later look tells whether a warning is due now.
class SilenceWarnings
{
 public:
  // At now_s (seconds, any origin): whether to warn now.
  bool due(double now_s);
  // Seconds since the watch started (0 before the first look).
  double silent_s(double now_s) const;

 private:
  bool started_ = false;
  double start_s_ = 0.0;
  double next_warning_s_ = 0.0;
};

}  // namespace navigation_api
