#include "jevois/tagwatch/camera_link.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "jevois/tagwatch/camera_protocol.h"

namespace jevois
{

namespace
{

// A command not answered within this many answer timeouts has lost its answer.
const int kAnswerLostAfterTimeouts = 2;
const std::size_t kMaxOwedAnswers = 256;

// The camera answers every command line that holds more than blanks.
bool expectsAnswer(const std::string& command)
{
  return command.find_first_not_of(" \t") != std::string::npos;
}

}  // namespace

CameraLink::CameraLink(std::unique_ptr<CameraPort> port, LineHandler on_line, ErrorHandler on_read_error,
                       std::chrono::milliseconds answer_timeout, std::chrono::milliseconds retry_pause)
    : port_(std::move(port)),
      on_line_(std::move(on_line)),
      on_read_error_(std::move(on_read_error)),
      answer_timeout_(answer_timeout),
      retry_pause_(retry_pause)
{}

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
  std::lock_guard<std::mutex> my_turn(turn_lock_);
  return send(command, wait_for_answer);
}

CameraLink::WriteOutcome CameraLink::writeOutOfTurn(const std::string& command)
{
  return send(command, true);
}

CameraLink::WriteOutcome CameraLink::send(const std::string& command, bool wait_for_answer)
{
  const bool answered = expectsAnswer(command);
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> in_order(port_write_lock_);
    {
      // Owed before the command goes out, so that a quick answer is not missed.
      std::lock_guard<std::mutex> lock(state_lock_);
      id = ++last_command_;
      const Clock::time_point now = Clock::now();
      forgetLostAnswers(now);
      if (answered)
        owed_.push_back({id, now});
      if (answered && wait_for_answer)
        waiting_[id];
    }
    try
    {
      port_->write(command + "\n");
    }
    catch (const std::exception&)
    {
      std::lock_guard<std::mutex> lock(state_lock_);
      waiting_.erase(id);
      owed_.erase(std::remove_if(owed_.begin(), owed_.end(), [id](const OwedAnswer& o) { return o.command == id; }),
                  owed_.end());
      return WriteOutcome::PortFault;
    }
  }
  if (!wait_for_answer)
    return WriteOutcome::Sent;
  if (!answered)
    return WriteOutcome::NoAnswer;

  std::unique_lock<std::mutex> lock(state_lock_);
  state_changed_.wait_for(lock, answer_timeout_, [this, id] { return waiting_[id].has_value() || !running_; });
  const WriteOutcome outcome = waiting_[id].value_or(WriteOutcome::NoAnswer);
  // Its answer, should it still come, is dropped when it does.
  waiting_.erase(id);
  return outcome;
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
    // Noted before anything else happens: a command written while this line
    // is being handled came after it.
    const uint64_t sent_before = lastCommandSent();
    // The line is handled as any other first, so that a writer that wakes on
    // its answer finds every earlier line already handled.
    on_line_(line);
    takeAnswer(line, sent_before);
  }
}

uint64_t CameraLink::lastCommandSent()
{
  std::lock_guard<std::mutex> lock(state_lock_);
  return last_command_;
}

void CameraLink::takeAnswer(const std::string& line, uint64_t sent_before)
{
  const CameraAnswer answer = answerOf(line);
  if (answer == CameraAnswer::None)
    return;
  {
    std::lock_guard<std::mutex> lock(state_lock_);
    forgetLostAnswers(Clock::now());
    if (owed_.empty())
      return;  // nothing was asked
    if (owed_.front().command > sent_before)
      return;  // read before the command went out: a stray line, not its answer
    const uint64_t command = owed_.front().command;
    owed_.pop_front();
    const auto waiter = waiting_.find(command);
    if (waiter == waiting_.end())
      return;  // the answer to a command nobody waits for any more
    waiter->second = answer == CameraAnswer::Accepted ? WriteOutcome::Accepted : WriteOutcome::Unsupported;
  }
  state_changed_.notify_all();
}

void CameraLink::forgetLostAnswers(Clock::time_point now)
{
  // A camera that has not answered a command for this long has lost it (or
  // was restarted): the answers that come are for the commands after it.
  // Until then, a lost answer makes the waiting writes behind it fail.
  const Clock::duration lost_after = kAnswerLostAfterTimeouts * answer_timeout_;
  while (!owed_.empty() && (now - owed_.front().sent > lost_after || owed_.size() > kMaxOwedAnswers))
    owed_.pop_front();
}

void CameraLink::pauseAfterReadFault()
{
  // A failed port fails again at once; pausing keeps the reader from spinning.
  std::unique_lock<std::mutex> lock(state_lock_);
  state_changed_.wait_for(lock, retry_pause_, [this] { return !running_; });
}

}  // namespace jevois
