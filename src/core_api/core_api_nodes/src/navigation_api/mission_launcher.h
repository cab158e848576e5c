// Starts an onboard app as its own detached process: an argument vector,
// never a shell; the app runs in a session of its own with stdin on
// /dev/null, keeps stdout and stderr, and inherits no other descriptor of
// the node. Nothing is left for the caller to reap.
#pragma once

#include <string>
#include <vector>

namespace mission
{

struct LaunchResult
{
  bool started = false;  // the program image is running
  int error_number = 0;  // errno of the step that failed when not started
};

// argv[0] is looked up on PATH unless it holds a "/". Returns once the
// program has been executed (or has failed to be); never waits for the app.
LaunchResult launch_detached(const std::vector<std::string>& argv);

}  // namespace mission
