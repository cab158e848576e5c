#include "zarl_common/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace zarl_common
{

namespace
{

using Clock = std::chrono::steady_clock;

// How long a detached launch waits for the program image to start.
const std::chrono::seconds DETACHED_START_LIMIT{10};
// Poll period while waiting for a child where the kernel offers no process
// descriptor to wait on.
const std::chrono::milliseconds FALLBACK_POLL{5};

// ---- before the fork ----------------------------------------------------------

bool executable_file(const std::string& path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program file for argv[0]: itself when it names a path, else the first
// executable match on the search path. Empty when there is none.
std::string program_path(const std::string& name, const std::string& path_list)
{
  if (name.find('/') != std::string::npos)
    return name;
  size_t start = 0;
  while (start <= path_list.size())
  {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos)
      end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    if (dir.empty())
      dir = ".";
    const std::string candidate = dir + "/" + name;
    if (executable_file(candidate))
      return candidate;
    start = end + 1;
  }
  return "";
}

// Everything the child needs, made before the fork: the child must not allocate.
struct PreparedProgram
{
  std::string program;
  std::vector<std::string> arg_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  long max_fd = 1024;
};

std::vector<char*> pointers(std::vector<std::string>& strings)
{
  std::vector<char*> ptrs;
  ptrs.reserve(strings.size() + 1);
  for (auto& s : strings)
    ptrs.push_back(&s[0]);
  ptrs.push_back(nullptr);
  return ptrs;
}

// This process's environment with the run's variables replaced or added.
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

// Fails with the errno to report, or 0.
int prepare(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, PreparedProgram* out)
{
  if (argv.empty())
    return EINVAL;
  const auto path_override = env.find("PATH");
  const char* path_env = std::getenv("PATH");
  const std::string path_list =
      path_override != env.end() ? path_override->second : (path_env ? path_env : "/usr/bin:/bin");
  out->program = program_path(argv[0], path_list);
  if (out->program.empty())
    return ENOENT;
  out->arg_storage = argv;
  out->env_storage = environment_with(env);
  out->argv = pointers(out->arg_storage);
  out->envp = pointers(out->env_storage);
  const long open_max = sysconf(_SC_OPEN_MAX);
  out->max_fd = open_max > 0 ? open_max : 1024;
  return 0;
}

// A close-on-exec pipe whose write end lies above the standard descriptors,
// which the child rearranges. The exec failure travels back on it; a
// successful exec closes it.
bool report_pipe(int fds[2])
{
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  if (fds[1] <= STDERR_FILENO)
  {
    const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fds[1]);
    fds[1] = moved;
    if (moved < 0)
    {
      close(fds[0]);
      return false;
    }
  }
  return true;
}

void close_if_open(int& fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// ---- in the child, between fork and exec: async-signal-safe calls only ----------

void close_descriptors_except(int keep, long max_fd)
{
  // close_range is not in every C library header; ask the kernel directly
  // and fall back to a loop.
  bool closed = false;
#ifdef SYS_close_range
  if (keep > 3)
    closed = syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
             syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0;
  else if (keep == 3)
    closed = syscall(SYS_close_range, 4u, ~0u, 0u) == 0;
  else
    closed = syscall(SYS_close_range, 3u, ~0u, 0u) == 0;
#endif
  if (!closed)
  {
    for (long fd = 3; fd < max_fd; ++fd)
      if (fd != keep)
        close(static_cast<int>(fd));
  }
}

void reset_signals()
{
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
  {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      sigaction(signal_number, &action, nullptr);  // fails harmlessly for reserved numbers
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void report_and_exit(int report_fd, int error_number)
{
  ssize_t ignored = write(report_fd, &error_number, sizeof error_number);
  (void)ignored;
  _exit(127);
}

struct ChildSetup
{
  int stdin_fd = -1;   // becomes standard input when set
  int stdout_fd = -1;  // becomes standard output when set
  int report_fd = -1;
};

[[noreturn]] void exec_child(const PreparedProgram& program, const ChildSetup& setup)
{
  if (setup.stdin_fd >= 0 && dup2(setup.stdin_fd, STDIN_FILENO) < 0)
    report_and_exit(setup.report_fd, errno);
  if (setup.stdout_fd >= 0 && dup2(setup.stdout_fd, STDOUT_FILENO) < 0)
    report_and_exit(setup.report_fd, errno);
  close_descriptors_except(setup.report_fd, program.max_fd);
  reset_signals();
  execve(program.program.c_str(), program.argv.data(), program.envp.data());
  report_and_exit(setup.report_fd, errno);
}

// ---- back in the parent ----------------------------------------------------------

// The limit counted from `start`. A limit beyond the clock's range (a limit
// near the maximum) ends at the clock's last instant: no practical limit,
// never a deadline that wrapped round into the past.
Clock::time_point deadline_after(Clock::time_point start, std::chrono::milliseconds limit)
{
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  if (limit >= room)
    return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(limit);
}

int milliseconds_until(Clock::time_point deadline)
{
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 60 * 1000)));
}

enum class ReportOutcome
{
  Executed,
  Failed,
  Late,
};

// Waits until the child has executed its program (the report pipe closes)
// or has said why it could not.
ReportOutcome read_report(int fd, Clock::time_point deadline, int* error_number)
{
  int value = 0;
  size_t got = 0;
  while (true)
  {
    if (Clock::now() >= deadline)
      return ReportOutcome::Late;
    pollfd wait_for = {fd, POLLIN, 0};
    const int ready = poll(&wait_for, 1, milliseconds_until(deadline));
    if (ready < 0 && errno != EINTR)
      return ReportOutcome::Executed;  // cannot tell; the wait for the child decides
    if (ready <= 0)
      continue;
    const ssize_t n = read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return ReportOutcome::Executed;
    got += static_cast<size_t>(n);
    if (got == sizeof value)
    {
      *error_number = value;
      return ReportOutcome::Failed;
    }
  }
}

int reap(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
  {
    if (errno != EINTR)
      return -1;
  }
  return status;
}

// True once the child has ended; it stays unreaped (a zombie), so its
// process group id cannot be taken by another process meanwhile.
bool has_ended(pid_t pid)
{
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int open_process_descriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)pid;
  return -1;
#endif
}

