// helmsman's geofence services ("navigation/geofence_set",
// "navigation/geofence_get"): on PX4 a text file written over the bridge's
// file services, on ArduPilot the bridge's geofence services.
#include "node/navigation_api.h"

#include <mavros_msgs/FileClose.h>
#include <mavros_msgs/FileOpen.h>
#include <mavros_msgs/FileTruncate.h>
#include <mavros_msgs/FileWrite.h>
#include <mavros_msgs/GeofencePull.h>
#include <mavros_msgs/GeofencePush.h>

#include "io/nav_answer.h"
#include "io/mission_calls.h"
#include "rules/mission_rules.h"

using mission::call_once;
using navigation_api::answer;
using navigation_api::Level;
using navigation_api::nav_answer;
using navigation_api::nav_log;

namespace {

const char* const GEOFENCE_FILE = "/fs/microsd/etc/geofence.txt";

// "Failed to ... geofence file, r_errno<n>"; its log line ends in " .".
template <class Response>
void file_failure(Response& res, const std::string& text, int32_t r_errno)
{
  const std::string full = text + std::to_string(r_errno);
  res.success = false;
  res.message = nav_answer(Level::ERROR, full, "Nav: " + full + " .");
}

// One step of the file sequence. Answers and returns false when the call
// does not go through or the bridge reports a failure.
template <class Srv, class Response>
bool file_step(ros::NodeHandle& nh, const char* service, Srv& srv, Response& res, const std::string& call_failed,
               const std::string& step_failed)
{
  if (!call_once(nh, service, srv)) {
    answer(res, false, Level::ERROR, call_failed);
    return false;
  }
  if (!srv.response.success) {
    file_failure(res, step_failed, srv.response.r_errno);
    return false;
  }
  return true;
}

}  // namespace

