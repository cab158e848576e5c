#include "object_follower/pid.h"

#include <algorithm>
#include <cmath>

namespace object_follower {

PID::PID(float& kp, float& ki, float& kd, float& max, float& looprate, float& lpf)
  : kp_(kp), ki_(ki), kd_(kd), max_(max), looprate_(looprate), lpf_(lpf)
{
}

float PID::calculate(float setpoint, float measured)
{
  const float error = setpoint - measured;
  const bool usable = std::isfinite(error) && std::isfinite(kp_) && std::isfinite(ki_) && std::isfinite(kd_) &&
                      std::isfinite(max_) && max_ >= 0.0f && std::isfinite(looprate_) && looprate_ > 0.0f &&
                      std::isfinite(lpf_);
  if (!usable) {
    return 0.0f;
  }
  const float step_s = 1.0f / looprate_;
  const float lpf = std::max(0.0f, std::min(1.0f, lpf_));

  // Integral, bounded so that its term alone never exceeds the limit.
  integral_ += error * step_s;
  if (ki_ != 0.0f) {
    const float bound = max_ / std::fabs(ki_);
    integral_ = std::max(-bound, std::min(bound, integral_));
  } else {
    integral_ = 0.0f;
  }

  const float raw_derivative = has_previous_ ? (error - previous_error_) / step_s : 0.0f;
  derivative_ = lpf * raw_derivative + (1.0f - lpf) * derivative_;
  previous_error_ = error;
  has_previous_ = true;

  const float output = kp_ * error + ki_ * integral_ + kd_ * derivative_;
  if (!std::isfinite(output)) {
    return 0.0f;  // terms overflowing against each other
  }
  return std::max(-max_, std::min(max_, output));
}

}  // namespace object_follower
