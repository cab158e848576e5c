/*
 * Provides polling, child-process and log-capture helpers for the simulator's tests. wait_until
 * re-checks a predicate until it holds or a deadline passes, and the LogRecorder waits are built
 * on it. run_program hands an argument vector, environment and time limit to the process runner,
 * then reports the combined stdout and stderr, the elapsed wall time, any timeout and the exit
 * code. A single RecorderHub is registered with rosconsole on first use and forwards each log line
 * to every LogRecorder that has joined it. Recorders join in their constructor, leave in their
 * destructor and keep their lines under their own mutex.
 */
#include "vehicle_sim/test_support.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <zarl_common/process_runner.h>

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

ProgramResult run_program(const std::vector<std::string>& argv, double timeout_s,
                          const std::map<std::string, std::string>& env)
{
  ProgramResult result;
  zarl_common::ProcessRun run;
  run.argv = argv;
  run.env = env;
  run.captured_stdout = &result.output;
  run.capture_stderr_too = true;
  // The cast truncates to whole milliseconds, e.g. 2.5 s gives 2500 ms.
  run.time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeout_s));
  const auto start = std::chrono::steady_clock::now();
  const zarl_common::ProcessResult done = zarl_common::run_process(run);
  result.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.timed_out = done.outcome == zarl_common::ProcessResult::Outcome::TimedOut;
  // exit_code is set only for a normal exit; a timeout or any other outcome leaves ProgramResult's
  // default.
  if (done.outcome == zarl_common::ProcessResult::Outcome::Exited)
    result.exit_code = done.exit_status;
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
    // A function-local static is initialised once, even when the first calls are concurrent, so
    // the appender is created and registered exactly once.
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

  // Holds the hub lock while each recorder runs, so leave() waits for any line still being
  // delivered; the file, function and line arguments are dropped.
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
  // Sets the root logger to Debug for the whole process, and the destructor does not restore it;
  // listeners are notified only when the level was actually set.
  if (capture_debug && ros::console::set_logger_level(ROSCONSOLE_ROOT_LOGGER_NAME, ros::console::levels::Debug))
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
    lines_.push_back(Line{level, str ? std::string(str) : std::string()});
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
  // Matching is by substring, so an empty text counts every line.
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
