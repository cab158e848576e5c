#include "vehicle_sim/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace vehicle_sim
{

bool wait_until(const std::function<bool()>& predicate, double timeout_s, double poll_s)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (true)
  {
    if (predicate())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return predicate();
    std::this_thread::sleep_for(std::chrono::duration<double>(poll_s));
  }
}

namespace
{

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides)
{
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry)
  {
    const std::string item(*entry);
    if (overrides.count(item.substr(0, item.find('='))) == 0)
      env.push_back(item);
  }
  for (const auto& kv : overrides)
    env.push_back(kv.first + "=" + kv.second);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, double timeout_s,
                          const std::map<std::string, std::string>& env)
{
  ProgramResult result;
  if (argv.empty())
    return result;
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environment_with(env);
  std::vector<char*> arg_pointers = pointers_to(args);
  std::vector<char*> env_pointers = pointers_to(environment);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawn_error =
      posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawn_error != 0)
  {
    close(out[0]);
    return result;
  }

  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(timeout_s));
  while (true)
  {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
    {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{ out[0], POLLIN, 0 };
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n > 0)
      result.output.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;  // end of output: the program (and anything it started) closed it
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  result.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.timed_out && WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  return result;
}

namespace
{

// The one appender rosconsole is given for every recorder of the process. It
// is never deregistered nor destroyed: rosconsole holds a single appender at
// a time, and deregistering after ROS has shut down crashes inside it.
class RecorderHub : public ros::console::LogAppender
{
public:
  static RecorderHub& instance()
  {
    static RecorderHub* const hub = [] {
      RecorderHub* created = new RecorderHub();  // lives as long as the process
      ros::console::register_appender(created);
      return created;
    }();
    return *hub;
  }

  void join(LogRecorder* recorder)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recorders_.push_back(recorder);
  }

  // Once this returns, `recorder` is not called any more.
  void leave(LogRecorder* recorder)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recorders_.erase(std::remove(recorders_.begin(), recorders_.end(), recorder), recorders_.end());
  }

  void log(ros::console::Level level, const char* str, const char*, const char*, int) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (LogRecorder* recorder : recorders_)
      recorder->log(level, str);
  }

private:
  std::mutex mutex_;  // guards recorders_
  std::vector<LogRecorder*> recorders_;
};

}  // namespace

LogRecorder::LogRecorder(bool capture_debug)
{
  if (capture_debug &&
      ros::console::set_logger_level(ROSCONSOLE_ROOT_LOGGER_NAME, ros::console::levels::Debug))
    ros::console::notifyLoggerLevelsChanged();
  RecorderHub::instance().join(this);
}

LogRecorder::~LogRecorder()
{
  RecorderHub::instance().leave(this);
}

void LogRecorder::log(ros::console::Level level, const char* str)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Line{ level, str ? std::string(str) : std::string() });
  }
  changed_.notify_all();
}

std::vector<LogRecorder::Line> LogRecorder::lines() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogRecorder::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

size_t LogRecorder::count(const std::string& text) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Line& l : lines_)
    if (l.text.find(text) != std::string::npos)
      ++n;
  return n;
}

size_t LogRecorder::count(ros::console::Level level, const std::string& text) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const Line& l : lines_)
    if (l.level == level && l.text.find(text) != std::string::npos)
      ++n;
  return n;
}

bool LogRecorder::contains(const std::string& text) const
{
  return count(text) > 0;
}

bool LogRecorder::contains(ros::console::Level level, const std::string& text) const
{
  return count(level, text) > 0;
}

bool LogRecorder::wait_for_line(const std::string& text, double timeout_s) const
{
  return wait_until([&] { return contains(text); }, timeout_s);
}

bool LogRecorder::wait_for_line(ros::console::Level level, const std::string& text, double timeout_s) const
{
  return wait_until([&] { return contains(level, text); }, timeout_s);
}

}  // namespace vehicle_sim
