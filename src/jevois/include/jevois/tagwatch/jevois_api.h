// tagwatch: reads up to two tag cameras over serial ports, republishes their
// lines, turns tag lines into jevois/ArTag messages published every 0.05 s,
// and writes command lines to the cameras on request.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <ros/callback_queue.h>
#include <ros/ros.h>

#include <jevois/ArTag.h>
#include <jevois/WriteData.h>

#include "jevois/tagwatch/camera_link.h"
#include "jevois/tagwatch/camera_protocol.h"

namespace jevois
{

class JevoisAPI
{
 public:
  JevoisAPI();
  ~JevoisAPI();
  JevoisAPI(const JevoisAPI&) = delete;
  JevoisAPI& operator=(const JevoisAPI&) = delete;

  // Serves until ROS shuts down and answers 0; answers 1 at once when no
  // camera port opened.
  int run();
  bool hasOpenPort() const;

 private:
  // Port slot n belongs to the n-th configured port, "jevois/from[_2]" and
  // "jevois/write[_2]".
  struct PortSlot
  {
    int number = 0;
    std::string device;
    std::unique_ptr<CameraLink> link;  // empty when the port did not open
    ros::Publisher raw_pub;
    TagReport current_tag;                // guarded by tags_lock_; the camera's tag so far this period
    std::atomic<bool> correcting{false};  // a marker-size correction waits for its answer
    // Used by the slot's reader thread only:
    std::optional<int> corrected_width;  // last width a marker-size correction was sent for
    ros::WallTime last_read_fault_log;
  };

  // ---- wiring
  void readParameters();
  bool checkPort(PortSlot& slot);
  void advertise();

  // ---- callbacks
  void handleLine(PortSlot& slot, const std::string& line);  // on the slot's reader thread
  void handleReadFault(PortSlot& slot, const std::string& what);
  void arTagPubCb(const ros::TimerEvent&);
  bool serialWriteSrvCb(WriteData::Request& req, WriteData::Response& res);
  bool serialWriteSrv2Cb(WriteData::Request& req, WriteData::Response& res);

  // ---- helpers
  bool writeToSlot(PortSlot& slot, const WriteData::Request& req, WriteData::Response& res);
  void fillArtag(const ArTag& tag);
  void checkMarkerWidth(PortSlot& slot, int width);
  void correctMarkerLength(PortSlot& slot);
  ArTag toMessage(const TagReport& report) const;

  // ---- ROS handles. Services and marker-size corrections run on `queue_`
  // (8 threads); the tag publication has a queue and thread of its own, so
  // that writes waiting for a camera never hold it up.
  ros::CallbackQueue queue_;
  ros::CallbackQueue publish_queue_;
  ros::NodeHandle nh_;
  ros::NodeHandle publish_nh_;
  ros::Publisher artag_pub_;
  ros::Publisher artag_list_pub_;
  ros::ServiceServer write_srv_;
  ros::ServiceServer write_2_srv_;
  ros::Timer publish_timer_;
  std::unique_ptr<ros::AsyncSpinner> spinner_;
  std::unique_ptr<ros::AsyncSpinner> publish_spinner_;

  // ---- settings (read once at start)
  int baud_ = 115200;
  int marker_length_ = 150;

  PortSlot slots_[2];

  // ---- tags seen since the last publication
  std::mutex tags_lock_;  // guards latest_tag_, period_tags_ and each slot's current_tag
  std::optional<ArTag> latest_tag_;
  std::map<std::string, ArTag> period_tags_;  // key: id in decimal + style, e.g. "42D3"
};

}  // namespace jevois
