#include "jevois/tagwatch/camera_link.h"

#include <exception>
#include <utility>

#include "jevois/tagwatch/camera_protocol.h"

namespace jevois
{

CameraLink::CameraLink(std::unique_ptr<CameraPort> port, LineHandler on_line, ErrorHandler on_read_error,
                       std::chrono::milliseconds answer_timeout, std::chrono::milliseconds retry_pause)
  : port_(std::move(port))
  , on_line_(std::move(on_line))
  , on_read_error_(std::move(on_read_error))
  , answer_timeout_(answer_timeout)
  , retry_pause_(retry_pause)
{
}

CameraLink::~CameraLink()
{
  stop();
}

void CameraLink::start()
{
  std::lock_guard<std::mutex> lock(state_lock_);
  if (running_ || reader_.joinable())
    return;
  running_ = true;
  reader_ = std::thread(&CameraLink::readLoop, this);
}

void CameraLink::stop()
{
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    running_ = false;
  }
  state_changed_.notify_all();
  // The reader notices within one read timeout.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
    reader_.join();
}

CameraLink::WriteOutcome CameraLink::write(const std::string& command, bool wait_for_answer)
{
  std::lock_guard<std::mutex> one_write_at_a_time(write_lock_);
  {
    // Armed before the command goes out, so that a quick answer is not missed.
    std::lock_guard<std::mutex> lock(state_lock_);
    awaiting_answer_ = wait_for_answer;
    answer_ = WriteOutcome::NoAnswer;
  }
  try
  {
    port_->write(command + "\n");
  }
  catch (const std::exception&)
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    awaiting_answer_ = false;
    return WriteOutcome::PortFault;
  }
  if (!wait_for_answer)
    return WriteOutcome::Sent;

  std::unique_lock<std::mutex> lock(state_lock_);
  state_changed_.wait_for(lock, answer_timeout_, [this] { return !awaiting_answer_ || !running_; });
  awaiting_answer_ = false;
  return answer_;
}

void CameraLink::readLoop()
{
  while (true)
  {
    {
      std::lock_guard<std::mutex> lock(state_lock_);
      if (!running_)
        return;
    }
    std::string line;
    try
    {
      line = port_->readLine();
    }
    catch (const std::exception& fault)
    {
      on_read_error_(fault.what());
      pauseAfterReadFault();
      continue;
    }
    if (line.empty())
      continue;  // read timeout: nothing came
    // The line is handled as any other first, so that a writer that wakes on
    // its answer finds every earlier line already handled.
    on_line_(line);
    takeAnswer(line);
  }
}

void CameraLink::takeAnswer(const std::string& line)
{
  const CameraAnswer answer = answerOf(line);
  if (answer == CameraAnswer::None)
    return;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    if (!awaiting_answer_)
      return;
    answer_ = answer == CameraAnswer::Accepted ? WriteOutcome::Accepted : WriteOutcome::Unsupported;
    awaiting_answer_ = false;
  }
  state_changed_.notify_all();
}

void CameraLink::pauseAfterReadFault()
{
  // A failed port fails again at once; pausing keeps the reader from spinning.
  std::unique_lock<std::mutex> lock(state_lock_);
  state_changed_.wait_for(lock, retry_pause_, [this] { return !running_; });
}

}  // namespace jevois
