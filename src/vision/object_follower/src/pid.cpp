#include "object_follower/pid.h"

#include <algorithm>
#include <cmath>

namespace object_follower
{

PID::PID(float& kp, float& ki, float& kd, float& max, float& looprate, float& lpf)
    : kp_(kp), ki_(ki), kd_(kd), max_(max), looprate_(looprate), lpf_(lpf)
{}

float PID::calculate(float setpoint, float measured)
{
  const float error = setpoint - measured;
  const bool usable = std::isfinite(error) && std::isfinite(kp_) && std::isfinite(ki_) && std::isfinite(kd_) &&
                      std::isfinite(max_) && max_ >= 0.0f && std::isfinite(looprate_) && looprate_ > 0.0f &&
                      std::isfinite(lpf_);
  if (!usable)
  {
    return 0.0f;
  }
  const float step_s = 1.0f / looprate_;
  const float lpf = std::max(0.0f, std::min(1.0f, lpf_));

  // The new memory is worked out apart and kept only when all of it is
  // finite: extreme but finite inputs (3e38, then -3e38) overflow the
  // derivative, and an infinite memory would turn every later output into
  // NaN. Such a step starts the controller afresh instead.
  float integral = integral_ + error * step_s;
  if (ki_ != 0.0f)
  {
    // Bounded so that the integral term alone never exceeds the limit.
    const float bound = max_ / std::fabs(ki_);
    integral = std::max(-bound, std::min(bound, integral));
  }
  else
  {
    integral = 0.0f;
  }
  const float raw_derivative = has_previous_ ? (error - previous_error_) / step_s : 0.0f;
  const float derivative = lpf * raw_derivative + (1.0f - lpf) * derivative_;
  const float output = kp_ * error + ki_ * integral + kd_ * derivative;
  if (!std::isfinite(integral) || !std::isfinite(derivative) || !std::isfinite(output))
  {
    reset();
    return 0.0f;
  }
  integral_ = integral;
  derivative_ = derivative;
  previous_error_ = error;
  has_previous_ = true;
  return std::max(-max_, std::min(max_, output));
}

void PID::reset()
{
  has_previous_ = false;
  previous_error_ = 0.0f;
  integral_ = 0.0f;
  derivative_ = 0.0f;
}

}  // namespace object_follower
