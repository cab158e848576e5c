/*
 * Runs a ROS node that finds a selected object in camera frames, publishes its centroid and, for
 * listeners, annotated and mask images, and can steer the vehicle through helmsman's position
 * services. The telemetry callbacks check and store the latest local position, attitude, lidar
 * range and outside box. imageCb drives each frame: trackFrame builds a FrameContext from that
 * stored telemetry, runs tracker_, and passes the outcome to follow_, which sends commands through
 * worker_ and HelmsmanLink. Tunables are read into tunables_ at construction and re-read one at a
 * time on parameter_updated. holdAndShutdown stops the worker, sends a final hold under a time
 * limit, then shuts ROS down.
 */
#include "vision_apps/object_tracking/blobseer.h"

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/make_shared.hpp>
#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>

#include "vision_apps/names.h"
#include "vision_apps/node_handle.h"

namespace vision_apps
{
namespace
{

// Throttle period, in seconds, for the per-frame error keys; the telemetry-loss errors use the
// slower one below.
constexpr double kLogPeriod_s = 1.0;
constexpr double kTelemetryLogPeriod_s = 5.0;
// How long a hold call still open at the shutdown is given to end.
constexpr double kAfterShutdownWait_s = 0.5;
// imudataCb refuses a roll or pitch beyond half a turn either way.
constexpr double kMaxTilt_rad = M_PI;
// Autopilots give the heading in [-pi, pi] or [0, 2 pi]; beyond two turns it
// is no heading (and float sines of it mean nothing).
constexpr double kMaxYaw_rad = 4.0 * M_PI;

// Empty when the parameter is missing, which absoluteName turns into names with no namespace
// prefix.
std::string readGlobalNamespace()
{
  std::string ns;
  ros::param::get("/global_namespace", ns);
  return ns;
}

// Only these three tunables feed the colour bounds, so only they make paramUpdatedCb rebuild them.
bool isColourRange(const std::string& name)
{
  return name == "ob_track_hrange" || name == "ob_track_srange" || name == "ob_track_vrange";
}

bool finite3(const geometry_msgs::Vector3& v)
{
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// One call of helmsman's service through a client made for it. A call
// without an answer is told apart by whether helmsman still offers the
// service: one it no longer offers means that helmsman has stopped.
template <class Service>
CallResult callHelmsman(ros::NodeHandle& node_handle, const std::string& name, Service& srv)
{
  // A client made for this call keeps no connection between calls.
  ros::ServiceClient client = node_handle.serviceClient<Service>(name);
  if (client.call(srv))
  {
    // A call that went through still counts as Refused when helmsman answers with success false;
    // its message is passed on.
    return CallResult{srv.response.success ? CallOutcome::Accepted : CallOutcome::Refused, srv.response.message};
  }
  // exists() asks the master whether the service is still advertised, which separates a helmsman
  // that failed the call from one that is gone.
  return CallResult{client.exists() ? CallOutcome::NoAnswer : CallOutcome::HelmsmanStopped, ""};
}

CallResult sendToHelmsman(ros::NodeHandle& node_handle, const VehicleCommand& command)
{
  if (command.kind == CommandKind::Hold)
  {
    // The hold is sent with a default-constructed request; no field is set here.
    core_api::PositionHold srv;
    return callHelmsman(node_handle, "navigation/position_hold", srv);
  }
  const PositionTarget& target = command.target;
  core_api::PositionSet srv;
  // The target goes in the twist as an absolute local north, east, down position with a heading;
  // the separate x, y, z, yaw and tolerance fields are zeroed.
  srv.request.twist.twist.linear.x = target.north_m;
  srv.request.twist.twist.linear.y = target.east_m;
  srv.request.twist.twist.linear.z = target.down_m;
  srv.request.twist.twist.angular.z = target.yaw_rad;
  srv.request.x = 0.0f;
  srv.request.y = 0.0f;
  srv.request.z = 0.0f;
  srv.request.yaw = 0.0f;
  srv.request.tolerance = 0.0f;
  srv.request.async = true;
  // The flags mark the target as absolute rather than relative, not in the body frame, with its
  // yaw valid.
  srv.request.relative = false;
  srv.request.yaw_valid = true;
  srv.request.body_frame = false;
  return callHelmsman(node_handle, "navigation/position_set", srv);
}

// The interrupt's hold as it went: a refusal, or no answer from a helmsman
// still there, is an error; a helmsman stopped beside this node (a Ctrl-C of
// the whole system) is not. A hold is sent only after a set reached
// helmsman, so a service no longer offered means that helmsman has stopped.
void logInterruptHold(const CallResult& result)
{
  switch (result.outcome)
  {
    case CallOutcome::Accepted:
      break;
    case CallOutcome::Refused:
      ROS_ERROR("Position hold on interrupt refused by helmsman: %s", result.message.c_str());
      break;
    case CallOutcome::NoAnswer:
    {
      const std::string detail = result.message.empty() ? "" : " (" + result.message + ")";
      ROS_ERROR("Position hold on interrupt failed: no answer from helmsman's navigation/position_hold%s",
                detail.c_str());
      break;
    }
    case CallOutcome::HelmsmanStopped:
      ROS_WARN(
          "Position hold on interrupt not taken: helmsman has stopped as well "
          "(navigation/position_hold is no longer offered)");
      break;
  }
}

}  // namespace

// ============================================================================
// wiring

Blobseer::Blobseer(ros::CallbackQueue* queue)
    : node_handle_(handleOn(queue)), transport_(node_handle_), link_(node_handle_), worker_(link_)
{
  // Every topic name below is built from this, and absoluteName throws on a namespace that gives
  // no valid ROS name, so construction fails before readTunables.
  param_.global_namespace = readGlobalNamespace();
  const std::string& ns = param_.global_namespace;

  // Relative names such as parameter_updated and mavros/... resolve in the node's own namespace;
  // /tracking2D is absolute and ignores the global namespace.
  param_updated_sub_ = node_handle_.subscribe("parameter_updated", 10, &Blobseer::paramUpdatedCb, this);
  image_sub_ = transport_.subscribe(absoluteName(ns, "/zarlcam/image_capture"), 1, &Blobseer::imageCb, this);
  object_image_pub_ = transport_.advertise(absoluteName(ns, "/object/object_image"), 1);
  bin_image_pub_ = transport_.advertise(absoluteName(ns, "/object/bin_image"), 1);
  select_sub_ = node_handle_.subscribe(absoluteName(ns, "/object/obj_select"), 1, &Blobseer::objSelectCb, this);
  box_sub_ = node_handle_.subscribe("/tracking2D", 1, &Blobseer::objtldbbCb, this);
  lpos_sub_ = node_handle_.subscribe("mavros/local_position/local", 1, &Blobseer::lposdataCb, this);
  imu_sub_ = node_handle_.subscribe("mavros/imu/data_euler", 1, &Blobseer::imudataCb, this);
  setpoint_sub_ = node_handle_.subscribe("mavros/setpoint_raw/target_local", 1, &Blobseer::velSpCb, this);
  lidar_sub_ = node_handle_.subscribe("mavros/distance_sensor/lidarlite_pub", 1, &Blobseer::lidarCb, this);
  centroid_pub_ = node_handle_.advertise<std_msgs::Float32MultiArray>(absoluteName(ns, "/object/centroid"), 6);

  // Read once here; a tunable missing from the store is written back with its default text.
  readTunables();
}

// The worker (declared last) stops first: no command goes out half-destroyed.
Blobseer::~Blobseer() = default;

// ============================================================================
// callbacks

void Blobseer::paramUpdatedCb(const std_msgs::String::ConstPtr& msg)
{
  // A name that is not one of the tunables is ignored without a log.
  const TunableInfo* info = findTrackerTunable(msg->data);
  if (!info)
  {
    return;
  }
  // false: a tunable removed from the store is reported, not recreated, and tunables_ keeps its
  // value.
  readTunable(*info, false);
  if (isColourRange(info->name))
  {
    // The colour bounds are derived from the half-widths and must be rebuilt; the other tunables
    // are read from tunables_ at each use.
    tracker_.recomputeBounds(tunables_);
  }
}

void Blobseer::imageCb(const sensor_msgs::ImageConstPtr& msg)
{
  // Checks that the buffer covers height rows of step bytes before cv_bridge wraps it; e.g. 480
  // rows of 1920 bytes need 921600 bytes.
  if (msg->data.size() < static_cast<size_t>(msg->height) * msg->step)
  {
    if (throttle_.allow("short image", kLogPeriod_s))
    {
      ROS_ERROR("Dropping a camera frame whose data (%zu bytes) is shorter than its %ux%u size says", msg->data.size(),
                msg->height, msg->step);
    }
    return;
  }
  cv_bridge::CvImageConstPtr image;
  try
  {
    // "bgr8" frames are shared, not copied: nothing draws into them.
    image = cv_bridge::toCvShare(msg, "bgr8");
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("cv_bridge exception: %s", e.what());
    return;
  }

  // Drawing and the outgoing images only for someone who listens.
  const bool annotate = object_image_pub_.getNumSubscribers() > 0;
  const bool mask_wanted = bin_image_pub_.getNumSubscribers() > 0;
  // Stays true unless trackFrame loses the object; a frame that throws still has its mask
  // published.
  bool publish_mask = true;
  try
  {
    // The copy is made before tracking, so the tracker draws into the outgoing message and never
    // into the shared frame.
    cv::Mat* drawing = annotate ? &annotatedCopy(*msg, image->image) : nullptr;
    // Holding the shared image keeps the frame's pixels alive after this callback.
    last_frame_ = image;
    tracker_.rememberFrame(image->image);
    trackFrame(image->image, drawing, publish_mask);
  }
  catch (const std::exception& e)
  {
    if (throttle_.allow("frame failed", kLogPeriod_s))
    {
      ROS_ERROR("Frame processing failed, the frame is relayed: %s", e.what());
    }
    publish_mask = true;
    // A failed frame counts as a lost object, so following reacts as it does to Lost.
    follow_.objectLost(worker_);
  }
  try
  {
    // The mask goes out only when someone listens and the object was not lost in this frame.
    publishImages(annotate, publish_mask && mask_wanted);
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("Publishing the frame failed: %s", e.what());
  }
}

void Blobseer::objSelectCb(const std_msgs::Int32MultiArray::ConstPtr& msg)
{
  std::string problem;
  SelectionCheck check;
  try
  {
    // select may throw on malformed data; otherwise it returns Refused with problem filled, Empty
    // to end tracking, or Valid with the rectangle.
    check = tracker_.select(msg->data, tunables_, problem);
  }
  catch (const std::exception& e)
  {
    ROS_ERROR("Selection ignored: %s", e.what());
    return;
  }
  switch (check.kind)
  {
    case SelectionKind::Refused:
      ROS_ERROR("Selection ignored: %s", problem.c_str());
      break;
    case SelectionKind::Empty:
      ROS_INFO("Empty selection: tracking ends");
      break;
    case SelectionKind::Valid:
      // Only a valid selection restarts the follow controller's tracking.
      follow_.trackingStarted();
      ROS_INFO("Tracking the selection at (%d, %d), %d x %d pixels", check.rect.x, check.rect.y, check.rect.width,
               check.rect.height);
      break;
  }
}

void Blobseer::objtldbbCb(const geometry_msgs::PolygonStamped::ConstPtr& msg)
{
  // Every box is stored with its arrival time, whatever the mode; freshBoxCorners ignores it once
  // it is older than kBoxFresh_s.
  box_msg_ = msg;
  box_received_ = ros::Time::now();
  // Boxes steer the tracker only in box mode.
  if (tunables_.mode == kModeBox && tracker_.boxArrived())
  {
    follow_.trackingStarted();
  }
}

void Blobseer::lposdataCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  // A non-finite position is dropped, so lpos_msg_ keeps the last finite one.
  if (!finite3(msg->twist.linear))
  {
    if (throttle_.allow("lpos not finite", kLogPeriod_s))
    {
      ROS_ERROR("Ignoring a local position that is not finite");
    }
    return;
  }
  if (!lpos_msg_)
  {
    ROS_INFO("Receiving the local position");
  }
  lpos_msg_ = msg;
}

void Blobseer::imudataCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  const geometry_msgs::Vector3& a = msg->twist.linear;
  // Example: a roll of 3.2 rad exceeds pi and is refused; a yaw of 6.0 rad lies within 4 pi and is
  // kept.
  if (!finite3(a) || std::fabs(a.x) > kMaxTilt_rad || std::fabs(a.y) > kMaxTilt_rad || std::fabs(a.z) > kMaxYaw_rad)
  {
    if (throttle_.allow("attitude invalid", kLogPeriod_s))
    {
      ROS_ERROR(
          "Ignoring an attitude that is not finite, with roll or pitch beyond +-pi or yaw beyond +-4 pi "
          "(roll %g, pitch %g, yaw %g)",
          a.x, a.y, a.z);
    }
    return;
  }
  // Logged once, on the first usable attitude.
  if (!imu_msg_)
  {
    ROS_INFO("Receiving the attitude");
  }
  imu_msg_ = msg;
}

