/*
 * Starts a program with posix_spawnp, using this process's environment with the run's variables
 * laid over it, and waits for it to finish. If asked, it captures the program's standard output
 * through a pipe. runProgram returns the exit status, or -1 when argv is empty, the pipe, spawn or
 * wait fails, or the program did not exit normally.
 */
#include "core_api_nodes/param_api/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace core_api_nodes {

namespace {

// This process's environment with the run's variables replaced or added.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string item(*entry);
    // An entry without '=' uses the whole entry as its key.
    const std::string key = item.substr(0, item.find('='));
    if (overrides.count(key) == 0) env.push_back(item);
  }
  for (const auto& kv : overrides) env.push_back(kv.first + "=" + kv.second);
  return env;
}

// The pointers point into strings, so that vector must not change or go away before the spawn. The
// final nullptr ends the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  for (auto& s : strings) ptrs.push_back(&s[0]);
  ptrs.push_back(nullptr);
  return ptrs;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runProgram(const ProgramRun& run) {
  if (run.argv.empty()) return -1;
  std::vector<std::string> args = run.argv;
  std::vector<std::string> env = buildEnvironment(run.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  // The pipe is close-on-exec, so a program started by another thread at the
  // same time does not keep its write end open.
  int out_pipe[2] = {-1, -1};
  if (run.captured_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (run.captured_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);

  pid_t pid = 0;
  // posix_spawnp looks argv[0] up on PATH.
  const int spawn_error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  if (run.captured_stdout) {
    // The parent closes its copy of the write end, so read returns 0 once the child closes its
    // output.
    close(out_pipe[1]);
    if (spawn_error == 0) {
      run.captured_stdout->clear();
      char buffer[4096];
      while (true) {
        const ssize_t n = read(out_pipe[0], buffer, sizeof(buffer));
        if (n > 0) {
          run.captured_stdout->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          break;
        }
      }
    }
    close(out_pipe[0]);
  }
  if (spawn_error != 0) return -1;
  // The wait comes after the output has been read, so a child blocked on a full pipe can still
  // finish.
  return waitForExit(pid);
}

}  // namespace core_api_nodes
