// helmsman: RC calibration loading through knobkeeper and the mapped RC output.

#include <chrono>
#include <sstream>

#include <core_api/ParamGet.h>

#include "io/nav_answer.h"
#include "node/navigation_api.h"

using navigation_api::Level;
using navigation_api::nav_log;

namespace
{

// Pause before a load that could not read everything is tried again.
constexpr auto RC_LOAD_RETRY = std::chrono::seconds(2);
// How often knobkeeper's parameter service is looked for while it is not up.
constexpr auto PARAM_SERVICE_POLL = std::chrono::milliseconds(500);
// Parameter names a failed-round warning spells out before it only counts.
constexpr std::size_t UNREAD_NAMES_SHOWN = 5;

bool starts_with(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "RC3_MIN, RC3_TRIM" or "RC1_MIN, ..., RC1_DZ and 44 more".
std::string list_names(const std::vector<std::string>& names)
{
  std::ostringstream text;
  for (std::size_t i = 0; i < names.size() && i < UNREAD_NAMES_SHOWN; ++i)
  {
    text << (i == 0 ? "" : ", ") << names[i];
  }
  if (names.size() > UNREAD_NAMES_SHOWN)
  {
    text << " and " << names.size() - UNREAD_NAMES_SHOWN << " more";
  }
  return text.str();
}

}  // namespace

void NavigationAPI::bootCompleteCb(const std_msgs::BoolConstPtr& msg)
{
  boot_complete_ = msg->data;
  if (msg->data)
  {
    update_rc_params("");
  }
}

void NavigationAPI::paramUpdatedCb(const std_msgs::StringConstPtr& msg)
{
  if (!boot_complete_)
  {
    return;
  }
  const std::string& name = msg->data;
  if (starts_with(name, "RC") || starts_with(name, "FLTMODE") || starts_with(name, "COM_FLTMODE"))
  {
    update_rc_params(name);
  }
}

void NavigationAPI::update_rc_params(const std::string& name)
{
  {
    std::lock_guard<std::mutex> lock(rc_load_mutex_);
    if (name.empty())
    {
      rc_full_load_pending_ = true;
      rc_names_pending_.clear();
    }
    else if (!rc_full_load_pending_)
    {
      rc_names_pending_.insert(name);
    }
  }
  rc_load_cv_.notify_all();
}

void NavigationAPI::rc_load_loop()
{
  std::unique_lock<std::mutex> lock(rc_load_mutex_);
  while (!stopping_)
  {
    // The parameter set depends on the autopilot kind: wait for the first
    // vehicle state (a latched boot-complete can arrive before it).
    rc_load_cv_.wait(lock, [this] {
      return stopping_ || ((rc_full_load_pending_ || !rc_names_pending_.empty()) && autopilot_ != 0);
    });
    // knobkeeper may start after helmsman: reading before it serves would
    // only fail every parameter.
    if (stopping_ || !wait_for_param_service(lock))
    {
      break;
    }
    const bool full = rc_full_load_pending_;
    std::set<std::string> names;
    names.swap(rc_names_pending_);
    rc_full_load_pending_ = false;
    lock.unlock();

    std::vector<std::string> unread;
    if (full)
    {
      if (load_rc_params("", unread))
      {
        nav_log(Level::INFO, "RC configuration loaded");
        rc_configuration_told_ = true;
        announce_ready_if_due();
      }
    }
    else
    {
      for (const std::string& name : names)
      {
        load_rc_params(name, unread);
      }
    }

    lock.lock();
    if (!unread.empty() && !stopping_)
    {
      // One line per round, whatever the number of parameters that failed.
      nav_log(Level::WARN, "RC configuration not loaded: could not read " + list_names(unread) +
                               " through param/param_get; retrying in " + std::to_string(RC_LOAD_RETRY.count()) + " s");
      // Not counted as loaded: queue it again and retry after a pause.
      if (full)
      {
        rc_full_load_pending_ = true;
        rc_names_pending_.clear();
      }
      else if (!rc_full_load_pending_)
      {
        rc_names_pending_.insert(unread.begin(), unread.end());
      }
      rc_load_cv_.wait_for(lock, RC_LOAD_RETRY, [this] { return stopping_.load(); });
    }
  }
}

bool NavigationAPI::wait_for_param_service(std::unique_lock<std::mutex>& lock)
{
  const std::string service = nh_.resolveName("param/param_get");
  bool told = false;
  while (!stopping_)
  {
    lock.unlock();
    const bool up = ros::service::exists(service, false);
    lock.lock();
    if (up)
    {
      return true;
    }
    if (!told)
    {
      nav_log(Level::DEBUG, "Waiting for " + service + " before reading the RC configuration");
      told = true;
    }
    rc_load_cv_.wait_for(lock, PARAM_SERVICE_POLL, [this] { return stopping_.load(); });
  }
  return false;
}

bool NavigationAPI::load_rc_params(const std::string& name, std::vector<std::string>& unread)
{
  const bool ardupilot = (autopilot_ == navigation_api::AUTOPILOT_ARDUPILOT);
  const std::vector<navigation_api::RcParamRead> plan = navigation_api::rc_param_plan(ardupilot);

  // New tables are built on a copy and swapped in whole.
  navigation_api::RcConfig config;
  {
    std::shared_lock<std::shared_mutex> lock(rc_mutex_);
    config = rc_config_;
  }

  bool all_read = true;
  for (const navigation_api::RcParamRead& read : plan)
  {
    if (!name.empty() && read.name != name)
    {
      continue;
    }
    if (stopping_)
    {
      return false;
    }
    core_api::ParamGet srv;
    srv.request.param_id = read.name;
    const bool read_ok = clients_.param_get.call(srv) && srv.response.success &&
                         navigation_api::apply_rc_param_text(config, read, srv.response.param_info.param_value);
    if (!read_ok)
    {
      all_read = false;
      unread.push_back(read.name);
    }
    if (!name.empty())
    {
      if (read_ok)
      {
        std::unique_lock<std::shared_mutex> lock(rc_mutex_);
        rc_config_ = config;
      }
      return read_ok;
    }
  }
  if (!all_read)
  {
    return false;
  }
  navigation_api::apply_fixed_rc_values(config, ardupilot);
  {
    std::unique_lock<std::shared_mutex> lock(rc_mutex_);
    rc_config_ = config;
  }
  if (name.empty())
  {
    rc_params_loaded_ = true;
  }
  return true;
}

void NavigationAPI::rcInCb(const mavros_msgs::RCInConstPtr& msg)
{
  if (msg->channels.empty())
  {
    return;
  }
  mavros_msgs::RCInMap mapped;
  bool publish = false;
  {
    std::unique_lock<std::shared_mutex> lock(rc_mutex_);
    rc_in_ = *msg;
    rc_stamp_ = static_cast<int32_t>(ros::Time::now().sec);
    if (boot_complete_ && rc_params_loaded_ && autopilot_ == navigation_api::AUTOPILOT_PX4)
    {
      rc_mapped_.header = msg->header;
      rc_mapped_.rssi = msg->rssi;
      rc_mapped_.channels = navigation_api::map_rc_channels(msg->channels, rc_config_);
      mapped = rc_mapped_;
      publish = true;
    }
  }
  if (publish)
  {
    rc_mapped_pub_.publish(mapped);
  }
}