void Blobseer::velSpCb(const mavros_msgs::PositionTarget::ConstPtr& msg)
{
  setpoint_msg_ = msg;
}

void Blobseer::lidarCb(const sensor_msgs::Range::ConstPtr& msg)
{
  // The latest range with its limits; frameContext hands all three to heightAboveGround.
  lidar_msg_ = msg;
}

// ============================================================================
// helpers

void Blobseer::trackFrame(const cv::Mat& frame, cv::Mat* drawing, bool& publish_mask)
{
  // While idle the tracker is not run; follow_ still sees the frame through idleFrame, with
  // worker_ for any command.
  if (tracker_.state() == TrackState::Idle)
  {
    follow_.idleFrame(worker_);
    return;
  }
  follow_.trackingFrame();
  // One snapshot of the latest attitude, height and, in box mode, box, taken before process so the
  // frame is judged against a single set.
  const FrameContext context = frameContext();
  const FrameResult result = tracker_.process(frame, context, tunables_, drawing);
  if (result.filter_started)
  {
    follow_.trackingStarted();
  }
  switch (result.outcome)
  {
    case FrameOutcome::Lost:
      // A box problem is logged only when box corners were given; without them the loss passes
      // silently.
      if (context.box_corners && !result.problem.empty() && throttle_.allow("box invalid", kLogPeriod_s))
      {
        ROS_ERROR("Box ignored: %s", result.problem.c_str());
      }
      follow_.objectLost(worker_);
      // A lost object leaves the mask unpublished for this frame.
      publish_mask = false;
      break;
    // Rejected also ends following, but the mask is still published.
    case FrameOutcome::Rejected:
      follow_.objectLost(worker_);
      break;
    case FrameOutcome::Accepted:
      followAcceptedFrame(result);
      break;
    case FrameOutcome::Idle:
      break;
  }
}

