// A stand-in parent for the test of end_launch_run (test_benchmark_run.cpp).
// The test starts it with the command line of the parent it stands for
// (roslaunch, a shell, a script); it blocks SIGINT, starts one child that
// calls end_launch_run() the way a benchmark ends, waits for that child and
// tells in its exit status what happened:
//   bit 0 set: a SIGINT reached this process (it is pending, blocked);
//   bit 1 set: the child's end_launch_run() said it signalled;
//   kRunFailed: the child could not be run.
// Started with kCallerFlag as its first argument, it is that child.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include <zarl_common/benchmark_run.h>

extern char** environ;

namespace
{

constexpr char kCallerFlag[] = "--call-end-launch-run";
constexpr int kParentSignalled = 1;
constexpr int kCallerSaysSignalled = 2;
constexpr int kRunFailed = 64;

int callEndLaunchRun()
{
  return zarl_common::end_launch_run() ? kCallerSaysSignalled : 0;
}

int standInForTheParent()
{
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  if (sigprocmask(SIG_BLOCK, &interrupt, nullptr) != 0)
    return kRunFailed;
  char program[] = "/proc/self/exe";
  char name[] = "launch_run_caller";
  char flag[sizeof(kCallerFlag)];
  std::memcpy(flag, kCallerFlag, sizeof(kCallerFlag));
  char* argv[] = {name, flag, nullptr};
  pid_t child = 0;
  int status = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
      !WIFEXITED(status))
    return kRunFailed;
  // The child sent whatever it sent before it exited: a SIGINT is pending now.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0)
    return kRunFailed;
  return (sigismember(&pending, SIGINT) == 1 ? kParentSignalled : 0) | WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc > 1 && std::strcmp(argv[1], kCallerFlag) == 0)
    return callEndLaunchRun();
  return standInForTheParent();
}
