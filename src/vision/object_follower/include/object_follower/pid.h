// A small PID controller. It keeps references to its six settings, owned by
// the caller, and reads them at every evaluation, so a changed setting takes
// effect at the next one (the caller guards them against concurrent writes).
#pragma once

namespace object_follower
{

class PID
{
 public:
  // kp, ki, kd: gains; max: output limit (|output| <= max, also the bound of
  // the integral term); looprate: evaluations per second (Hz); lpf: filter
  // factor of the derivative in [0, 1], 1 = unfiltered.
  PID(float& kp, float& ki, float& kd, float& max, float& looprate, float& lpf);

  // Output for a set-point and a measured value. Non-finite inputs or settings
  // give 0 and leave the controller's memory unchanged. Finite inputs whose
  // terms overflow give 0 and clear the memory, as if newly built.
  float calculate(float setpoint, float measured);

 private:
  void reset();

  float& kp_;
  float& ki_;
  float& kd_;
  float& max_;
  float& looprate_;
  float& lpf_;
  bool has_previous_ = false;  // no derivative on the first evaluation
  float previous_error_ = 0.0f;
  float integral_ = 0.0f;    // sum of error x step
  float derivative_ = 0.0f;  // filtered
};

}  // namespace object_follower
