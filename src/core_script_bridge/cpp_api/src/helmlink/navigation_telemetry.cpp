// libhelmlink: telemetry delivered to the app's functions, the app's own data
// topics, and the mission waypoint list.
#include "cpp_api/navigation.h"

#include <exception>
#include <stdexcept>
#include <sstream>
#include <utility>

#include "../common/delivery_gate.h"

namespace
{

// Runs an app function; nothing it throws may end a spinner thread.
void call_app_function(Navigation::callback_t function, void* message, const char* what)
{
  try
  {
    function(message);
  }
  catch (const std::exception& e)
  {
    ROS_ERROR_STREAM("[Nav bridge] the app's function for " << what << " threw: " << e.what());
  }
  catch (...)
  {
    ROS_ERROR_STREAM("[Nav bridge] the app's function for " << what << " threw");
  }
}

const char* const kKindNames[Navigation::kTelemetryKinds] = {
    "local_position",      "global_position",     "vehicle_attitude_quat", "vehicle_attitude_euler",
    "position_set_result", "velocity_set_result", "waypoint_success",      "vehicle_state",
    "rc_channels",         "param_updated",
};

}  // namespace

// ============================================================================
// Registration (app threads)

void Navigation::sysSubscribe(int kind, callback_t function)
{
  if (static_cast<unsigned>(kind) >= static_cast<unsigned>(kTelemetryKinds))
  {
    ROS_ERROR(
        "[Nav bridge] check enum name, available names are "
        "Navigation::local_position|global_position|vehicle_attitude_quat|vehicle_attitude_euler|"
        "position_set_result|velocity_set_result|waypoint_success|vehicle_state|rc_channels|param_updated");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(members_mutex);
    sys_callbacks[kind] = function;
  }
  auto guarded = [this](auto handler) { return cpp_api::detail::through_gate(delivery_gate, this, handler); };
  ros::Subscriber subscriber;
  switch (kind)
  {
    case local_position:
      subscriber = node_handle->subscribe("mavros/local_position/local", 1, guarded(&Navigation::lposCb));
      break;
    case global_position:
      subscriber = node_handle->subscribe("mavros/global_position/global", 1, guarded(&Navigation::gposCb));
      break;
    case vehicle_attitude_quat:
      subscriber = node_handle->subscribe("mavros/imu/data", 1, guarded(&Navigation::attitudeQuatCb));
      break;
    case vehicle_attitude_euler:
      subscriber = node_handle->subscribe("mavros/imu/data_euler", 1, guarded(&Navigation::attitudeEulerCb));
      break;
    case position_set_result:
      subscriber = node_handle->subscribe("goalrunner_pos/result", 1, guarded(&Navigation::posSetResultCb));
      break;
    case velocity_set_result:
      subscriber = node_handle->subscribe("goalrunner_vel/result", 1, guarded(&Navigation::velSetResultCb));
      break;
    case waypoint_success:
      subscriber =
          node_handle->subscribe("mavros/mission/waypoint_achieved", 1, guarded(&Navigation::waypointAchievedCb));
      break;
    case vehicle_state:
      subscriber = node_handle->subscribe("mavros/state", 1, guarded(&Navigation::vehicleModeCb));
      break;
    case rc_channels:
      subscriber = node_handle->subscribe("mavros/rc/in", 1, guarded(&Navigation::rcChannelCb));
      break;
    default:  // param_updated: latched, so the last announcement comes at once
      subscriber = node_handle->subscribe("parameter_updated", 10, guarded(&Navigation::paramUpdatedCb));
      break;
  }
  {
    std::lock_guard<std::mutex> lock(members_mutex);
    std::swap(sys_subscribers[kind], subscriber);
  }
  // `subscriber` now holds the replaced subscription: it ends here, outside
  // the lock (ending it waits for its handler, which takes the lock).
}

int Navigation::userAdvertise(std::string topic)
{
  ros::Publisher publisher = node_handle->advertise<cpp_api::UserData>(topic, 10);
  std::lock_guard<std::mutex> lock(members_mutex);
  user_publishers.push_back(publisher);
  return static_cast<int>(user_publishers.size()) - 1;
}

void Navigation::userPublish(int index, cpp_api::UserData message)
{
  ros::Publisher publisher;
  {
    std::lock_guard<std::mutex> lock(members_mutex);
    if (index < 0)
      throw std::out_of_range("userPublish: no publisher with index " + std::to_string(index));
    publisher = user_publishers.at(static_cast<size_t>(index));
  }
  publisher.publish(message);
}