void Blobseer::followAcceptedFrame(const FrameResult& result)
{
  // Without a height the object is not located (per the log): nothing is published, and following
  // treats it as lost.
  if (!result.located)
  {
    if (throttle_.allow("no height", kLogPeriod_s))
    {
      ROS_ERROR("No usable height above ground (lidar range invalid, vehicle not above ground): object not located");
    }
    follow_.objectLost(worker_);
    return;
  }
  // The centroid goes out before following, so it is published even when follow_ reports a problem
  // below.
  publishCentroid(result);
  const FollowProblem problem =
      follow_.objectAccepted(result.nav.north_m, result.nav.east_m, vehiclePose(), followSettings(), worker_);
  switch (problem)
  {
    case FollowProblem::NoLocalPosition:
      if (throttle_.allow("no lpos", kTelemetryLogPeriod_s))
      {
        ROS_ERROR("Not receiving local position data, check mavros connection");
      }
      break;
    case FollowProblem::NoAttitude:
      if (throttle_.allow("no attitude", kTelemetryLogPeriod_s))
      {
        ROS_ERROR("Not receiving attitude data, not following; check mavros connection");
      }
      break;
    case FollowProblem::UnusableTarget:
      if (throttle_.allow("target unusable", kLogPeriod_s))
      {
        ROS_ERROR("Follow target is not finite or beyond 100 km: no position set sent");
      }
      break;
    case FollowProblem::None:
      break;
  }
}

