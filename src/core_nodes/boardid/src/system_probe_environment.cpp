#include "boardid/board_detection.h"
#include "boardid/probe_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <pstreams/pstream.h>

namespace boardid
{

std::optional<std::string> SystemProbeEnvironment::read_file(const std::string& path) const
{
  // Argument vector, no shell: the path is passed to cat as one argument.
  redi::ipstream cat("cat", {"cat", path}, redi::pstreams::pstdout);
  if (!cat.is_open())
    return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(cat)), std::istreambuf_iterator<char>());
  cat.close();
  if (!cat.rdbuf()->exited() || cat.rdbuf()->status() != 0)
    return std::nullopt;
  return content;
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
