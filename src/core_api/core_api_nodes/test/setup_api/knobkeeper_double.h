// A small stand-in for knobkeeper's "param/param_get" and "param/param_set":
// a table of parameter texts, answered the way knobkeeper answers (autopilot
// values as six-decimal texts), with scriptable refusals and a record of the
// requests. Runs on its own callback queue and spinner, so it never shares a
// thread with the node under test.
#pragma once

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
  KnobkeeperDouble() : spinner_(1, &queue_)
  {
    nh_.setCallbackQueue(&queue_);
    get_srv_ = nh_.advertiseService("param/param_get", &KnobkeeperDouble::getCb, this);
    set_srv_ = nh_.advertiseService("param/param_set", &KnobkeeperDouble::setCb, this);
    spinner_.start();
  }
  ~KnobkeeperDouble() { spinner_.stop(); }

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
    auto it = values_.find(req.param_id);
    if (it == values_.end() || refused_gets_.count(req.param_id))
    {
      res.success = false;
      res.message = "Cannot Get Parameter: " + req.param_id + " ..parameter not found";
      return true;
    }
    res.param_info.param_id = req.param_id;
    res.param_info.param_value = it->second;
    res.success = true;
    res.message = "Parameter Get Successful  " + req.param_id + "  " + it->second;
    return true;
  }

  bool setCb(core_api::ParamSet::Request& req, core_api::ParamSet::Response& res)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_requests_.push_back(req.param_info);
    const std::string& name = req.param_info.param_id;
    res.success = false;
    if (refuse_sets_)
      res.message = "Cannot Set Parameter: " + name + " ..try again";
    else if (!values_.count(name))
      res.message = "Cannot Set Parameter: " + name + " ..parameter not found";
    else
    {
      values_[name] = req.param_info.param_value;
      res.success = true;
      res.message = "Parameter Set Successful  " + name + "  " + req.param_info.param_value;
    }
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
  std::vector<std::string> get_requests_;
  std::vector<core_api::ParamInfo> set_requests_;
};