FrameContext Blobseer::frameContext()
{
  FrameContext context;
  if (imu_msg_)
  {
    // The Euler angles arrive in the twist's linear part, x roll, y pitch, z yaw, narrowed to
    // float; without an attitude FrameContext keeps its defaults.
    context.roll_rad = static_cast<float>(imu_msg_->twist.linear.x);
    context.pitch_rad = static_cast<float>(imu_msg_->twist.linear.y);
    context.yaw_rad = static_cast<float>(imu_msg_->twist.linear.z);
  }
  std::optional<RangeReading> lidar;
  if (lidar_msg_)
  {
    lidar = RangeReading{lidar_msg_->range, lidar_msg_->min_range, lidar_msg_->max_range};
  }
  std::optional<double> local_down_m;
  if (lpos_msg_)
  {
    local_down_m = lpos_msg_->twist.linear.z;
  }
  // Both sources are optional; heightAboveGround works from whichever are present.
  context.height_m = heightAboveGround(lidar, local_down_m);

  if (tunables_.mode == kModeBox)
  {
    context.box_corners = freshBoxCorners();
    noteBoxUse(context.box_corners.has_value());
  }
  else
  {
    // The reset makes noteBoxUse log the start again when box mode returns.
    box_in_use_ = false;  // another detector: the next box mode starts afresh
  }
  return context;
}

