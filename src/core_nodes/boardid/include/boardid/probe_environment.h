// The machine as board detection sees it: files, environment variables and
// the simulator key file. Detection logic talks only to this seam, so tests
// can describe fake boards without touching the machine.
#pragma once

#include <optional>
#include <string>

namespace boardid
{

class ProbeEnvironment
{
 public:
  virtual ~ProbeEnvironment() = default;

  // Whole content of a file; nullopt when it cannot be read.
  virtual std::optional<std::string> read_file(const std::string& path) const = 0;
  // Existence test only (like access(path, F_OK)).
  virtual bool file_exists(const std::string& path) const = 0;
  // Value of an environment variable; nullopt when unset.
  virtual std::optional<std::string> environment_variable(const std::string& name) const = 0;
  // Path of the simulator key file.
  virtual std::string key_file_path() const = 0;
};

// The real machine: files are read directly, no program is started; the key
// file is "/zarl/config/zarl.config".
class SystemProbeEnvironment : public ProbeEnvironment
{
 public:
  std::optional<std::string> read_file(const std::string& path) const override;
  bool file_exists(const std::string& path) const override;
  std::optional<std::string> environment_variable(const std::string& name) const override;
  std::string key_file_path() const override;
};

}  // namespace boardid
