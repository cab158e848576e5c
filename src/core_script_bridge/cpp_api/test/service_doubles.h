// A small recording double of helmsman's navigation services and of
// knobkeeper's parameter services: records every request and answers with
// the success and text it is told, or fails the call itself (as a server
// does whose handler returns false). Runs on a callback queue and spinner of
// its own, whatever the library under test does with the global queue.
#ifndef CPP_API_TEST_SERVICE_DOUBLES_H
#define CPP_API_TEST_SERVICE_DOUBLES_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ros/callback_queue.h>
#include <ros/ros.h>

#include <core_api/Arm.h>
#include <core_api/AttitudeSet.h>
#include <core_api/Disarm.h>
#include <core_api/Land.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamGetAll.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>
#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>
#include <core_api/PositionSetGlobal.h>
#include <core_api/RTL.h>
#include <core_api/TakeOff.h>
#include <core_api/UserModeNameSetReset.h>
#include <core_api/VelocitySet.h>
#include <core_api/WaypointClear.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointPause.h>
#include <core_api/WaypointSet.h>
#include <core_api/WaypointSetCurrent.h>

namespace cpp_api_test
{

// What every recorded service answers.
struct Answer
{
  // Shared by every RecordingService of one ServiceDoubles. serve() holds it only while copying
  // the answer and releases it before taking the service's own mutex_, so the two locks are never
  // held together.
  std::mutex mutex;  // guards success, message and fail_call
  bool success = true;
  std::string message = "[INFO] done";
  bool fail_call = false;
};

// Advertises one service on the given handle and passes each call to serve(). The Answer is held
// by reference, so it must outlive the service.
template <class Service>
class RecordingService
{
 public:
  using Request = typename Service::Request;
  using Response = typename Service::Response;

  RecordingService(ros::NodeHandle& nh, const std::string& name, Answer& answer) : answer_(answer)
  {
    // The callback captures this, so the object must stay at its address while server_ is
    // advertised.
    server_ = nh.advertiseService<Request, Response>(
        name, boost::function<bool(Request&, Response&)>([this](Request& q, Response& r) { return serve(q, r); }));
  }

  // Returns a copy taken under the lock, so a test can inspect the requests while the spinner
  // threads keep serving.
  std::vector<Request> requests() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Fills the rest of a response (after success and message).
  void fill_with(std::function<void(Response&)> fill)
  {
    // fill_ runs in serve() after success and message are set, so it can also overwrite them.
    std::lock_guard<std::mutex> lock(mutex_);
    fill_ = std::move(fill);
  }
  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops only the recorded requests. A fill function set earlier stays in force.
    requests_.clear();
  }
  void shutdown() { server_.shutdown(); }