// The corners of the outside tracker's box while it is fresh and has two.
std::optional<cv::Vec4d> Blobseer::freshBoxCorners()
{
  // The age counts from arrival in objtldbbCb, not from the message stamp.
  if (!box_msg_ || (ros::Time::now() - box_received_).toSec() > kBoxFresh_s)
  {
    return std::nullopt;
  }
  const auto& points = box_msg_->polygon.points;
  if (points.size() < 2)
  {
    if (throttle_.allow("box short", kLogPeriod_s))
    {
      ROS_ERROR("Box ignored: it has %zu points, two corners are needed", points.size());
    }
    return std::nullopt;
  }
  // Only the first two points are used, as two corners; any further points are ignored.
  const double x1 = points[0].x, y1 = points[0].y, x2 = points[1].x, y2 = points[1].y;
  if (throttle_.allow("box corners", kLogPeriod_s))
  {
    ROS_DEBUG("Box corners (%g, %g), (%g, %g)", x1, y1, x2, y2);
  }
  return cv::Vec4d(x1, y1, x2, y2);
}

// Once when the boxes start steering the tracker, once when they stop.
void Blobseer::noteBoxUse(bool box_in_use)
{
  // Logs only on a change, so a steady state adds nothing per frame.
  if (box_in_use == box_in_use_)
  {
    return;
  }
  box_in_use_ = box_in_use;
  if (box_in_use)
  {
    ROS_INFO("Box mode: following the outside tracker's box");
  }
  else
  {
    ROS_INFO("Box mode: no usable box from the outside tracker within %.1f s, the object is lost", kBoxFresh_s);
  }
}

VehiclePose Blobseer::vehiclePose() const
{
  VehiclePose pose;
  // The has_ flags tell follow_ which parts are real; twist x, y, z are read as north, east, down.
  if (lpos_msg_)
  {
    pose.has_position = true;
    pose.north_m = lpos_msg_->twist.linear.x;
    pose.east_m = lpos_msg_->twist.linear.y;
    pose.down_m = lpos_msg_->twist.linear.z;
  }
  if (imu_msg_)
  {
    pose.has_attitude = true;
    pose.yaw_rad = imu_msg_->twist.linear.z;
  }
  return pose;
}

