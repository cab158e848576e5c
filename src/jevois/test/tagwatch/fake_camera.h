// A tag camera on a pseudo-terminal: the node opens the slave end as its
// serial port, the fake camera speaks on the master end. It sends lines,
// records the commands it receives and answers them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeCamera
{
public:
  // Makes the pair, sets the line raw and closes the slave end (the node
  // opens it). Answers every command with "OK" unless told otherwise.
  FakeCamera();
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  const std::string& device() const { return device_; }

  void send(const std::string& line);  // a line feed is added

  // The answer line to every command ("" = never answer).
  void answerWith(const std::string& answer);
  // Held answers are sent only on release (in order).
  void holdAnswers();
  void releaseAnswers();

  std::vector<std::string> commands() const;  // without line ends
  size_t count(const std::string& command) const;
  bool waitForCommands(size_t count, double timeout_s) const;

private:
  void readLoop();
  void writeRaw(const std::string& text);
  void handleCommand(const std::string& command);

  int master_fd_ = -1;
  std::string device_;
  std::atomic<bool> running_{ true };
  std::thread reader_;

  std::mutex write_mutex_;  // guards writes to master_fd_

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<std::string> commands_;
  std::string answer_ = "OK";
  bool holding_ = false;
  std::deque<std::string> held_;
};