 private:
  // Each call copies the shared answer, records the request and applies fill_. A request is
  // recorded even when the call is made to fail.
  bool serve(Request& request, Response& response)
  {
    bool fail_call = false;
    {
      std::lock_guard<std::mutex> lock(answer_.mutex);
      response.success = answer_.success;
      response.message = answer_.message;
      fail_call = answer_.fail_call;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    if (fill_)
      fill_(response);
    // Returning false makes roscpp report the call as failed, so the client gets no response
    // fields.
    return !fail_call;
  }

  Answer& answer_;
  ros::ServiceServer server_;
  mutable std::mutex mutex_;  // guards requests_ and fill_
  std::vector<Request> requests_;
  std::function<void(Response&)> fill_;
};

// Bundles one RecordingService per navigation and parameter service, all answering from one shared
// Answer. Members are initialised in declaration order: queue_, then nh_ bound to it, then
// spinner_, then answer_, and only then the services that reference answer_.
class ServiceDoubles
{
 public:
  // Serves under `name_space` ("" = the process's namespace).
  explicit ServiceDoubles(const std::string& name_space = "")
      : nh_(make_handle(name_space, queue_)),
        spinner_(2, &queue_),
        arm(nh_, "navigation/arm", answer_),
        disarm(nh_, "navigation/disarm", answer_),
        take_off(nh_, "navigation/take_off", answer_),
        land(nh_, "navigation/land", answer_),
        position_hold(nh_, "navigation/position_hold", answer_),
        rtl(nh_, "navigation/rtl", answer_),
        position_set(nh_, "navigation/position_set", answer_),
        position_set_global(nh_, "navigation/position_set_global", answer_),
        velocity_set(nh_, "navigation/velocity_set", answer_),
        attitude_set(nh_, "navigation/attitude_set", answer_),
        waypoint_set(nh_, "navigation/waypoint_set", answer_),
        waypoint_get(nh_, "navigation/waypoint_get", answer_),
        waypoint_clear(nh_, "navigation/waypoint_clear", answer_),
        waypoint_set_current(nh_, "navigation/waypoint_set_current", answer_),
        waypoint_execute(nh_, "navigation/waypoint_execute", answer_),
        waypoint_pause(nh_, "navigation/waypoint_pause", answer_),
        user_mode_name_set_reset(nh_, "navigation/user_mode_name_set_reset", answer_),
        param_get(nh_, "param/param_get", answer_),
        param_set(nh_, "param/param_set", answer_),
        param_get_all(nh_, "param/param_get_all", answer_),
        param_save(nh_, "param/param_save", answer_)
  {
    // The spinner starts only after every server is advertised, so no call arrives at a half-built
    // double.
    spinner_.start();
  }
  // Stopping the spinner first means no serve() call is still running while the services and
  // answer_ are destroyed in reverse declaration order.
  ~ServiceDoubles() { spinner_.stop(); }

  void answer_with(bool success, const std::string& message)
  {
    std::lock_guard<std::mutex> lock(answer_.mutex);
    answer_.success = success;
    answer_.message = message;
    // Clearing fail_call undoes an earlier fail_calls().
    answer_.fail_call = false;
  }
  // Every call fails as a call: no response fields reach the client.
  void fail_calls()
  {
    std::lock_guard<std::mutex> lock(answer_.mutex);
    answer_.fail_call = true;
  }

 private:
  // Static because it runs in the initializer list. queue_ already exists there because it is
  // declared before nh_.
  static ros::NodeHandle make_handle(const std::string& name_space, ros::CallbackQueue& queue)
  {
    ros::NodeHandle nh(name_space);
    nh.setCallbackQueue(&queue);
    return nh;
  }

  ros::CallbackQueue queue_;
  ros::NodeHandle nh_;
  // Two threads can serve two requests at once, which is why each service and the Answer guard
  // their state with mutexes.
  ros::AsyncSpinner spinner_;
  Answer answer_;

 public:
  RecordingService<core_api::Arm> arm;
  RecordingService<core_api::Disarm> disarm;
  RecordingService<core_api::TakeOff> take_off;
  RecordingService<core_api::Land> land;
  RecordingService<core_api::PositionHold> position_hold;
  RecordingService<core_api::RTL> rtl;
  RecordingService<core_api::PositionSet> position_set;
  RecordingService<core_api::PositionSetGlobal> position_set_global;
  RecordingService<core_api::VelocitySet> velocity_set;
  RecordingService<core_api::AttitudeSet> attitude_set;
  RecordingService<core_api::WaypointSet> waypoint_set;
  RecordingService<core_api::WaypointGet> waypoint_get;
  RecordingService<core_api::WaypointClear> waypoint_clear;
  RecordingService<core_api::WaypointSetCurrent> waypoint_set_current;
  RecordingService<core_api::WaypointExecute> waypoint_execute;
  RecordingService<core_api::WaypointPause> waypoint_pause;
  RecordingService<core_api::UserModeNameSetReset> user_mode_name_set_reset;
  RecordingService<core_api::ParamGet> param_get;
  RecordingService<core_api::ParamSet> param_set;
  RecordingService<core_api::ParamGetAll> param_get_all;
  RecordingService<core_api::ParamSave> param_save;
};

}  // namespace cpp_api_test

#endif  // CPP_API_TEST_SERVICE_DOUBLES_H
