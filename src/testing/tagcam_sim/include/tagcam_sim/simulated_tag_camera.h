// A tag camera on a pseudo-terminal, for tests and demos: tagwatch opens the
// slave end (device()) as its serial port, the simulated camera speaks on the
// master end. It sends the lines it is given, records the commands it
// receives and answers each of them, in order, as its answer rule says.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tagcam_sim
{

class SimulatedTagCamera
{
 public:
  // The lines a command is answered with (none: the camera stays silent).
  using AnswerRule = std::function<std::vector<std::string>(const std::string& command)>;

  // Makes the pair, sets the line raw and closes the slave end (the node
  // opens it). Answers every command with "OK" unless told otherwise.
  SimulatedTagCamera();
  ~SimulatedTagCamera();
  SimulatedTagCamera(const SimulatedTagCamera&) = delete;
  SimulatedTagCamera& operator=(const SimulatedTagCamera&) = delete;

  const std::string& device() const { return device_; }

  void send(const std::string& line);      // a line feed is added
  void sendText(const std::string& text);  // as it is, no line feed

  // One answer line to every command ("" = never answer).
  void answerWith(const std::string& answer);
  void answerBy(AnswerRule rule);
  // Answers go out this long after their command, still in command order.
  void answerAfter(double delay_s);
  // Held answers are sent only on release (in order).
  void holdAnswers();
  void releaseAnswers();

  std::vector<std::string> commands() const;  // without line ends
  size_t count(const std::string& command) const;
  bool waitForCommands(size_t count, double timeout_s) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Answer
  {
    Clock::time_point due;
    std::string line;
  };

  void readLoop();
  void answerLoop();
  void writeRaw(const std::string& text);
  void handleCommand(const std::string& command);

  int master_fd_ = -1;
  std::string device_;
  std::atomic<bool> running_{true};

  std::mutex write_mutex_;  // guards writes to master_fd_

  mutable std::mutex mutex_;  // guards everything down to changed_
  std::vector<std::string> commands_;
  AnswerRule rule_;
  Clock::duration delay_{0};
  bool holding_ = false;
  std::deque<std::string> held_;
  std::deque<Answer> due_;  // answers to send, oldest first
  mutable std::condition_variable changed_;

  std::thread reader_;
  std::thread answerer_;
};

// The answers of the demo camera: "setpar markerlen N" (N a positive
// integer) sets `marker_length` and answers "OK"; "getpar markerlen" answers
// "markerlen N" and "OK"; "ping" answers "ALIVE" and "OK"; anything else
// answers "ERR Unsupported command [<command>]".
std::vector<std::string> demoAnswer(const std::string& command, std::atomic<int>& marker_length);

}  // namespace tagcam_sim
