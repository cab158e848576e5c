/*
 * Schedules the no-vehicle warning. The first call arms a deadline, and a later call at or past it
 * returns true and moves the deadline a repeat period past that call.
 */
#include "rules/vehicle_watch.h"

namespace navigation_api
{

bool SilenceWarnings::due(double now_s)
{
  if (!started_)
  {
    started_ = true;
    start_s_ = now_s;
    next_warning_s_ = now_s + NO_VEHICLE_FIRST_WARNING_S;
    return false;
  }
  if (now_s < next_warning_s_)
  {
    return false;
  }
  next_warning_s_ = now_s + NO_VEHICLE_REPEAT_S;
  return true;
}

double SilenceWarnings::silent_s(double now_s) const
{
  return started_ ? now_s - start_s_ : 0.0;
}

}  // namespace navigation_api
