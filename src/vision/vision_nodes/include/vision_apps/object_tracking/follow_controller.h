// blobseer's follow controller, apart from ROS: a PD controller on the
// object's north/east offset whose output becomes position targets next to the
// vehicle, and the position holds whenever following stops.
//
// The node owes one hold per transition, never one per frame. The controller
// only decides; the commands are handed on without waiting for helmsman, and
// the state changes as if each was taken. Whether helmsman took them, and
// whether a hold is owed at all (the vehicle was moved), is the business of
// the command worker (command_worker.h).
#pragma once

#include <cmath>

namespace vision_apps
{

// A position target in the local NED frame, with the heading to keep.
struct PositionTarget
{
  double north_m = 0.0;
  double east_m = 0.0;
  double down_m = 0.0;
  double yaw_rad = 0.0;
};

// What moves the vehicle. Both return at once: the command is handed on.
class VehicleCommands
{
 public:
  virtual ~VehicleCommands() = default;
  virtual void positionHold() = 0;
  virtual void positionSet(const PositionTarget& target) = 0;
};

// Bounds of a sane target: local NED coordinates within 100 km of the origin
// (far beyond any flight of this vehicle, and well inside float32, which
// helmsman narrows the request to).
constexpr double kMaxLocalCoordinate_m = 1e5;
// Into [-pi, pi]; non-finite stays non-finite.
double wrappedAngle(double angle_rad);
// True when every field is finite and within the bounds; the yaw must already
// be wrapped.
bool saneTarget(const PositionTarget& target);

struct FollowSettings
{
  float kp = 0.5f;
  float kd = 0.05f;
  float output_max_m = 10.02f;
  float output_min_m = -10.02f;
  float tolerance_inner_m = 0.5f;
  float tolerance_outer_m = 1.5f;
  bool follow = false;
};

// The vehicle as the last telemetry gave it.
struct VehiclePose
{
  bool has_position = false;
  double north_m = 0.0;
  double east_m = 0.0;
  double down_m = 0.0;
  bool has_attitude = false;
  double yaw_rad = 0.0;
};

// What the follow step could not do (for the node's log).
enum class FollowProblem
{
  None,
  NoLocalPosition,
  NoAttitude,
  UnusableTarget
};

// Fixed controller step: the camera's nominal frame interval, 1/30 s.
constexpr float kControllerStep_s = 1.0f / 30.0f;

// u = kp * offset + kd * (offset - previous) / step, clamped to [min, max].
float pdOutput(float offset_m, float previous_m, const FollowSettings& settings);

class FollowController
{
 public:
  // A frame while nothing is selected: the hold owed since tracking ended (at
  // the start too; the worker sends it only when the vehicle was moved).
  void idleFrame(VehicleCommands& commands);
  // A frame while an object is selected or tracked.
  void trackingFrame() { hold_pending_ = true; }
  // Tracking (re)started: the previous offset no longer means anything.
  void trackingStarted() { has_previous_ = false; }
  // No object this frame (lost, rejected, or not located).
  void objectLost(VehicleCommands& commands);
  // An accepted frame's offset.
  FollowProblem objectAccepted(float nav_north_m, float nav_east_m, const VehiclePose& pose,
                               const FollowSettings& settings, VehicleCommands& commands);

  // ---- state, for the node and tests ---------------------------------------------
  bool movingVehicle() const { return !first_detect_; }
  bool innerBreached() const { return inner_breached_; }

 private:
  void holdIfMoving(VehicleCommands& commands);

  bool hold_pending_ = true;     // a hold is owed when the state is idle
  bool first_detect_ = true;     // the vehicle is not being moved by this node
  bool inner_breached_ = false;  // came inside the inner tolerance; hold until outside the outer
  float z_sp_ = 0.0f;            // latched target down coordinate, metres
  float yaw_sp_ = 0.0f;          // latched target yaw, radians
  bool has_previous_ = false;    // nav_prev_ belongs to the current tracking
  float north_prev_m_ = 0.0f;
  float east_prev_m_ = 0.0f;
};

}  // namespace vision_apps
