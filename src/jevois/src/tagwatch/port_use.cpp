#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "jevois/tagwatch/camera_port.h"

extern char** environ;

namespace jevois
{

PortUse portUse(const std::string& device)
{
  // Each argument reaches lsof unchanged; "--" ends its options.
  std::vector<std::string> args = { "lsof", "-t", "--", device };
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawn_error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0)
    return PortUse::Unknown;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return PortUse::Unknown;
  if (!WIFEXITED(status))
    return PortUse::Unknown;
  // lsof exits 0 when it lists a holder, 1 when there is none.
  return WEXITSTATUS(status) == 0 ? PortUse::InUse : PortUse::Free;
}

}  // namespace jevois