FollowSettings Blobseer::followSettings() const
{
  // A snapshot of the current tunables; applyTunableText has already refused out-of-range texts,
  // and nothing clamps them here.
  FollowSettings s;
  s.kp = tunables_.kp;
  s.kd = tunables_.kd;
  s.output_max_m = tunables_.vel_xy_max;
  s.output_min_m = tunables_.vel_xy_min;
  s.tolerance_inner_m = tunables_.tolerance_inner;
  s.tolerance_outer_m = tunables_.tolerance_outer;
  s.follow = tunables_.follow;
  return s;
}

void Blobseer::publishCentroid(const FrameResult& result)
{
  // centroidData builds the array from the pixel offset and the navigation position.
  centroid_msg_.data = centroidData(result.offset, result.nav);
  centroid_pub_.publish(centroid_msg_);
}

// A message of the frame's size and header, its pixels a copy of the frame;
// the message of the last frame is reused unless a subscriber in this process
// still holds it.
cv::Mat& Blobseer::annotatedCopy(const sensor_msgs::Image& msg, const cv::Mat& frame)
{
  // A message still held elsewhere (use count above one) is left alone and a new one made;
  // otherwise its buffer is reused.
  if (!annotated_msg_ || !annotated_msg_.unique())
  {
    annotated_msg_ = boost::make_shared<sensor_msgs::Image>();
  }
  sensor_msgs::Image& out = *annotated_msg_;
  out.header = msg.header;
  out.encoding = "bgr8";
  out.is_bigendian = 0;
  out.height = static_cast<uint32_t>(frame.rows);
  out.width = static_cast<uint32_t>(frame.cols);
  // Row step from the frame: e.g. 640 columns of 3-byte pixels give 1920 bytes.
  out.step = static_cast<uint32_t>(frame.cols * frame.elemSize());
  out.data.resize(static_cast<size_t>(out.step) * out.height);
  // annotated_ wraps the message's own buffer, so drawing into it writes straight into the
  // message; it must be made after the resize, which may move the buffer.
  annotated_ = cv::Mat(frame.rows, frame.cols, CV_8UC3, out.data.data(), out.step);
  frame.copyTo(annotated_);
  return annotated_;
}

void Blobseer::publishImages(bool annotated, bool with_mask)
{
  // annotated_msg_ holds this frame's drawing only when annotate was true for this frame.
  if (annotated && annotated_msg_)
  {
    object_image_pub_.publish(annotated_msg_);
  }
  if (with_mask)
  {
    const cv::Mat& mask = tracker_.mask();
    // The same reuse rule as annotatedCopy: a message another holder still shares is replaced.
    if (!mask_msg_ || !mask_msg_.unique())
    {
      mask_msg_ = boost::make_shared<sensor_msgs::Image>();
    }
    sensor_msgs::Image& out = *mask_msg_;
    // The mask goes out with an empty header, not with the frame's stamp.
    out.header = std_msgs::Header();
    out.encoding = "mono8";
    out.is_bigendian = 0;
    out.height = static_cast<uint32_t>(mask.rows);
    out.width = static_cast<uint32_t>(mask.cols);
    out.step = static_cast<uint32_t>(mask.cols);
    out.data.resize(static_cast<size_t>(out.step) * out.height);
    // Copied into the message's buffer, so later changes to the tracker's mask do not reach an
    // image already sent.
    mask.copyTo(cv::Mat(mask.rows, mask.cols, CV_8UC1, out.data.data(), out.step));
    bin_image_pub_.publish(mask_msg_);
  }
}

// ---- tunables -------------------------------------------------------------------

std::string Blobseer::tunableKey(const std::string& name) const
{
  // Example: namespace "zarl" and ob_track_kp give /zarl/parameters/zarl/ob_track_kp.
  return absoluteName(param_.global_namespace, "/parameters/zarl/" + name);
}

