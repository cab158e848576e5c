// Runs helper programs: always with an argument vector (never a shell), and
// always with a time limit. Every node that starts a program uses this.
//
// A program runs in a process group of its own. When it does not end within
// its time limit the whole group is killed and reaped, and the outcome says
// so; whatever the program left running in its group when it ended is killed
// as well, so nothing in its group outlives its run. The run ends when the
// program does: a process that left the group (setsid) is beyond the
// runner's reach, and the run neither waits for it nor captures what it
// writes after the program's end. The child inherits no descriptor of the
// caller but standard input, output and error, and starts with default
// signal handling.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zarl_common
{

struct ProcessRun
{
  // argv[0] is looked up on this process's PATH unless it holds a "/"; each
  // element reaches the program unchanged.
  std::vector<std::string> argv;
  // Set for the program on top of this process's own environment.
  std::map<std::string, std::string> env;
  // When set, the program's standard output is read into *captured_stdout;
  // otherwise it shares this process's standard output.
  std::string* captured_stdout = nullptr;
  // With captured_stdout set: the program's standard error is read into the
  // same text, interleaved as the program writes (a test reads a program's
  // whole output this way). Otherwise standard error is always shared.
  bool capture_stderr_too = false;
  // Must be positive; a run without one is refused. A limit beyond the
  // steady clock's range (milliseconds::max(), say) never runs out.
  std::chrono::milliseconds time_limit{0};
};

struct ProcessResult
{
  enum class Outcome
  {
    Exited,      // ended by itself; exit_status holds its status
    Signalled,   // ended by a signal it did not get from us; signal holds it
    TimedOut,    // still running at the time limit: its group was killed
    NotStarted,  // could not be started; error_number says why
  };
  Outcome outcome = Outcome::NotStarted;
  int exit_status = -1;
  int signal = 0;
  int error_number = 0;

  // Exited with status 0.
  bool succeeded() const { return outcome == Outcome::Exited && exit_status == 0; }
};

// Runs the program and waits for it, at most run.time_limit.
ProcessResult run_process(const ProcessRun& run);

// One line for a log: "exited with status 2", "timed out after 30 s and was
// killed", "could not be started: No such file or directory", ...
std::string describe(const ProcessResult& result, std::chrono::milliseconds time_limit);

struct LaunchResult
{
  bool started = false;  // the program image is running
  int error_number = 0;  // errno of the step that failed when not started
};

// Starts a program that runs on its own, for as long as it likes: in a
// session of its own, standard input on /dev/null, standard output and error
// shared. Returns once the program has been executed (or has failed to be),
// never waits for it, and leaves no child for the caller to reap.
LaunchResult launch_detached(const std::vector<std::string>& argv);

}  // namespace zarl_common
