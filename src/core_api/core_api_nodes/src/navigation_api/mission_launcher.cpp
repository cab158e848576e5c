#include "mission_launcher.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mission
{

namespace
{

bool executable_file(const std::string& path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program file for argv[0]: itself when it names a path, else the first
// executable match on PATH. Empty when there is none.
std::string program_path(const std::string& name)
{
  if (name.find('/') != std::string::npos)
    return name;
  const char* path_env = std::getenv("PATH");
  const std::string path_list = path_env ? path_env : "/usr/bin:/bin";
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

// Everything below runs between fork and exec in a copy of a multi-threaded
// process: async-signal-safe calls only.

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

}  // namespace

LaunchResult launch_detached(const std::vector<std::string>& argv)
{
  LaunchResult result;
  if (argv.empty())
  {
    result.error_number = EINVAL;
    return result;
  }
  const std::string program = program_path(argv[0]);
  if (program.empty())
  {
    result.error_number = ENOENT;
    return result;
  }

  // Prepared before the fork: the child must not allocate.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const long max_fd = sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024;

  // The exec failure travels back on this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
  {
    result.error_number = errno;
    return result;
  }
  if (report[1] <= STDERR_FILENO)
  {
    // Keep the report end clear of the standard descriptors the child sets up.
    const int moved = fcntl(report[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error_number = errno;
    close(report[1]);
    report[1] = moved;
    if (moved < 0)
    {
      close(report[0]);
      result.error_number = error_number;
      return result;
    }
  }
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t middle = fork();
  if (middle < 0)
  {
    result.error_number = errno;
    close(report[0]);
    close(report[1]);
    if (null_fd >= 0)
      close(null_fd);
    return result;
  }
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

    if (null_fd >= 0)
      dup2(null_fd, STDIN_FILENO);
    close_descriptors_except(report[1], max_fd);
    reset_signals();
    execve(program.c_str(), args.data(), environ);
    report_and_exit(report[1], errno);
  }

  close(report[1]);
  if (null_fd >= 0)
    close(null_fd);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR)
  {
  }

  int child_error = 0;
  ssize_t got = 0;
  do
  {
    got = read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);

  if (got == static_cast<ssize_t>(sizeof child_error))
  {
    result.error_number = child_error;
    return result;
  }
  result.started = true;
  return result;
}

}  // namespace mission
