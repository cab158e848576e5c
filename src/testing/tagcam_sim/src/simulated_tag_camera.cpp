/*
 * Runs one simulated camera on the master end of a pseudo-terminal, with two threads. readLoop
 * polls the master, splits the bytes into lines and hands each to handleCommand, which records it
 * and queues the rule's answer lines with a due time, or holds them. answerLoop waits on changed_
 * until the front answer is due and sends it through send, which drops text while no slave end is
 * open. mutex_ guards the recorded commands, the rule, delay, hold state and both queues;
 * write_mutex_ makes each write whole, so test lines and answers never interleave. The destructor
 * clears running_ and joins both threads before closing the descriptor.
 */
#include "tagcam_sim/simulated_tag_camera.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>

namespace tagcam_sim
{

SimulatedTagCamera::SimulatedTagCamera()
{
  // Set before the threads start, so a command arriving at once already finds a rule.
  answerWith("OK");
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY);
  // grantpt and unlockpt must both succeed before the slave named by ptsname can be opened.
  if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  // ptsname returns its name in a static buffer, so it is copied into device_ at once.
  device_ = ptsname(master_fd_);
  // Raw line (no echo, no CR/LF translation) before the node opens it; the
  // setting stays with the terminal while the master end is open.
  const int slave_fd = open(device_.c_str(), O_RDWR | O_NOCTTY);
  if (slave_fd < 0)
    throw std::runtime_error("cannot open " + device_);
  termios settings{};
  tcgetattr(slave_fd, &settings);
  cfmakeraw(&settings);
  tcsetattr(slave_fd, TCSANOW, &settings);
  // With this only slave descriptor closed, the master reports a hang-up until the node opens the
  // device; readLoop and sendText both rely on that.
  close(slave_fd);
  // The threads start last, once every member they use is set.
  reader_ = std::thread(&SimulatedTagCamera::readLoop, this);
  answerer_ = std::thread(&SimulatedTagCamera::answerLoop, this);
}

SimulatedTagCamera::~SimulatedTagCamera()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under mutex_ so answerLoop cannot test running_ and then miss the notify just before
    // it waits.
    running_ = false;
  }
  changed_.notify_all();
  // readLoop sees running_ cleared within its 20 ms poll timeout; answerLoop is woken by the
  // notify.
  reader_.join();
  answerer_.join();
  close(master_fd_);
}

void SimulatedTagCamera::send(const std::string& line)
{
  sendText(line + "\n");
}

void SimulatedTagCamera::sendText(const std::string& text)
{
  // While no program holds the port the line is lost, as on a wire (and the
  // terminal's buffer does not fill up until writes block).
  pollfd fd{master_fd_, POLLOUT, 0};
  if (poll(&fd, 1, 0) > 0 && (fd.revents & POLLHUP))
    return;
  writeRaw(text);
}

void SimulatedTagCamera::answerWith(const std::string& answer)
{
  answerBy([answer](const std::string&) {
    // An empty answer gives an empty list, so the command is recorded but nothing is queued.
    return answer.empty() ? std::vector<std::string>{} : std::vector<std::string>{answer};
  });
}

void SimulatedTagCamera::answerBy(AnswerRule rule)
{
  std::lock_guard<std::mutex> lock(mutex_);
  rule_ = std::move(rule);
}

void SimulatedTagCamera::answerAfter(double delay_s)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // For example, 0.25 becomes 250 ms. It applies only to commands handled afterwards, because
  // queued answers keep their due time.
  delay_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay_s));
}

void SimulatedTagCamera::holdAnswers()
{
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void SimulatedTagCamera::releaseAnswers()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    // Held lines are due now but go to the back, so they still follow any answers already waiting.
    for (std::string& answer : held_)
      due_.push_back({Clock::now(), std::move(answer)});
    held_.clear();
  }
  changed_.notify_all();
}

std::vector<std::string> SimulatedTagCamera::commands() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

size_t SimulatedTagCamera::count(const std::string& command) const
{
  size_t n = 0;
  // Counts over a copy from commands(), so mutex_ is not held while comparing.
  for (const std::string& c : commands())
    if (c == command)
      ++n;
  return n;
}

