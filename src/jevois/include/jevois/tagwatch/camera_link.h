// One camera on one port, without ROS: a reader thread hands every line on,
// and writes go out, optionally waiting for the camera's answer, which the
// reader recognises among the lines it reads. The camera answers every
// command, in order, without naming it; so each answer is matched with the
// oldest command still owed one, and an answer to a command nobody waits for
// any more is dropped, never taken for the answer to a later command. An
// answer read before the oldest owed command went out cannot be its answer:
// it is dropped too, so a stray one never shifts the answers that follow.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "jevois/tagwatch/camera_port.h"

namespace jevois
{

class CameraLink
{
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using ErrorHandler = std::function<void(const std::string& what)>;

  enum class WriteOutcome
  {
    Sent,         // written, no answer asked for
    Accepted,     // the camera answered "OK"
    Unsupported,  // the camera answered "Unsupported command"
    NoAnswer,     // no answer within the answer timeout (or the link stopped)
    PortFault,    // the port failed while writing
  };

  // on_line gets every non-empty line, line end kept, in the order read (on
  // the reader thread); on_read_error gets each read fault, after which the
  // reader pauses for `retry_pause` before it reads again.
  CameraLink(std::unique_ptr<CameraPort> port, LineHandler on_line, ErrorHandler on_read_error,
             std::chrono::milliseconds answer_timeout, std::chrono::milliseconds retry_pause);
  ~CameraLink();
  CameraLink(const CameraLink&) = delete;
  CameraLink& operator=(const CameraLink&) = delete;

  void start();
  // Ends the reader and wakes every write waiting for an answer.
  void stop();

  // Writes `command` and a line feed. These writes take turns: one waiting
  // for its answer holds back the next until then.
  WriteOutcome write(const std::string& command, bool wait_for_answer);
  // Writes `command` and waits for its answer without taking a turn, so that
  // it never holds up write(): for the node's own housekeeping commands.
  WriteOutcome writeOutOfTurn(const std::string& command);

 private:
  using Clock = std::chrono::steady_clock;
  struct OwedAnswer
  {
    uint64_t command = 0;
    Clock::time_point sent;
  };

  WriteOutcome send(const std::string& command, bool wait_for_answer);
  void readLoop();
  uint64_t lastCommandSent();  // the newest command whose write has begun
  // sent_before: the newest command that had gone out when `line` was read.
  void takeAnswer(const std::string& line, uint64_t sent_before);
  void forgetLostAnswers(Clock::time_point now);  // needs state_lock_
  void pauseAfterReadFault();

  const std::unique_ptr<CameraPort> port_;
  const LineHandler on_line_;
  const ErrorHandler on_read_error_;
  const std::chrono::milliseconds answer_timeout_;
  const std::chrono::milliseconds retry_pause_;

  std::mutex turn_lock_;        // held by a write() from its first byte until its answer or timeout
  std::mutex port_write_lock_;  // held while a command is written, so commands go out in the order owed_ has

  std::mutex state_lock_;  // guards everything down to state_changed_
  bool running_ = false;
  uint64_t last_command_ = 0;                                // commands are numbered in the order they are written
  std::deque<OwedAnswer> owed_;                              // commands written and not answered yet, oldest first
  std::map<uint64_t, std::optional<WriteOutcome>> waiting_;  // by command: writes waiting, and their answer once in
  std::condition_variable state_changed_;

  std::thread reader_;
};

}  // namespace jevois