void Navigation::userSubscribe(std::string topic, callback_t function)
{
  // Data is delivered by the subscription it arrived on, keyed by the name
  // ROS resolves the topic to (relative or absolute, whoever started ROS).
  // The key is stored only once its subscription exists, so a subscription
  // that roscpp refuses leaves nothing behind.
  std::string topic_key;
  ros::Subscriber subscriber;
  try
  {
    topic_key = node_handle->resolveName(topic);
    {
      std::lock_guard<std::mutex> lock(members_mutex);
      const auto entry = user_callbacks.find(topic_key);
      if (entry != user_callbacks.end())
      {
        entry->second = function;  // one subscription per topic: a message is delivered once
        return;
      }
    }
    boost::function<void(const ros::MessageEvent<cpp_api::UserData const>&)> handler =
        [gate = delivery_gate, this, topic_key](const ros::MessageEvent<cpp_api::UserData const>& event) {
          gate->pass([&] { userDataCb(topic_key, event); });
        };
    subscriber = node_handle->subscribe<cpp_api::UserData>(topic_key, 10, handler);
  }
  catch (const ros::Exception& e)
  {
    ROS_ERROR_STREAM("[Nav bridge] cannot subscribe user data on '" << topic << "': " << e.what());
    return;
  }
  std::lock_guard<std::mutex> lock(members_mutex);
  // Another thread may have subscribed the same topic meanwhile: then this
  // subscription is dropped (when `subscriber` goes, after the lock: ending a
  // subscription waits for its handler, which takes the lock).
  const bool subscribed_meanwhile = user_callbacks.count(topic_key) != 0;
  user_callbacks[topic_key] = function;
  if (!subscribed_meanwhile)
    user_subscribers.push_back(subscriber);
}

void Navigation::print_all_waypoints()
{
  mavros_msgs::WaypointList::ConstPtr list;
  {
    std::lock_guard<std::mutex> lock(members_mutex);
    list = waypoint_list;
  }
  if (!list)
  {
    ROS_ERROR("no waypoint recieved");
    return;
  }
  std::ostringstream text;
  text << "list of waypoints \n" << *list;
  ROS_INFO_STREAM(text.str());
}

// ============================================================================
// Handlers (spinner threads)

void Navigation::deliver(int kind, void* message)
{
  callback_t function = nullptr;
  {
    std::lock_guard<std::mutex> lock(members_mutex);
    function = sys_callbacks[kind];
  }
  if (function)
    call_app_function(function, message, kKindNames[kind]);
}

void Navigation::lposCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  geometry_msgs::TwistStamped copy = *msg;
  deliver(local_position, &copy);
}

void Navigation::gposCb(const sensor_msgs::NavSatFix::ConstPtr& msg)
{
  sensor_msgs::NavSatFix copy = *msg;
  deliver(global_position, &copy);
}

void Navigation::attitudeQuatCb(const sensor_msgs::Imu::ConstPtr& msg)
{
  sensor_msgs::Imu attitude;  // the orientation alone
  attitude.orientation = msg->orientation;
  deliver(vehicle_attitude_quat, &attitude);
}

void Navigation::attitudeEulerCb(const geometry_msgs::TwistStamped::ConstPtr& msg)
{
  geometry_msgs::TwistStamped attitude;  // the twist alone
  attitude.twist = msg->twist;
  deliver(vehicle_attitude_euler, &attitude);
}

void Navigation::posSetResultCb(const navigation_util::NavigationPosActionResult::ConstPtr& msg)
{
  navigation_util::NavigationPosActionResult copy = *msg;
  deliver(position_set_result, &copy);
}

void Navigation::velSetResultCb(const navigation_util::NavigationVelActionResult::ConstPtr& msg)
{
  navigation_util::NavigationVelActionResult copy = *msg;
  deliver(velocity_set_result, &copy);
}

void Navigation::waypointAchievedCb(const std_msgs::UInt8::ConstPtr& msg)
{
  std_msgs::UInt8 copy = *msg;
  deliver(waypoint_success, &copy);
}

void Navigation::vehicleModeCb(const mavros_msgs::State::ConstPtr& msg)
{
  mavros_msgs::State copy = *msg;
  deliver(vehicle_state, &copy);
}

void Navigation::rcChannelCb(const mavros_msgs::RCIn::ConstPtr& msg)
{
  mavros_msgs::RCIn copy = *msg;
  deliver(rc_channels, &copy);
}

void Navigation::paramUpdatedCb(const std_msgs::String::ConstPtr& msg)
{
  std_msgs::String copy = *msg;
  deliver(param_updated, &copy);
}

void Navigation::waypointsListCb(const mavros_msgs::WaypointList::ConstPtr& msg)
{
  std::lock_guard<std::mutex> lock(members_mutex);
  waypoint_list = msg;
}

void Navigation::userDataCb(const std::string& topic_key, const ros::MessageEvent<cpp_api::UserData const>& event)
{
  callback_t function = nullptr;
  {
    std::lock_guard<std::mutex> lock(members_mutex);
    const auto entry = user_callbacks.find(topic_key);
    if (entry != user_callbacks.end())
      function = entry->second;
  }
  if (!function)
    return;  // registered with an empty function: dropped
  cpp_api::UserData copy = *event.getConstMessage();
  call_app_function(function, &copy, topic_key.c_str());
}