std::string seconds_text(std::chrono::milliseconds duration)
{
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000.0 << " s";
  return text.str();
}

// Starts the program in a process group of its own (so that the limit
// reaches all it starts), standard input from /dev/null, no other descriptor
// of ours, default signal handling and no blocked signals. Returns 0 or the
// error number.
int spawn_in_own_group(const ProcessRun& run, std::vector<char*>& argv, std::vector<char*>& envp, int output_fd,
                       pid_t* pid)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  if (output_fd >= 0 && run.capture_stderr_too)
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  const int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// Reads what the non-blocking output pipe holds now. True once it is done
// (closed by every writer, or broken).
bool drain_output(int fd, std::string* captured)
{
  char buffer[4096];
  while (true)
  {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
    {
      captured->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    return n == 0 || errno != EAGAIN;
  }
}

// Waits for the program's end, reading its output meanwhile, until the
// deadline. True when the program outlived the deadline.
//
// The run ends when the program does: whatever it left running in its group
// is killed then, and what the output pipe holds at that moment is the
// output. The end of the output is not awaited: a process that left the
// group (setsid) is out of the runner's reach and may hold the pipe open for
// as long as it runs. It is not hunted down either: nothing but a cgroup or
// a subreaper (which would take every orphan of this whole process, the apps
// launch_detached hands to init among them) could find it reliably.
bool watch_until_end(pid_t pid, int output_fd, std::string* captured, Clock::time_point deadline)
{
  int process_fd = open_process_descriptor(pid);
  bool output_done = output_fd < 0;
  bool timed_out = false;
  while (true)
  {
    if (has_ended(pid))
    {
      kill(-pid, SIGKILL);
      if (!output_done)
        drain_output(output_fd, captured);
      break;
    }
    if (Clock::now() >= deadline)
    {
      timed_out = true;
      break;
    }
    pollfd waits[2];
    nfds_t count = 0;
    if (!output_done)
      waits[count++] = {output_fd, POLLIN, 0};
    if (process_fd >= 0)
      waits[count++] = {process_fd, POLLIN, 0};
    int wait_ms = milliseconds_until(deadline);
    if (process_fd < 0)
      wait_ms = std::min<int>(wait_ms, static_cast<int>(FALLBACK_POLL.count()));
    poll(waits, count, wait_ms);
    if (!output_done)
      output_done = drain_output(output_fd, captured);
  }
  close_if_open(process_fd);
  return timed_out;
}

ProcessResult result_of(int status, bool timed_out)
{
  ProcessResult result;
  if (timed_out)
  {
    result.outcome = ProcessResult::Outcome::TimedOut;
  }
  else if (status >= 0 && WIFEXITED(status))
  {
    result.outcome = ProcessResult::Outcome::Exited;
    result.exit_status = WEXITSTATUS(status);
  }
  else
  {
    result.outcome = ProcessResult::Outcome::Signalled;
    result.signal = status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  result.error_number = 0;
  return result;
}

}  // namespace

ProcessResult run_process(const ProcessRun& run)
{
  ProcessResult result;
  if (run.time_limit.count() <= 0 || run.argv.empty())
  {
    result.error_number = EINVAL;
    return result;
  }
  std::vector<std::string> arg_storage = run.argv;
  std::vector<std::string> env_storage = environment_with(run.env);
  std::vector<char*> argv = pointers(arg_storage);
  std::vector<char*> envp = pointers(env_storage);

  // The output pipe is close-on-exec, so a program another thread starts
  // meanwhile does not hold its write end open.
  int output[2] = {-1, -1};
  if (run.captured_stdout && pipe2(output, O_CLOEXEC) != 0)
  {
    result.error_number = errno;
    return result;
  }

  // Counted from here: the spawn itself is part of the run.
  const Clock::time_point deadline = deadline_after(Clock::now(), run.time_limit);
  pid_t pid = 0;
  const int spawn_error = spawn_in_own_group(run, argv, envp, output[1], &pid);
  close_if_open(output[1]);
  if (spawn_error != 0)
  {
    close_if_open(output[0]);
    result.error_number = spawn_error;
    return result;
  }

  if (run.captured_stdout)
  {
    run.captured_stdout->clear();
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  }
  const bool timed_out = watch_until_end(pid, output[0], run.captured_stdout, deadline);
  if (timed_out)
    kill(-pid, SIGKILL);
  const int status = reap(pid);
  close_if_open(output[0]);
  return result_of(status, timed_out);
}

std::string describe(const ProcessResult& result, std::chrono::milliseconds time_limit)
{
  switch (result.outcome)
  {
    case ProcessResult::Outcome::Exited:
      return "exited with status " + std::to_string(result.exit_status);
    case ProcessResult::Outcome::Signalled:
      return "was ended by signal " + std::to_string(result.signal) + " (" + strsignal(result.signal) + ")";
    case ProcessResult::Outcome::TimedOut:
      return "did not end within its time limit of " + seconds_text(time_limit) + " and was killed";
    case ProcessResult::Outcome::NotStarted:
      break;
  }
  return "could not be started: " + std::string(std::strerror(result.error_number));
}

LaunchResult launch_detached(const std::vector<std::string>& argv)
{
  LaunchResult result;
  PreparedProgram program;
  result.error_number = prepare(argv, {}, &program);
  if (result.error_number != 0)
    return result;

  int report[2] = {-1, -1};
  if (!report_pipe(report))
  {
    result.error_number = errno;
    return result;
  }
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const Clock::time_point deadline = Clock::now() + DETACHED_START_LIMIT;
  const pid_t middle = fork();
  if (middle == 0)
  {
    // Middle process: a session of its own, then the app's process, then
    // leave at once so the app is handed to init and never becomes our zombie.
    close(report[0]);
    setsid();
    const pid_t app = fork();
    if (app < 0)
      report_and_exit(report[1], errno);
    if (app > 0)
      _exit(0);
    ChildSetup setup;
    setup.stdin_fd = null_fd;
    setup.report_fd = report[1];
    exec_child(program, setup);
  }
  const int fork_error = errno;
  close_if_open(report[1]);
  close_if_open(null_fd);
  if (middle < 0)
  {
    close_if_open(report[0]);
    result.error_number = fork_error;
    return result;
  }

  int exec_error = 0;
  const ReportOutcome started = read_report(report[0], deadline, &exec_error);
  close_if_open(report[0]);
  if (started == ReportOutcome::Late)
  {
    // The app's group is the middle's, whose id the unreaped middle still holds.
    kill(-middle, SIGKILL);
    reap(middle);
    result.error_number = ETIMEDOUT;
    return result;
  }
  reap(middle);
  if (started == ReportOutcome::Failed)
  {
    result.error_number = exec_error;
    return result;
  }
  result.started = true;
  return result;
}

}  // namespace zarl_common
