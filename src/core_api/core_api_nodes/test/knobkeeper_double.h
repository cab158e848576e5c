// A small stand-in for knobkeeper's "param/param_get" and "param/param_set",
// shared by the node tests of this package: a table of parameter texts,
// answered the way knobkeeper answers (autopilot values as six-decimal
// texts), with scriptable refusals and a record of the requests. Names not in
// the table can be read from the simulated autopilot's own parameters
// (read_unknown_from). Runs on its own callback queue and spinner, so it never
// shares a thread with the node under test.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/ros.h>

#include <core_api/ParamGet.h>
#include <core_api/ParamSet.h>

class KnobkeeperDouble
{
 public:
  // The autopilot's value of a parameter, or false when it has none.
  using AutopilotReader = std::function<bool(const std::string& name, double& value)>;

  // With serve_now false the services are advertised by serve(), so that a
  // test can fill the table first (knobkeeper coming up late).
  explicit KnobkeeperDouble(bool serve_now = true) : spinner_(1, &queue_)
  {
    nh_.setCallbackQueue(&queue_);
    spinner_.start();
    if (serve_now)
      serve();
  }
  ~KnobkeeperDouble() { spinner_.stop(); }

  void serve()
  {
    get_srv_ = nh_.advertiseService("param/param_get", &KnobkeeperDouble::getCb, this);
    set_srv_ = nh_.advertiseService("param/param_set", &KnobkeeperDouble::setCb, this);
  }

  // Names not in the table are read from `read` (and may then be set).
  void read_unknown_from(const AutopilotReader& read)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read_unknown_ = read;
  }

  void set_value(const std::string& name, const std::string& text)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[name] = text;
  }
  std::optional<std::string> value(const std::string& name) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void erase(const std::string& name)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(name);
  }
  // Gets of this name answer success false.
  void refuse_get(const std::string& name)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_gets_.insert(name);
  }
  // Sets answer success false with knobkeeper's "try again" text.
  void refuse_sets()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_sets_ = true;
  }
  std::vector<std::string> get_requests() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return get_requests_;
  }
  std::vector<core_api::ParamInfo> set_requests() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_requests_;
  }

 private:
  bool getCb(core_api::ParamGet::Request& req, core_api::ParamGet::Response& res)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    get_requests_.push_back(req.param_id);
    std::string text;
    if (refused_gets_.count(req.param_id) || !lookup(req.param_id, text))
    {
      res.success = false;
      res.message = "Cannot Get Parameter: " + req.param_id + " ..parameter not found";
      return true;
    }
    res.param_info.param_id = req.param_id;
    res.param_info.param_value = text;
    res.success = true;
    res.message = "Parameter Get Successful  " + req.param_id + "  " + text;
    return true;
  }

  bool setCb(core_api::ParamSet::Request& req, core_api::ParamSet::Response& res)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_requests_.push_back(req.param_info);
    const std::string& name = req.param_info.param_id;
    res.success = false;
    std::string current;
    if (refuse_sets_)
      res.message = "Cannot Set Parameter: " + name + " ..try again";
    else if (!lookup(name, current))
      res.message = "Cannot Set Parameter: " + name + " ..parameter not found";
    else
    {
      values_[name] = req.param_info.param_value;
      res.success = true;
      res.message = "Parameter Set Successful  " + name + "  " + req.param_info.param_value;
    }
    return true;
  }

  // The table's text of `name`, else the autopilot's value as knobkeeper
  // writes it (six decimals). Called with mutex_ held.
  bool lookup(const std::string& name, std::string& text) const
  {
    auto it = values_.find(name);
    if (it != values_.end())
    {
      text = it->second;
      return true;
    }
    double value = 0.0;
    if (!read_unknown_ || !read_unknown_(name, value))
      return false;
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.6f", value);
    text = buffer;
    return true;
  }

  ros::CallbackQueue queue_;
  ros::NodeHandle nh_;
  ros::ServiceServer get_srv_;
  ros::ServiceServer set_srv_;
  ros::AsyncSpinner spinner_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::string> values_;
  std::set<std::string> refused_gets_;
  bool refuse_sets_ = false;
  AutopilotReader read_unknown_;
  std::vector<std::string> get_requests_;
  std::vector<core_api::ParamInfo> set_requests_;
};
