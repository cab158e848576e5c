#include "vision_apps/object_tracking/follow_controller.h"

#include <algorithm>
#include <cmath>

namespace vision_apps
{

float pdOutput(float offset_m, float previous_m, const FollowSettings& settings)
{
  const float u = settings.kp * offset_m + settings.kd * (offset_m - previous_m) / kControllerStep_s;
  return std::max(std::min(u, settings.output_max_m), settings.output_min_m);
}

double wrappedAngle(double angle_rad)
{
  if (!std::isfinite(angle_rad))
  {
    return angle_rad;
  }
  // remainder() is exact and lands in [-pi, pi].
  return std::remainder(angle_rad, 2.0 * M_PI);
}

bool saneTarget(const PositionTarget& t)
{
  auto within = [](double v, double bound) { return std::isfinite(v) && std::fabs(v) <= bound; };
  return within(t.north_m, kMaxLocalCoordinate_m) && within(t.east_m, kMaxLocalCoordinate_m) &&
         within(t.down_m, kMaxLocalCoordinate_m) && within(t.yaw_rad, M_PI);
}

void FollowController::idleFrame(VehicleCommands& commands)
{
  if (hold_pending_ || !first_detect_)
  {
    hold_pending_ = false;
    commands.positionHold();
    first_detect_ = true;
  }
}

void FollowController::objectLost(VehicleCommands& commands)
{
  has_previous_ = false;
  holdIfMoving(commands);
}

FollowProblem FollowController::objectAccepted(float nav_north_m, float nav_east_m, const VehiclePose& pose,
                                               const FollowSettings& settings, VehicleCommands& commands)
{
  // No derivative kick on the first frame of a tracking: the previous offset is this one.
  const float north_prev = has_previous_ ? north_prev_m_ : nav_north_m;
  const float east_prev = has_previous_ ? east_prev_m_ : nav_east_m;
  const float vx = pdOutput(nav_north_m, north_prev, settings);
  const float vy = pdOutput(nav_east_m, east_prev, settings);
  const float d2 = nav_north_m * nav_north_m + nav_east_m * nav_east_m;
  const float inner2 = settings.tolerance_inner_m * settings.tolerance_inner_m;
  const float outer2 = settings.tolerance_outer_m * settings.tolerance_outer_m;

  FollowProblem problem = FollowProblem::None;
  if (d2 < inner2 && settings.follow)
  {
    inner_breached_ = true;
    holdIfMoving(commands);
  }
  else if (pose.has_position && settings.follow)
  {
    if (d2 >= outer2 || !inner_breached_)
    {
      if (!pose.has_attitude)
      {
        problem = FollowProblem::NoAttitude;  // no heading to keep yet
      }
      else
      {
        // A new altitude and heading are latched by the first set after a hold;
        // the heading wrapped into [-pi, pi] first (radians in, radians out).
        const float z_sp = first_detect_ ? static_cast<float>(pose.down_m) : z_sp_;
        const float yaw_sp = first_detect_ ? static_cast<float>(wrappedAngle(pose.yaw_rad)) : yaw_sp_;
        PositionTarget target;
        target.north_m = pose.north_m + vx;
        target.east_m = pose.east_m + vy;
        target.down_m = z_sp;
        target.yaw_rad = yaw_sp;
        inner_breached_ = false;
        // pi rounded to float32 lies a hair above pi: keep the sent yaw inside [-pi, pi].
        if (std::isfinite(target.yaw_rad))
        {
          target.yaw_rad = std::max(-M_PI, std::min(M_PI, target.yaw_rad));
        }
        if (!saneTarget(target))
        {
          problem = FollowProblem::UnusableTarget;
          holdIfMoving(commands);
        }
        else
        {
          commands.positionSet(target);
          first_detect_ = false;
          z_sp_ = z_sp;
          yaw_sp_ = yaw_sp;
        }
      }
    }
    else
    {
      holdIfMoving(commands);
    }
  }
  else if (pose.has_position)
  {
    holdIfMoving(commands);
    inner_breached_ = false;
  }
  else
  {
    problem = FollowProblem::NoLocalPosition;
  }
  north_prev_m_ = nav_north_m;
  east_prev_m_ = nav_east_m;
  has_previous_ = true;
  return problem;
}

void FollowController::holdIfMoving(VehicleCommands& commands)
{
  if (!first_detect_)
  {
    commands.positionHold();
    first_detect_ = true;
  }
}

}  // namespace vision_apps
