#include "boardid/board_detection.h"
#include "boardid/probe_environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace boardid
{

std::optional<std::string> SystemProbeEnvironment::read_file(const std::string& path) const
{
  // Read to the end rather than by size: /proc and /sys files report none.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string content;
  char buffer[4096];
  while (true)
  {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
    {
      content.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    close(fd);
    if (n < 0)
      return std::nullopt;  // a folder, or a file the kernel will not give
    return content;
  }
}

bool SystemProbeEnvironment::file_exists(const std::string& path) const
{
  return access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> SystemProbeEnvironment::environment_variable(const std::string& name) const
{
  const char* value = std::getenv(name.c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

std::string SystemProbeEnvironment::key_file_path() const
{
  return SIMULATOR_KEY_FILE_PATH;
}

}  // namespace boardid
