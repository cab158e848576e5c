// The kernel's GPIO files of the flight computer: "<root>/gpio<N>/direction"
// and "<root>/gpio<N>/value". Paths are built only from GPIO numbers, never
// from request text. No ROS in here.
#pragma once

#include <optional>
#include <string>

namespace payload_api
{

class GpioFiles
{
 public:
  explicit GpioFiles(std::string root);

  std::string direction_path(int gpio) const;
  std::string value_path(int gpio) const;

  // Opens an existing file anew (truncating it; never creating it), writes the
  // whole text without a newline and closes it; false when any of it failed.
  static bool write(const std::string& path, const std::string& text);

  // The first white-space-delimited word of the file; empty when the file
  // cannot be opened or read, or holds no word.
  static std::optional<std::string> read_word(const std::string& path);

 private:
  std::string gpio_dir(int gpio) const;

  std::string root_;
};

}  // namespace payload_api