bool NavigationAPI::geofence_set_impl(core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res,
                                      const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Set Geofence command received");
  res.success = false;
  res.count = 0;

  const uint8_t kind = autopilot;
  if (is_dji) {
    answer(res, false, Level::ERROR, "Geofence could not be set. API not supported for DJI");
    return true;
  }

  if (kind == navigation_api::AUTOPILOT_PX4) {
    const std::string refusal = mission::check_fence_request(req.min_alt, req.max_alt, req.lat, req.lng, true);
    if (!refusal.empty()) {
      answer(res, false, Level::ERROR, refusal);
      return true;
    }
    const std::string text = mission::geofence_file_text(req.min_alt, req.max_alt, req.lat, req.lng);
    const std::string open_call_failed = "Failed to call service to open geofence file";
    const std::string close_call_failed = "Failed to call service to close geofence file";

    mavros_msgs::FileOpen open;
    open.request.file_path = GEOFENCE_FILE;
    open.request.mode = mavros_msgs::FileOpen::Request::MODE_WRITE;
    if (!file_step(nh, "mavros/ftp/open", open, res, open_call_failed, "Failed to open geofence file, r_errno")) {
      return true;
    }
    if (open.response.size != 0) {
      // Not empty: close, truncate and open again before writing.
      mavros_msgs::FileClose close;
      close.request.file_path = GEOFENCE_FILE;
      if (!file_step(nh, "mavros/ftp/close", close, res, close_call_failed,
                     "Failed to close geofence file, r_errno")) {
        return true;
      }
      mavros_msgs::FileTruncate truncate;
      truncate.request.file_path = GEOFENCE_FILE;
      truncate.request.length = 0;
      if (!file_step(nh, "mavros/ftp/truncate", truncate, res, "Failed to call service to clear geofence file",
                     "Failed to clear geofence file, r_errno")) {
        return true;
      }
      mavros_msgs::FileOpen reopen;
      reopen.request.file_path = GEOFENCE_FILE;
      reopen.request.mode = mavros_msgs::FileOpen::Request::MODE_WRITE;
      if (!file_step(nh, "mavros/ftp/open", reopen, res, open_call_failed,
                     "Failed to create geofence file, r_errno")) {
        return true;
      }
    }
    mavros_msgs::FileWrite write;
    write.request.file_path = GEOFENCE_FILE;
    write.request.offset = 0;
    write.request.data.assign(text.begin(), text.end());
    if (!file_step(nh, "mavros/ftp/write", write, res, "Failed to call service to write geofence file",
                   "Failed to write geofence file, r_errno")) {
      return true;
    }
    mavros_msgs::FileClose close;
    close.request.file_path = GEOFENCE_FILE;
    if (!file_step(nh, "mavros/ftp/close", close, res, close_call_failed,
                   "Failed to close geofence file, r_errno")) {
      return true;
    }
    answer(res, true, Level::INFO, "Geofence is set");
    return true;
  }

  if (kind == navigation_api::AUTOPILOT_ARDUPILOT) {
    std::string refusal = mission::check_fence_request(req.min_alt, req.max_alt, req.lat, req.lng, false);
    if (refusal.empty() && req.lat.empty()) {
      nav_log(Level::INFO, "Geofence polygon array is empty. Sending geofence clear command.");
    }
    if (refusal.empty()) {
      refusal = mission::check_ardupilot_fence(req.lat, req.lng);
    }
    if (!refusal.empty()) {
      answer(res, false, Level::ERROR, refusal);
      return true;
    }
    mavros_msgs::GeofencePush push;
    push.request.lat = req.lat;
    push.request.lng = req.lng;
    call_once(nh, "mavros/geofence/push", push);
    if (!push.response.success) {
      answer(res, false, Level::ERROR, "Geofence could not be set. Unknown error occured");
      return true;
    }
    res.count = push.response.count;
    answer(res, true, Level::INFO, push.response.count != 0 ? "Geofence is set" : "Geofence is cleared");
    return true;
  }

  res.message = nav_answer(
      Level::FATAL,
      "Geofence Set Failed. Could not communicate with autopilot, make sure these parameters are set correctly: "
      "SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, SYSID_THISMAV=1 and "
      "SERIAL2_PROTOCOL=1",
      "Nav: Geofence Set Failed. Could not communicate with autopilot, make sure these parameters are set correctly "
      "for (PX4):SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, "
      "SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1");
  return true;
}

bool NavigationAPI::geofence_get_impl(core_api::GeofenceGet::Request& /*req*/, core_api::GeofenceGet::Response& res,
                                      const CallContext& /*ctx*/)
{
  nav_log(Level::INFO, "Get Geofence command received");
  res.success = false;

  const uint8_t kind = autopilot;
  if (is_dji) {
    answer(res, false, Level::ERROR, "Geofence could not be retrieved. API not supported for DJI");
    return true;
  }
  if (kind == navigation_api::AUTOPILOT_PX4) {
    answer(res, false, Level::ERROR, "Geofence could not be retrieved. API not supported for PX4");
    return true;
  }
  if (kind == navigation_api::AUTOPILOT_ARDUPILOT) {
    mavros_msgs::GeofencePull pull;
    call_once(nh, "mavros/geofence/pull", pull);
    if (!pull.response.success) {
      answer(res, false, Level::ERROR, "Geofence could not be retrieved. Unknown error occured");
      return true;
    }
    res.count = pull.response.count;
    res.lat = pull.response.lat;
    res.lng = pull.response.lng;
    answer(res, true, Level::INFO, "Geofence is retrieved");
    return true;
  }

  res.message = nav_answer(
      Level::FATAL,
      "Geofence could not be retrieved. Could not communicate with autopilot, make sure these parameters are set "
      "correctly for (PX4): SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for (APM):SERIAL2_BAUD=921, "
      "SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1",
      "Nav: Geofence could not be retrieved. Could not communicate with autopilot, make sure these parameters are "
      "set correctly for (PX4):SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0 OR for "
      "(APM):SERIAL2_BAUD=921, SYSID_THISMAV=1 and SERIAL2_PROTOCOL=1");
  return true;
}
