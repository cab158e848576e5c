#include "jevois/tagwatch/jevois_api.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include <boost/make_shared.hpp>
#include <std_msgs/String.h>

#include <jevois/ArTagList.h>

namespace jevois
{

namespace
{

// A camera that does not answer a command within this time has failed it.
const std::chrono::milliseconds kAnswerTimeout(5000);
// A port that failed a read is read again after this pause.
const std::chrono::milliseconds kReadRetryPause(1000);
const double kPublishPeriod_s = 0.05;
const double kLogThrottle_s = 5.0;
const float kTagConfidence = 0.7f;

// Runs a function as a callback of a ROS callback queue.
class FunctionCallback : public ros::CallbackInterface
{
 public:
  explicit FunctionCallback(std::function<void()> function) : function_(std::move(function)) {}
  CallResult call() override
  {
    try
    {
      function_();
    }
    catch (const std::exception& fault)
    {
      ROS_ERROR("[jevois] %s", fault.what());
    }
    return Success;
  }

 private:
  std::function<void()> function_;
};

ArTag clearedTag()
{
  ArTag tag;
  tag.marker_id = -1;
  return tag;
}

// The first camera is required; the second is optional, so its failures are warnings.
void logPortFailure(int slot_number, const std::string& text)
{
  if (slot_number == 1)
    ROS_ERROR("%s", text.c_str());
  else
    ROS_WARN("%s", text.c_str());
}

std::string slotSuffix(int number)
{
  return number == 1 ? "" : "_" + std::to_string(number);
}

}  // namespace

JevoisAPI::JevoisAPI()
{
  nh_.setCallbackQueue(&queue_);
  publish_nh_.setCallbackQueue(&publish_queue_);
  slots_[0].number = 1;
  slots_[1].number = 2;

  readParameters();
  for (PortSlot& slot : slots_)
    checkPort(slot);
  if (!hasOpenPort())
    ROS_ERROR("[JevoisAPI] No camera serial port could be opened. Exiting...");
  advertise();

  publish_timer_ = publish_nh_.createTimer(ros::Duration(kPublishPeriod_s), &JevoisAPI::arTagPubCb, this);
  spinner_ = std::make_unique<ros::AsyncSpinner>(8, &queue_);
  publish_spinner_ = std::make_unique<ros::AsyncSpinner>(1, &publish_queue_);
  spinner_->start();
  publish_spinner_->start();
  for (PortSlot& slot : slots_)
    if (slot.link)
      slot.link->start();
}

JevoisAPI::~JevoisAPI()
{
  // Readers first (they publish and queue corrections), which also wakes
  // every write still waiting for an answer.
  for (PortSlot& slot : slots_)
    if (slot.link)
      slot.link->stop();
  publish_timer_.stop();
  spinner_->stop();
  publish_spinner_->stop();
}

int JevoisAPI::run()
{
  if (!hasOpenPort())
    return 1;
  ros::waitForShutdown();
  return 0;
}

bool JevoisAPI::hasOpenPort() const
{
  return slots_[0].link || slots_[1].link;
}

// ---- wiring -------------------------------------------------------------------

void JevoisAPI::readParameters()
{
  ros::NodeHandle private_nh("~");
  private_nh.param<std::string>("uart_port", slots_[0].device, "/dev/ttyACM0");
  private_nh.param<std::string>("uart_port_2", slots_[1].device, "/dev/ttyACM1");
  private_nh.param("uart_baud", baud_, 115200);
  private_nh.param("marker_length", marker_length_, 150);
}

// Opens the slot's port: only a device path, only when no process holds it.
bool JevoisAPI::checkPort(PortSlot& slot)
{
  const std::string& port = slot.device;
  if (!isDevicePath(port))
  {
    logPortFailure(slot.number, "[JevoisAPI] serial port " + port + " is not a device path.");
    return false;
  }
  const PortUse use = portUse(port);
  if (use == PortUse::InUse)
  {
    logPortFailure(slot.number, "[JevoisAPI] serial port " + port + " blocked.");
    return false;
  }
  if (use == PortUse::Unknown)
    ROS_WARN("[JevoisAPI] Could not check whether serial port %s is in use (is lsof installed?).", port.c_str());

  std::unique_ptr<CameraPort> camera_port;
  try
  {
    if (baud_ <= 0)
      throw std::invalid_argument("baud rate must be positive");
    camera_port = openSerialPort(port, static_cast<uint32_t>(baud_));
  }
  catch (const std::exception& fault)
  {
    logPortFailure(slot.number, "[JevoisAPI] Could not open serial port " + port + " (" + fault.what() + ").");
    return false;
  }
  slot.link = std::make_unique<CameraLink>(
      std::move(camera_port), [this, &slot](const std::string& line) { handleLine(slot, line); },
      [this, &slot](const std::string& what) { handleReadFault(slot, what); }, kAnswerTimeout, kReadRetryPause);
  ROS_INFO("[JevoisAPI] Serial port opened at %s.", port.c_str());
  return true;
}

void JevoisAPI::advertise()
{
  // Raw lines keep a longer queue than the tags: every camera line counts.
  for (PortSlot& slot : slots_)
    slot.raw_pub = nh_.advertise<std_msgs::String>("jevois/from" + slotSuffix(slot.number), 100, true);
  artag_pub_ = nh_.advertise<ArTag>("jevois/artag", 1, true);
  artag_list_pub_ = nh_.advertise<ArTagList>("jevois/artag_list", 1, true);
  write_srv_ = nh_.advertiseService("jevois/write", &JevoisAPI::serialWriteSrvCb, this);
  write_2_srv_ = nh_.advertiseService("jevois/write_2", &JevoisAPI::serialWriteSrv2Cb, this);
}

// ---- callbacks ----------------------------------------------------------------

void JevoisAPI::handleLine(PortSlot& slot, const std::string& line)
{
  try
  {
    std_msgs::String raw;
    raw.data = line;
    slot.raw_pub.publish(raw);

    // A line cut off by the read timeout or the length limit is only a
    // fragment: read as a tag it would give whatever numbers it was cut at.
    if (line.empty() || line.back() != '\n')
      return;
    std::optional<int> width;
    LineKind kind = LineKind::NotATag;
    {
      std::lock_guard<std::mutex> lock(tags_lock_);
      kind = parseTagLine(line, slot.current_tag, width);
      if (kind == LineKind::Tag)
        fillArtag(toMessage(slot.current_tag));
    }
    if (kind == LineKind::Tag && width)
      checkMarkerWidth(slot, *width);
    if (kind == LineKind::MalformedTag)
      ROS_WARN_THROTTLE(kLogThrottle_s, "[jevois] Ignored a malformed tag line from serial port %s",
                        slot.device.c_str());
  }
  catch (const std::exception& fault)
  {
    ROS_ERROR("[jevois] Could not handle a line from serial port %s: %s", slot.device.c_str(), fault.what());
  }
}

void JevoisAPI::handleReadFault(PortSlot& slot, const std::string& what)
{
  const ros::WallTime now = ros::WallTime::now();
  if (!slot.last_read_fault_log.isZero() && (now - slot.last_read_fault_log).toSec() < kLogThrottle_s)
    return;
  slot.last_read_fault_log = now;
  ROS_FATAL("[jevois] Could not read data from serial port %s: %s", slot.device.c_str(), what.c_str());
}

void JevoisAPI::arTagPubCb(const ros::TimerEvent&)
{
  ArTag latest = clearedTag();
  std::map<std::string, ArTag> period;
  {
    std::lock_guard<std::mutex> lock(tags_lock_);
    if (latest_tag_)
      latest = *latest_tag_;
    latest_tag_.reset();
    period.swap(period_tags_);
    // Each period starts from cleared tags.
    for (PortSlot& slot : slots_)
      slot.current_tag = TagReport();
  }
  artag_pub_.publish(latest);

  // The list opens with a cleared tag, as its readers expect, then every tag
  // of the period in key order.
  ArTagList list;
  list.artags.push_back(clearedTag());
  for (const auto& entry : period)
    list.artags.push_back(entry.second);
  artag_list_pub_.publish(list);
}

bool JevoisAPI::serialWriteSrvCb(WriteData::Request& req, WriteData::Response& res)
{
  return writeToSlot(slots_[0], req, res);
}

bool JevoisAPI::serialWriteSrv2Cb(WriteData::Request& req, WriteData::Response& res)
{
  return writeToSlot(slots_[1], req, res);
}

// ---- helpers ------------------------------------------------------------------

bool JevoisAPI::writeToSlot(PortSlot& slot, const WriteData::Request& req, WriteData::Response& res)
{
  const std::string port_number = "(" + std::to_string(slot.number) + ")";
  if (!slot.link)
  {
    res.success = false;
    res.message = "[FATAL] Trying to write data to a closed serial port" + port_number;
    ROS_FATAL("[jevois] Trying to write data to a closed serial port%s", port_number.c_str());
    return true;
  }
  if (!isSendableCommand(req.data))
  {
    res.success = false;
    const std::string text = "Refused to write to serial port" + port_number +
                             ": a command is one line without CR, LF or NUL, of at most " +
                             std::to_string(kMaxCommandLength) + " characters";
    res.message = "[ERROR] " + text;
    ROS_ERROR("[jevois] %s", text.c_str());
    return true;
  }
  const CameraLink::WriteOutcome outcome = slot.link->write(req.data, req.wait_for_reply);
  if (outcome == CameraLink::WriteOutcome::PortFault)
  {
    ROS_ERROR("[jevois] Could not write to serial port %s", slot.device.c_str());
    return false;
  }
  res.success = outcome == CameraLink::WriteOutcome::Sent || outcome == CameraLink::WriteOutcome::Accepted;
  res.message = res.success ? "success" : "failed";
  return true;
}

// Needs tags_lock_.
void JevoisAPI::fillArtag(const ArTag& tag)
{
  latest_tag_ = tag;
  period_tags_[std::to_string(tag.marker_id) + tag.serstyle] = tag;
}

// Once per mismatched width, and one correction at a time: mismatches seen
// while a correction waits for its answer are dropped. The correction goes
// out on a spinner thread, outside the clients' turn, so the reader goes on
// reading (also the answer) and no client's write waits behind it.
void JevoisAPI::checkMarkerWidth(PortSlot& slot, int width)
{
  if (width == marker_length_)
  {
    slot.corrected_width.reset();
    return;
  }
  if (slot.correcting || slot.corrected_width == width)
    return;
  slot.corrected_width = width;
  slot.correcting = true;
  queue_.addCallback(boost::make_shared<FunctionCallback>([this, &slot] { correctMarkerLength(slot); }));
}

void JevoisAPI::correctMarkerLength(PortSlot& slot)
{
  struct ClearOnExit
  {
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag = false; }
  } correction_over{slot.correcting};
  const CameraLink::WriteOutcome outcome = slot.link->writeOutOfTurn(markerLengthCommand(marker_length_));
  if (outcome == CameraLink::WriteOutcome::Accepted)
    ROS_DEBUG("[jevois] The camera on serial port %s took marker length %d", slot.device.c_str(), marker_length_);
  else
    ROS_WARN("[jevois] The camera on serial port %s did not confirm marker length %d", slot.device.c_str(),
             marker_length_);
}

ArTag JevoisAPI::toMessage(const TagReport& report) const
{
  ArTag tag;
  tag.header.stamp = ros::Time::now();
  tag.marker_id = report.marker_id;
  tag.serstyle = report.serstyle;
  tag.tagtype = report.tagtype;
  tag.quat.w = report.qw;
  tag.quat.x = report.qx;
  tag.quat.y = report.qy;
  tag.quat.z = report.qz;
  tag.x = report.x;
  tag.y = report.y;
  tag.z = report.z;
  tag.rot_x = report.rot_x;
  tag.rot_y = report.rot_y;
  tag.rot_z = report.rot_z;
  tag.confidence = kTagConfidence;
  return tag;
}

}  // namespace jevois