void Blobseer::readTunables()
{
  // The inner tolerance is checked against the outer one, which comes after
  // it: take a usable stored outer one first (its own read below reports it).
  std::string outer_text;
  std::string ignored;
  // The outcome is dropped: a refused outer text leaves the default, and the loop's own read of
  // this tunable logs the refusal.
  if (ros::param::get(tunableKey("ob_track_tolerance_outer"), outer_text))
  {
    applyTunableText(tunables_, *findTrackerTunable("ob_track_tolerance_outer"), outer_text, ignored);
  }
  for (const TunableInfo& info : trackerTunableTable())
  {
    readTunable(info, true);
  }
}

void Blobseer::readTunable(const TunableInfo& info, bool create_when_missing)
{
  const std::string key = tunableKey(info.name);
  // The member's text before any change, both the default written to the store and the value
  // reported when kept.
  const std::string current = tunableText(tunables_, info);
  if (!ros::param::has(key))
  {
    if (create_when_missing)
    {
      // Stored as text, the form readTunable later gets into a std::string.
      ros::param::set(key, current);
    }
    else
    {
      ROS_ERROR("Tunable %s is not in the parameter store; keeping %s", info.name, current.c_str());
    }
    return;
  }
  std::string text;
  // get fails when the stored value is not a string, e.g. a number.
  if (!ros::param::get(key, text))
  {
    ROS_ERROR("Tunable %s is not stored as text; keeping %s", info.name, current.c_str());
    return;
  }
  std::string problem;
  // On refusal tunables_ is unchanged, so the previous value stays in use.
  if (!applyTunableText(tunables_, info, text, problem))
  {
    ROS_ERROR("Tunable %s: refused '%s' (%s); keeping %s", info.name, text.c_str(), problem.c_str(), current.c_str());
  }
}

// ============================================================================
// vehicle commands

CallResult Blobseer::HelmsmanLink::send(const VehicleCommand& command)
{
  // The worker's way out to helmsman: each command becomes one service call.
  return sendToHelmsman(node_handle_, command);
}

// ============================================================================
// interrupt

void Blobseer::holdAndShutdown(double limit_s)
{
  // stop is given kInterruptSetWait_s in the worker's clock; its result says whether a hold is
  // owed.
  const bool hold_owed = worker_.stop(
      std::chrono::duration_cast<CommandWorker::Clock::duration>(std::chrono::duration<double>(kInterruptSetWait_s)));
  if (!hold_owed)
  {
    ROS_INFO("Interrupted: blobseer is not moving the vehicle, shutting down without a hold");
    ros::shutdown();
    return;
  }
  ROS_INFO("Interrupted: holding the vehicle, then shutting down");

  // The hold runs on a thread of its own so that an unanswered call cannot
  // keep the node from shutting down.
  auto answer = std::make_shared<std::promise<CallResult>>();
  std::future<CallResult> done = answer->get_future();
  ros::NodeHandle caller = node_handle_;
  std::thread([caller, answer]() mutable {
    CallResult result;
    try
    {
      // An exception from the call becomes NoAnswer with its text, so the future always receives a
      // value.
      result = sendToHelmsman(caller, VehicleCommand{CommandKind::Hold, PositionTarget()});
    }
    catch (const std::exception& e)
    {
      result = CallResult{CallOutcome::NoAnswer, e.what()};
    }
    answer->set_value(result);
  }).detach();
  // Waits at most limit_s; an answer that comes later is never logged.
  const bool answered = done.wait_for(std::chrono::duration<double>(limit_s)) == std::future_status::ready;
  if (answered)
  {
    logInterruptHold(done.get());
  }
  else
  {
    ROS_ERROR("Position hold on interrupt: helmsman did not answer within %.1f s", limit_s);
  }
  // Shutdown comes only after the wait, whether or not helmsman answered.
  ros::shutdown();
  if (!answered)
  {
    // Shutting down drops the connection of the call still waiting; let it end.
    done.wait_for(std::chrono::duration<double>(kAfterShutdownWait_s));
  }
}

}  // namespace vision_apps
