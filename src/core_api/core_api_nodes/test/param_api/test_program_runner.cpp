// Programs run with an argument vector: no shell ever reads the arguments.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_api_nodes/param_api/program_runner.h"

using core_api_nodes::ProgramRun;
using core_api_nodes::runProgram;

namespace {
// Only asks whether stat succeeds, so an entry of any kind at the path, file or directory, counts
// as existing.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
}  // namespace

TEST(ProgramRunner, ReportsTheExitStatus) {
  EXPECT_EQ(0, runProgram({{"true"}}));
  EXPECT_EQ(1, runProgram({{"false"}}));
  EXPECT_EQ(3, runProgram({{"sh", "-c", "exit 3"}}));
}

TEST(ProgramRunner, AProgramThatCannotStartIsMinusOne) {
  // -1 stands for three different failures here: a program that is not found, an empty argument
  // vector, and a child killed by signal 9 instead of exiting.
  EXPECT_EQ(-1, runProgram({{"no_such_program_knobkeeper"}}));
  EXPECT_EQ(-1, runProgram({{}}));
  EXPECT_EQ(-1, runProgram({{"sh", "-c", "kill -9 $$"}}));
}

TEST(ProgramRunner, ShellTextInAnArgumentReachesTheProgramUnchanged) {
  char dir_template[] = "/tmp/knob_runner_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string marker = dir + "/X";
  // The argument holds a semicolon, a $(...) and a backquoted command, and each of them would
  // create the marker if a shell read it. echo must print the argument verbatim, and the marker
  // must stay absent.
  const std::string arg = "zns;touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";

  std::string out;
  ProgramRun run;
  run.argv = {"echo", arg};
  run.captured_stdout = &out;
  EXPECT_EQ(0, runProgram(run));
  EXPECT_EQ(arg + "\n", out);
  EXPECT_FALSE(exists(marker));
  rmdir(dir.c_str());
}

TEST(ProgramRunner, EnvironmentOverridesReachTheProgram) {
  // KNOB_RUNNER_KEEP is set only in this process, so seeing "kept" shows that run.env adds to the
  // inherited environment instead of replacing it.
  setenv("KNOB_RUNNER_KEEP", "kept", 1);
  setenv("KNOB_RUNNER_SET", "old", 1);
  std::string out;
  ProgramRun run;
  run.argv = {"sh", "-c", "echo $KNOB_RUNNER_KEEP $KNOB_RUNNER_SET $KNOB_RUNNER_NEW"};
  run.env = {{"KNOB_RUNNER_SET", "new"}, {"KNOB_RUNNER_NEW", "added"}};
  run.captured_stdout = &out;
  EXPECT_EQ(0, runProgram(run));
  EXPECT_EQ("kept new added\n", out);
}

TEST(ProgramRunner, CapturesLargeOutputWithoutBlocking) {
  std::string out;
  ProgramRun run;
  // 300000 bytes is more than a Linux pipe buffers. The runner has to drain stdout while the child
  // runs, or the child blocks on a full pipe and never exits.
  run.argv = {"head", "-c", "300000", "/dev/zero"};
  run.captured_stdout = &out;
  EXPECT_EQ(0, runProgram(run));
  EXPECT_EQ(300000u, out.size());
}
