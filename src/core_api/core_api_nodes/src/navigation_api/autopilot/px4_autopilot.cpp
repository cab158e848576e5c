// PX4's own steps: its take-off altitude parameter, and the geofence as a
// text file written over the bridge's file services.

#include "autopilot/autopilot.h"

#include <mavros_msgs/FileClose.h>
#include <mavros_msgs/FileOpen.h>
#include <mavros_msgs/FileTruncate.h>
#include <mavros_msgs/FileWrite.h>

#include "io/flight_commands.h"
#include "io/mission_calls.h"
#include "io/nav_answer.h"
#include "rules/flight_rules.h"
#include "rules/mission_rules.h"

using mission::call_once;

namespace navigation_api
{

namespace
{

// Every file step names this path on the autopilot's storage, reached through the bridge's ftp
// services.
const char* const GEOFENCE_FILE = "/fs/microsd/etc/geofence.txt";
// Shared by the first open and the reopen after truncation; the two differ only in their failure
// texts.
const char* const OPEN_CALL_FAILED = "Failed to call service to open geofence file";
const char* const CLOSE_CALL_FAILED = "Failed to call service to close geofence file";

using Response = core_api::GeofenceSet::Response;

// "Failed to ... geofence file, r_errno<n>"; its log line ends in " .".
void file_failure(Response& res, const std::string& text, int32_t r_errno)
{
  // The number is appended directly: "Failed to close geofence file, r_errno" with 5 gives
  // "...r_errno5", logged as "Nav: ...r_errno5 .".
  const std::string full = text + std::to_string(r_errno);
  res.success = false;
  res.message = nav_answer(Level::ERROR, full, "Nav: " + full + " .");
}

// One step of the file sequence. Answers and returns false when the call
// does not go through or the bridge reports a failure.
template <class Srv>
bool file_step(ros::NodeHandle& nh, const char* service, Srv& srv, Response& res, const std::string& call_failed,
               const std::string& step_failed)
{
  // A call that does not go through and a failure reported by the bridge get different texts, and
  // only the second carries r_errno.
  if (!call_once(nh, service, srv))
  {
    answer(res, false, Level::ERROR, call_failed);
    return false;
  }
  if (!srv.response.success)
  {
    file_failure(res, step_failed, srv.response.r_errno);
    return false;
  }
  return true;
}

// Used both to close a non-empty file before truncation and to finish after the write.
bool close_file(ros::NodeHandle& nh, Response& res)
{
  mavros_msgs::FileClose close;
  close.request.file_path = GEOFENCE_FILE;
  return file_step(nh, "mavros/ftp/close", close, res, CLOSE_CALL_FAILED, "Failed to close geofence file, r_errno");
}

// Opens the geofence file for writing, empty: a file that is not empty is
// closed, truncated and opened again.
bool open_empty_file(ros::NodeHandle& nh, Response& res)
{
  mavros_msgs::FileOpen open;
  open.request.file_path = GEOFENCE_FILE;
  open.request.mode = mavros_msgs::FileOpen::Request::MODE_WRITE;
  if (!file_step(nh, "mavros/ftp/open", open, res, OPEN_CALL_FAILED, "Failed to open geofence file, r_errno"))
  {
    return false;
  }
  // A size of 0 means the file is empty and open for writing, so the write can start at offset 0.
  if (open.response.size == 0)
  {
    return true;
  }
  // Otherwise the file is closed, truncated to length 0 and opened again, so that a new text
  // shorter than the old file leaves none of the old bytes behind.
  if (!close_file(nh, res))
  {
    return false;
  }
  mavros_msgs::FileTruncate truncate;
  truncate.request.file_path = GEOFENCE_FILE;
  truncate.request.length = 0;
  if (!file_step(nh, "mavros/ftp/truncate", truncate, res, "Failed to call service to clear geofence file",
                 "Failed to clear geofence file, r_errno"))
  {
    return false;
  }
  mavros_msgs::FileOpen reopen;
  reopen.request.file_path = GEOFENCE_FILE;
  reopen.request.mode = mavros_msgs::FileOpen::Request::MODE_WRITE;
  return file_step(nh, "mavros/ftp/open", reopen, res, OPEN_CALL_FAILED, "Failed to create geofence file, r_errno");
}

}  // namespace

std::string Px4Autopilot::arm_refusal_text() const
{
  return "System CANNOT be ARMED. Takeoff failed!!!";
}

// Runs before the take-off command. The climb height goes to MIS_TAKEOFF_ALT as the text
// mis_takeoff_alt_text gives, and the result of the parameter set is not looked at.
void Px4Autopilot::prepare_takeoff(float height_m)
{
  flight_commands::param_set(link_.clients.param_set, "MIS_TAKEOFF_ALT", flight_rules::mis_takeoff_alt_text(height_m));
}

void Px4Autopilot::set_geofence(const core_api::GeofenceSet::Request& req, core_api::GeofenceSet::Response& res)
{
  // A non-empty refusal is answered before any file call, so the vehicle's file stays untouched.
  const std::string refusal = mission::check_fence_request(req.min_alt, req.max_alt, req.lat, req.lng, true);
  if (!refusal.empty())
  {
    answer(res, false, Level::ERROR, refusal);
    return;
  }
  const std::string text = mission::geofence_file_text(req.min_alt, req.max_alt, req.lat, req.lng);
  if (!open_empty_file(link_.nh, res))
  {
    return;
  }
  // The whole text goes in one write at offset 0 into the now empty file.
  mavros_msgs::FileWrite write;
  write.request.file_path = GEOFENCE_FILE;
  write.request.offset = 0;
  write.request.data.assign(text.begin(), text.end());
  // The close runs only after a successful write, and either failure has already answered res.
  if (!file_step(link_.nh, "mavros/ftp/write", write, res, "Failed to call service to write geofence file",
                 "Failed to write geofence file, r_errno") ||
      !close_file(link_.nh, res))
  {
    return;
  }
  // Success is answered only after the open, the write and the close have all gone through.
  answer(res, true, Level::INFO, "Geofence is set");
}

void Px4Autopilot::get_geofence(core_api::GeofenceGet::Response& res)
{
  answer(res, false, Level::ERROR, "Geofence could not be retrieved. API not supported for PX4");
}

// Names only PX4's parameters, unlike the MAVLink text it replaces; the log line gives the same
// text.
std::string Px4Autopilot::link_hint() const
{
  return " Failed. Could not communicate with autopilot, make sure these parameters are set correctly: "
         "SYS_COMPANION=921600 and SYS_AUTOSTART is not set to 0";
}

}  // namespace navigation_api
