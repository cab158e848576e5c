#include <chrono>
#include <string>

#include <zarl_common/process_runner.h>

#include "jevois/tagwatch/camera_port.h"

namespace jevois
{

namespace
{
// lsof answers in well under a second; one that hangs (a stale mount, say)
// leaves the answer unknown rather than holding the node.
const std::chrono::seconds LSOF_TIME_LIMIT{10};
}  // namespace

PortUse portUse(const std::string& device)
{
  // Each argument reaches lsof unchanged; "--" ends its options. What lsof
  // prints (the holders, or its warnings) is read and dropped.
  std::string ignored_output;
  zarl_common::ProcessRun run;
  run.argv = {"lsof", "-t", "--", device};
  run.captured_stdout = &ignored_output;
  run.capture_stderr_too = true;
  run.time_limit = LSOF_TIME_LIMIT;
  const zarl_common::ProcessResult result = zarl_common::run_process(run);
  if (result.outcome != zarl_common::ProcessResult::Outcome::Exited)
    return PortUse::Unknown;
  // lsof exits 0 when it lists a holder, 1 when there is none.
  return result.exit_status == 0 ? PortUse::InUse : PortUse::Free;
}

}  // namespace jevois
