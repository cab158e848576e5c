// One camera on one port, without ROS: a reader thread hands every line on,
// and writes go out one at a time, optionally waiting for the camera's
// answer, which the reader recognises among the lines it reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

  // Writes `command` and a line feed. Writes on one link are serialised: a
  // write waiting for its answer holds back the next write until then.
  WriteOutcome write(const std::string& command, bool wait_for_answer);

private:
  void readLoop();
  void takeAnswer(const std::string& line);
  void pauseAfterReadFault();

  const std::unique_ptr<CameraPort> port_;
  const LineHandler on_line_;
  const ErrorHandler on_read_error_;
  const std::chrono::milliseconds answer_timeout_;
  const std::chrono::milliseconds retry_pause_;

  std::mutex write_lock_;  // held by a write from its first byte until its answer or timeout

  std::mutex state_lock_;  // guards running_, awaiting_answer_, answer_
  std::condition_variable state_changed_;
  bool running_ = false;
  bool awaiting_answer_ = false;
  WriteOutcome answer_ = WriteOutcome::NoAnswer;

  std::thread reader_;
};

}  // namespace jevois
