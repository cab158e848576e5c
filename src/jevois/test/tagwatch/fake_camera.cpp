/*
 * Stands in for a tag camera on a pseudo-terminal. The constructor makes the pair, sets the slave
 * line raw and starts a reader thread on the master end. The reader splits incoming bytes into
 * commands and records each under mutex_. It then wakes waitForCommands callers and answers with
 * the current answer line, or queues that line while answers are held. write_mutex_ keeps a test's
 * send and the reader's answer from interleaving their bytes. The destructor stops and joins the
 * reader before closing the master end.
 */
#include "fake_camera.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

FakeCamera::FakeCamera()
{
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY);
  // grantpt and unlockpt must succeed before the slave end can be opened by the name ptsname
  // gives.
  if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0)
    throw std::runtime_error("no pseudo-terminal");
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
  close(slave_fd);
  // Started last, once device_ is known and the line is raw.
  reader_ = std::thread(&FakeCamera::readLoop, this);
}

FakeCamera::~FakeCamera()
{
  running_ = false;
  // The reader checks running_ after each poll of at most 20 ms, so this join ends soon.
  reader_.join();
  close(master_fd_);
}

void FakeCamera::send(const std::string& line)
{
  writeRaw(line + "\n");
}

void FakeCamera::answerWith(const std::string& answer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = answer;
}

void FakeCamera::holdAnswers()
{
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void FakeCamera::releaseAnswers()
{
  std::deque<std::string> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    // Swapped out under the lock and sent after it, so the reader can go on recording commands
    // meanwhile.
    held.swap(held_);
  }
  for (const std::string& answer : held)
    send(answer);
}

std::vector<std::string> FakeCamera::commands() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

size_t FakeCamera::count(const std::string& command) const
{
  size_t n = 0;
  for (const std::string& c : commands())
    if (c == command)
      ++n;
  return n;
}

bool FakeCamera::waitForCommands(size_t count, double timeout_s) const
{
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                           [&] { return commands_.size() >= count; });
}

void FakeCamera::writeRaw(const std::string& text)
{
  std::lock_guard<std::mutex> lock(write_mutex_);
  size_t done = 0;
  while (done < text.size())
  {
    const ssize_t n = write(master_fd_, text.data() + done, text.size() - done);
    // An interrupted or would-block write is retried; any other error throws.
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      throw std::runtime_error("camera write failed");
    if (n > 0)
      done += static_cast<size_t>(n);
  }
}

void FakeCamera::handleCommand(const std::string& command)
{
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    answer = answer_;
    // An empty answer means none, so nothing is held for it.
    if (holding_ && !answer.empty())
    {
      held_.push_back(answer);
      answer.clear();
    }
  }
  changed_.notify_all();
  if (!answer.empty())
    send(answer);
}

void FakeCamera::readLoop()
{
  std::string pending;
  while (running_)
  {
    pollfd fd{ master_fd_, POLLIN, 0 };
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
    if (n <= 0)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos)
    {
      std::string command = pending.substr(0, end);
      // A line split across reads stays in pending until its line feed arrives; the bytes a CR LF
      // b give the command a and keep b.
      pending.erase(0, end + 1);
      if (!command.empty() && command.back() == '\r')
        command.pop_back();
      handleCommand(command);
    }
  }
}
