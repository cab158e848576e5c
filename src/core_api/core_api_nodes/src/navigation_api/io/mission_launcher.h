// Starts an onboard app as its own detached process: an argument vector,
// never a shell; the app runs in a session of its own with stdin on
// /dev/null, keeps stdout and stderr, and inherits no other descriptor of
// the node. Nothing is left for the caller to reap. This is the shared
// program runner's detached launch (zarl_common/process_runner.h).
#pragma once

#include <zarl_common/process_runner.h>

namespace mission
{

using zarl_common::LaunchResult;

// argv[0] is looked up on PATH unless it holds a "/". Returns once the
// program has been executed (or has failed to be); never waits for the app.
using zarl_common::launch_detached;

}  // namespace mission