bool SimulatedTagCamera::waitForCommands(size_t count, double timeout_s) const
{
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true at once if enough commands are already recorded, and false if fewer than count
  // arrive within timeout_s.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return commands_.size() >= count; });
}

void SimulatedTagCamera::writeRaw(const std::string& text)
{
  std::lock_guard<std::mutex> lock(write_mutex_);
  size_t done = 0;
  while (done < text.size())
  {
    // A partial write continues from done. EINTR and EAGAIN retry the same write; any other error
    // throws.
    const ssize_t n = write(master_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      throw std::runtime_error("camera write failed");
    if (n > 0)
      done += static_cast<size_t>(n);
  }
}

void SimulatedTagCamera::handleCommand(const std::string& command)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before its answers are queued, so waitForCommands can return before the answer goes
    // out.
    commands_.push_back(command);
    // In command order: an answer is never due before the one ahead of it.
    Clock::time_point due = Clock::now() + delay_;
    // For example, with a 1 s delay and then answerAfter(0), a command at t=5.2 would be due at
    // 5.2, but it waits for the 6.0 answer still queued.
    if (!due_.empty() && due_.back().due > due)
      due = due_.back().due;
    // The rule runs with mutex_ held, so it must not call back into this camera.
    for (std::string& line : rule_(command))
    {
      if (holding_)
        held_.push_back(std::move(line));
      else
        due_.push_back({due, std::move(line)});
    }
  }
  changed_.notify_all();
}

void SimulatedTagCamera::answerLoop()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_)
  {
    if (due_.empty())
    {
      changed_.wait(lock, [this] { return !running_ || !due_.empty(); });
      continue;
    }
    const Clock::time_point due = due_.front().due;
    if (Clock::now() < due)
    {
      // This wakes early for new answers or the destructor; the loop re-checks the front either
      // way.
      changed_.wait_until(lock, due);
      continue;
    }
    // The line is copied out and the lock dropped before writing, so a blocked write never stalls
    // handleCommand or the accessors.
    const std::string line = due_.front().line;
    due_.pop_front();
    lock.unlock();
    try
    {
      send(line);
    }
    catch (const std::exception&)
    {
      // A failed terminal: the answer is lost, as on a broken wire.
    }
    lock.lock();
  }
}

void SimulatedTagCamera::readLoop()
{
  std::string pending;
  while (running_)
  {
    pollfd fd{master_fd_, POLLIN, 0};
    const int ready = poll(&fd, 1, 20);
    if (ready <= 0)
      continue;
    if (!(fd.revents & POLLIN))
    {
      // No slave end open (yet or any more): the master end reports a hang-up.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    char buffer[512];
    const ssize_t n = read(master_fd_, buffer, sizeof(buffer));
    // On zero or a read error while the slave end is gone, it backs off and polls again.
    if (n <= 0)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // pending keeps a partial line across reads, so a command split over two reads is joined
    // before it is handled.
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos)
    {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      // A trailing CR is dropped. An empty line still counts as the command "".
      if (!command.empty() && command.back() == '\r')
        command.pop_back();
      handleCommand(command);
    }
  }
}

std::vector<std::string> demoAnswer(const std::string& command, std::atomic<int>& marker_length)
{
  const std::string set_prefix = "setpar markerlen ";
  if (command.compare(0, set_prefix.size(), set_prefix) == 0)
  {
    const char* begin = command.data() + set_prefix.size();
    const char* end = command.data() + command.size();
    int value = 0;
    // For example, "setpar markerlen 12" sets 12. Text such as "12x", "0", "-3" or an out-of-range
    // number fails one of the checks below and gets the error answer.
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ec == std::errc() && parsed.ptr == end && value > 0)
    {
      marker_length = value;
      return {"OK"};
    }
  }
  if (command == "getpar markerlen")
    return {"markerlen " + std::to_string(marker_length.load()), "OK"};
  if (command == "ping")
    return {"ALIVE", "OK"};
  return {"ERR Unsupported command [" + command + "]"};
}

}  // namespace tagcam_sim
