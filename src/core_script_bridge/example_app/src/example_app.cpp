// Example onboard app: reads one parameter, prints telemetry through the
// library's callbacks, takes off, flies a square with position sets and
// lands. Run it against a running system (scripts/run.sh):
//
//   rosrun example_app example_app
//
// It exits 0 once the vehicle has landed, 1 when a step failed (the library
// has logged why).
#include <string>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>

#include <core_api/AccessRequest.h>

namespace
{

const float kAltitude_m = 3.0f;     // above the take-off point
const float kSide_m = 5.0f;         // of the square
const float kTolerance = 0.5f;      // position set acceptance
const double kAccessWait_s = 60.0;  // the system may still be starting

// --- telemetry functions: each gets the address of the library's copy -------

void print_position(void* message)
{
  const auto* position = static_cast<geometry_msgs::TwistStamped*>(message);
  // Local NED: position in `linear`.
  ROS_INFO_THROTTLE(1.0, "position north %.2f m, east %.2f m, up %.2f m", position->twist.linear.x,
                    position->twist.linear.y, -position->twist.linear.z);
}

void print_goal_result(void* message)
{
  const auto* result = static_cast<navigation_util::NavigationPosActionResult*>(message);
  ROS_INFO("position goal ended with status %d", result->status.status);
}

void print_parameter_update(void* message)
{
  ROS_INFO("parameter updated: %s", static_cast<std_msgs::String*>(message)->data.c_str());
}

// The pilot grants API access with the RC switch; without one (as in the
// simulator) an app asks helmsman for it. The system may still be starting,
// so ask again for a while.
bool request_api_access()
{
  const ros::WallTime give_up = ros::WallTime::now() + ros::WallDuration(kAccessWait_s);
  core_api::AccessRequest access;
  access.request.enable_access = true;
  while (ros::ok() && ros::WallTime::now() < give_up)
  {
    if (ros::service::call("navigation/access_request", access) && access.response.success)
      return true;
    ros::WallDuration(1.0).sleep();
  }
  ROS_ERROR_STREAM("example_app: no API access: " << access.response.message);
  return false;
}

}  // namespace

int main()
{
  Navigation nav;  // starts ROS as "onboard_script" in the system namespace
  Param param;

  std::string name_space;
  if (!param.param_get("global_namespace", name_space))
    ROS_INFO_STREAM("example_app: the system namespace is " << name_space);

  nav.sysSubscribe(Navigation::local_position, print_position);
  nav.sysSubscribe(Navigation::position_set_result, print_goal_result);
  nav.sysSubscribe(Navigation::param_updated, print_parameter_update);

  if (!request_api_access())
    return 1;
  if (nav.take_off(kAltitude_m) != 0)
    return 1;

  // The square, in the local NED frame: z is negative up.
  const float corners[][2] = {{kSide_m, 0.0f}, {kSide_m, kSide_m}, {0.0f, kSide_m}, {0.0f, 0.0f}};
  for (const auto& corner : corners)
  {
    ROS_INFO("example_app: flying to north %.1f m, east %.1f m", corner[0], corner[1]);
    if (nav.position_set(corner[0], corner[1], -kAltitude_m, 0.0f, kTolerance, /*relative=*/false,
                         /*async=*/false, /*yaw_valid=*/false, /*body_frame=*/false) != 0)
    {
      nav.land(false);
      return 1;
    }
  }

  if (nav.land(false) != 0)
    return 1;
  ROS_INFO("example_app: landed");
  return 0;
}
