// How a benchmark ends its run: end_launch_run() sends Ctrl-C's SIGINT to its
// parent only when that parent is roslaunch. A benchmark started by hand, or
// from a user's script, must signal nobody: a SIGINT there would end the
// user's shell or script. The parent is a stand-in (launch_run_parent.cpp)
// started with the command line of each kind of parent.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The stand-in's exit status (see launch_run_parent.cpp).
constexpr int kParentSignalled = 1;
constexpr int kCallerSaysSignalled = 2;
constexpr int kRunFailed = 64;
constexpr auto kRunLimit = 20s;

// Runs the stand-in parent with `command_line` as its argument vector; its
// exit status, or -1 when it could not be run or did not end in time.
int runStandInParent(const std::vector<std::string>& command_line)
{
  std::vector<char*> argv;
  for (const std::string& argument : command_line)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, LAUNCH_RUN_PARENT, nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  const Clock::time_point limit = Clock::now() + kRunLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0)
  {
    if (Clock::now() > limit)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EndLaunchRun, SignalsItsParentOnlyWhenTheParentIsRoslaunch)
{
  const struct
  {
    const char* parent;
    std::vector<std::string> command_line;
    bool signalled;
  } cases[] = {
      {"roslaunch as Debian starts it",
       {"/usr/bin/python3", "/usr/bin/roslaunch", "-p", "11311", "pkg", "a.launch"},
       true},
      {"roslaunch as the program", {"roslaunch", "pkg", "a.launch"}, true},
      {"a login shell", {"-bash"}, false},
      {"a user's script", {"/bin/bash", "scripts/benchmark.sh", "--samples", "10"}, false},
      {"rostest", {"/usr/bin/python3", "/usr/bin/rostest", "pkg", "a.test"}, false},
      {"a program named like roslaunch", {"/usr/local/bin/roslaunch-helper"}, false},
      {"a script given roslaunch as an argument", {"/bin/bash", "scripts/start.sh", "roslaunch"}, false},
      {"a shell running roslaunch in its command", {"/bin/sh", "-c", "roslaunch pkg a.launch"}, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.parent);
    const int status = runStandInParent(c.command_line);
    ASSERT_GE(status, 0) << "the stand-in parent did not run to its end";
    ASSERT_NE(kRunFailed, status) << "the stand-in parent could not run its child";
    EXPECT_EQ(c.signalled, (status & kParentSignalled) != 0) << "SIGINT at the parent";
    EXPECT_EQ(c.signalled, (status & kCallerSaysSignalled) != 0) << "end_launch_run's answer";
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
