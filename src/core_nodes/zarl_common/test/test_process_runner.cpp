// Helper programs run as real processes: with exactly their argument vector,
// within their time limit, and with nothing of theirs left running after.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zarl_common/process_runner.h"

using zarl_common::describe;
using zarl_common::ProcessResult;
using zarl_common::ProcessRun;
using zarl_common::run_process;
using Outcome = zarl_common::ProcessResult::Outcome;
using namespace std::chrono_literals;

namespace
{

using Clock = std::chrono::steady_clock;

// Builds a run from an argument vector and a limit, 10 s unless one is given. A limit of 0 ms
// makes run_process refuse to start, as a case below shows.
ProcessRun with_limit(std::vector<std::string> argv, std::chrono::milliseconds limit = 10s)
{
  ProcessRun run;
  run.argv = std::move(argv);
  run.time_limit = limit;
  return run;
}

// A process that is gone: no such process, or only a zombie left for its
// new parent to reap.
bool process_gone(pid_t pid)
{
  // With no stat file, there is no such process. Otherwise the state letter follows the ") " that
  // closes the command name, found with rfind because the name itself may hold ")".
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat)
    return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // A text too short to hold a state letter counts as a process still present.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Polls every 10 ms. False means the process was still there when the limit ran out.
bool wait_until_gone(pid_t pid, std::chrono::seconds limit = 10s)
{
  const auto end = Clock::now() + limit;
  while (Clock::now() < end)
  {
    if (process_gone(pid))
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

double seconds_since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

TEST(ProcessRunner, ReportsHowTheProgramEnded)
{
  struct Case
  {
    std::vector<std::string> argv;
    Outcome outcome;
    int exit_status;
    int signal;
  };
  // "kill -9 $$" kills the shell itself, so exit_status stays -1 and signal holds SIGKILL.
  // succeeded() must be true only for an exit with status 0.
  const Case cases[] = {
      {{"true"}, Outcome::Exited, 0, 0},
      {{"false"}, Outcome::Exited, 1, 0},
      {{"sh", "-c", "exit 3"}, Outcome::Exited, 3, 0},
      {{"sh", "-c", "kill -9 $$"}, Outcome::Signalled, -1, SIGKILL},
  };
  for (const auto& c : cases)
  {
    const ProcessResult result = run_process(with_limit(c.argv));
    EXPECT_EQ(c.outcome, result.outcome) << c.argv.back();
    EXPECT_EQ(c.exit_status, result.exit_status) << c.argv.back();
    EXPECT_EQ(c.signal, result.signal) << c.argv.back();
    EXPECT_EQ(c.outcome == Outcome::Exited && c.exit_status == 0, result.succeeded()) << c.argv.back();
  }
}

TEST(ProcessRunner, AProgramThatCannotStartIsReportedWithItsReason)
{
  char dir_template[] = "/tmp/process_runner_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string not_executable = dir + "/plain.txt";
  // The file has a script header but mode 0644, so the path exists yet may not be run: EACCES,
  // where a missing path gives ENOENT.
  std::ofstream(not_executable) << "#!/bin/sh\n";
  chmod(not_executable.c_str(), 0644);

  struct Case
  {
    ProcessRun run;
    int error_number;
  };
  // An empty argv and a zero time limit are both refused before any start, with EINVAL.
  const Case cases[] = {
      {with_limit({"no_such_program_zarl_4711"}), ENOENT},
      {with_limit({dir + "/missing"}), ENOENT},
      {with_limit({not_executable}), EACCES},
      {with_limit({}), EINVAL},
      {with_limit({"true"}, 0ms), EINVAL},  // no run without a time limit
  };
  for (const auto& c : cases)
  {
    const ProcessResult result = run_process(c.run);
    EXPECT_EQ(Outcome::NotStarted, result.outcome) << (c.run.argv.empty() ? "(empty)" : c.run.argv[0]);
    EXPECT_EQ(c.error_number, result.error_number) << (c.run.argv.empty() ? "(empty)" : c.run.argv[0]);
    EXPECT_FALSE(result.succeeded());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ProcessRunner, ShellTextInAnArgumentReachesTheProgramUnchanged)
{
  std::string output;
  // printf prints each argument followed by "|". The output matches only if no shell split or
  // expanded the arguments, and the file named in $(touch ...) must not exist afterwards.
  ProcessRun run = with_limit({"printf", "%s|", "a b", "$(touch /tmp/zarl_never)", ";ls", "`id`"});
  run.captured_stdout = &output;
  EXPECT_TRUE(run_process(run).succeeded());
  EXPECT_EQ("a b|$(touch /tmp/zarl_never)|;ls|`id`|", output);
  EXPECT_NE(0, access("/tmp/zarl_never", F_OK));
}

TEST(ProcessRunner, EnvironmentOverridesReachTheProgramAndOthersAreKept)
{
  // Set in this process before the run, so the child must inherit it as well as receive the
  // override given in run.env.
  setenv("ZARL_RUNNER_KEPT", "kept", 1);
  std::string output;
  ProcessRun run = with_limit({"sh", "-c", "printf '%s %s' \"$ZARL_RUNNER_SET\" \"$ZARL_RUNNER_KEPT\""});
  run.env["ZARL_RUNNER_SET"] = "given value";
  run.captured_stdout = &output;
  EXPECT_TRUE(run_process(run).succeeded());
  EXPECT_EQ("given value kept", output);
}

TEST(ProcessRunner, StandardErrorJoinsTheCapturedOutputOnlyWhenAskedFor)
{
  const struct
  {
    bool stderr_too;
    const char* captured;
  } cases[] = {
      {false, "out 1\nout 2\n"},
      {true, "out 1\nerr\nout 2\n"},
  };
  // Only with capture_stderr_too does "err" land between the two "out" lines, in the order they
  // were written.
  for (const auto& c : cases)
  {
    std::string output;
    ProcessRun run = with_limit({"sh", "-c", "echo out 1; echo err >&2; echo out 2"});
    run.captured_stdout = &output;
    run.capture_stderr_too = c.stderr_too;
    EXPECT_TRUE(run_process(run).succeeded());
    EXPECT_EQ(c.captured, output) << "standard error captured: " << c.stderr_too;
  }
}

TEST(ProcessRunner, CapturesLargeOutputWithoutBlocking)
{
  std::string output;
  // 3,000,000 bytes are far beyond a pipe's usual buffer, so the run must read the output while it
  // waits for head, or both sides would block.
  ProcessRun run = with_limit({"head", "-c", "3000000", "/dev/zero"});
  run.captured_stdout = &output;
  EXPECT_TRUE(run_process(run).succeeded());
  EXPECT_EQ(3000000u, output.size());
}

TEST(ProcessRunner, TheProgramReadsNothingFromOurInputAndGetsNoOtherDescriptor)
{
  // cat with no file reads its standard input: /dev/null ends it at once,
  // where this process's own input could keep it waiting.
  EXPECT_TRUE(run_process(with_limit({"cat"}, 5s)).succeeded());

  std::string output;
  // The shell lists its own open descriptors. Only 0, 1 and 2 may appear, so no other descriptor
  // of this process is inherited.
  ProcessRun run = with_limit({"sh", "-c", "ls /proc/$$/fd"});
  run.captured_stdout = &output;
  ASSERT_TRUE(run_process(run).succeeded());
  std::istringstream names(output);
  std::vector<std::string> fds;
  for (std::string name; names >> name;)
    fds.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), fds) << output;
}

TEST(ProcessRunner, AProgramStillRunningAtItsLimitIsKilledWithAllItStarted)
{
  char dir_template[] = "/tmp/process_runner_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string pid_file = dir + "/background.pid";
  // A program that hangs, and a background child of it that would hang too.
  const ProcessRun run = with_limit({"sh", "-c", "sleep 1000 & echo $! > " + pid_file + "; exec sleep 1000"}, 500ms);

  const auto start = Clock::now();
  const ProcessResult result = run_process(run);
  const double took_s = seconds_since(start);

  EXPECT_EQ(Outcome::TimedOut, result.outcome);
  EXPECT_FALSE(result.succeeded());
  // At least the 500 ms limit, less some slack for reading the clock.
  EXPECT_GE(took_s, 0.45);
  EXPECT_LT(took_s, 5.0);  // the limit plus the kill, even on a loaded machine
  // The background sleep's pid was written before the shell exec'd. That sleep must be gone too,
  // so the kill reached what the program started, not only the program itself.
  std::ifstream in(pid_file);
  pid_t background = 0;
  ASSERT_TRUE(in >> background);
  EXPECT_TRUE(wait_until_gone(background));
  // describe states the limit in seconds: 500 ms becomes 0.5 s.
  EXPECT_EQ("did not end within its time limit of 0.5 s and was killed", describe(result, run.time_limit));
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ProcessRunner, WhatAProgramLeavesRunningEndsWithIt)
{
  // The background child keeps the output pipe open; the run still ends
  // when the program does, and the child with it.
  std::string output;
  ProcessRun run = with_limit({"sh", "-c", "sleep 1000 & echo $!"}, 20s);
  run.captured_stdout = &output;

  const auto start = Clock::now();
  const ProcessResult result = run_process(run);
  EXPECT_TRUE(result.succeeded()) << describe(result, run.time_limit);
  EXPECT_LT(seconds_since(start), 10.0);
  // The shell printed the background sleep's pid; atol reads it up to the newline.
  const pid_t background = static_cast<pid_t>(std::atol(output.c_str()));
  ASSERT_GT(background, 0) << output;
  // The program ended at once, so the run must also have ended the background child it left.
  EXPECT_TRUE(wait_until_gone(background));
}

TEST(ProcessRunner, AProcessThatLeftTheGroupDoesNotKeepTheRunGoing)
{
  char dir_template[] = "/tmp/process_runner_XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string pid_file = dir + "/escaped.pid";
  // A grandchild in a session of its own holds the output pipe open; the
  // program says so once the grandchild is there, and ends.
  std::string output;
  // sh -c sets $0 to "sh" and $1 to pid_file from the last two arguments. The setsid grandchild
  // writes its own pid to $1; the parent loops until that file is non-empty, then prints "started"
  // and exits.
  ProcessRun run = with_limit({"sh", "-c",
                               "setsid sh -c 'echo $$ > \"$1\"; exec sleep 1000' sh \"$1\" &"
                               " while [ ! -s \"$1\" ]; do sleep 0.01; done; echo started",
                               "sh", pid_file},
                              20s);
  run.captured_stdout = &output;

  const auto start = Clock::now();
  const ProcessResult result = run_process(run);
  const double took_s = seconds_since(start);
  pid_t escaped = 0;
  // Read and killed before any check, so a failing expectation does not leave the sleep running.
  std::ifstream(pid_file) >> escaped;
  if (escaped > 0)
    kill(escaped, SIGKILL);
  std::system(("rm -rf '" + dir + "'").c_str());

  EXPECT_TRUE(result.succeeded()) << describe(result, run.time_limit);
  EXPECT_LT(took_s, 10.0) << "the run waited for the escaped process's end of output";
  EXPECT_EQ("started\n", output);
  EXPECT_GT(escaped, 0);
}

TEST(ProcessRunner, ALimitBeyondTheClocksRangeMeansNoPracticalLimit)
{
  using std::chrono::milliseconds;
  // Added to the steady clock in nanoseconds, max and max/1000 ms both overflow, while 200 years
  // is about 6.3e18 ns, under int64's 9.2e18. Each limit must act as a long limit that lets the
  // 0.2 s script exit with 3.
  const milliseconds limits[] = {
      milliseconds::max(),
      milliseconds::max() / 1000,                                 // still beyond the clock in nanoseconds
      std::chrono::duration_cast<milliseconds>(24h * 365 * 200),  // within the clock's range
  };
  for (const milliseconds limit : limits)
  {
    std::string output;
    ProcessRun run = with_limit({"sh", "-c", "sleep 0.2; echo done; exit 3"}, limit);
    run.captured_stdout = &output;
    const ProcessResult result = run_process(run);
    EXPECT_EQ(Outcome::Exited, result.outcome) << limit.count() << " ms: " << describe(result, limit);
    EXPECT_EQ(3, result.exit_status) << limit.count() << " ms";
    EXPECT_EQ("done\n", output) << limit.count() << " ms";
  }
}

TEST(ProcessRunner, ConcurrentRunsFromSeveralThreadsEachGetTheirOwnOutcome)
{
  // Descriptors made by one run must not leak into another's child, or a
  // short run would wait for a long one's pipe.
  std::vector<std::thread> threads;
  // Odd indexes sleep until their 4 s limit; even ones echo their index and must finish in under 3
  // s. A pipe end leaked into a sleeper would hold them past that.
  std::vector<ProcessResult> results(8);
  std::vector<double> took(8);
  for (size_t i = 0; i < results.size(); ++i)
  {
    threads.emplace_back([i, &results, &took] {
      const auto start = Clock::now();
      std::string output;
      ProcessRun run = with_limit(
          i % 2 ? std::vector<std::string>{"sleep", "1000"} : std::vector<std::string>{"echo", std::to_string(i)},
          i % 2 ? 4000ms : 10000ms);
      run.captured_stdout = &output;
      results[i] = run_process(run);
      took[i] = seconds_since(start);
      // A wrong echo is recorded as exit_status -2, so the later succeeded() check fails for that
      // run.
      if (i % 2 == 0 && output != std::to_string(i) + "\n")
        results[i].exit_status = -2;
    });
  }
  for (auto& t : threads)
    t.join();
  for (size_t i = 0; i < results.size(); ++i)
  {
    if (i % 2)
    {
      EXPECT_EQ(Outcome::TimedOut, results[i].outcome) << i;
    }
    else
    {
      EXPECT_TRUE(results[i].succeeded()) << i;
      EXPECT_LT(took[i], 3.0) << i;  // never held up by a sleeper's pipe
    }
  }
}

// not_started sets only error_number, and the other fields keep their defaults. The time limit
// passed to describe shows up only in the timed-out text.
TEST(ProcessRunner, DescribesEachOutcomeForALogLine)
{
  ProcessResult exited;
  exited.outcome = Outcome::Exited;
  exited.exit_status = 2;
  ProcessResult signalled;
  signalled.outcome = Outcome::Signalled;
  signalled.signal = SIGTERM;
  ProcessResult not_started;
  not_started.error_number = ENOENT;
  ProcessResult timed_out;
  timed_out.outcome = Outcome::TimedOut;

  EXPECT_EQ("exited with status 2", describe(exited, 1s));
  EXPECT_EQ("was ended by signal 15 (Terminated)", describe(signalled, 1s));
  EXPECT_EQ("could not be started: No such file or directory", describe(not_started, 1s));
  EXPECT_EQ("did not end within its time limit of 30 s and was killed", describe(timed_out, 30s));
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
