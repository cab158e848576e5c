/*
 * Builds GPIO file paths under a root folder and reads and writes those files with plain POSIX
 * calls. write replaces a file's contents and fails when open, any write or close fails. read_word
 * returns the first whitespace-separated word of a file.
 */
#include "core_api_nodes/payload_api/gpio_files.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace payload_api
{

GpioFiles::GpioFiles(std::string root) : root_(std::move(root)) {}

std::string GpioFiles::gpio_dir(int gpio) const
{
  // Example: gpio 18 gives "<root>/gpio18".
  return root_ + "/gpio" + std::to_string(gpio);
}

std::string GpioFiles::direction_path(int gpio) const
{
  return gpio_dir(gpio) + "/direction";
}

std::string GpioFiles::value_path(int gpio) const
{
  return gpio_dir(gpio) + "/value";
}

bool GpioFiles::write(const std::string& path, const std::string& text)
{
  // Without O_CREAT, only a file that already exists can be written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = true;
  size_t written = 0;
  // Partial writes continue, EINTR retries, and a zero or any other error stops the loop with ok
  // set to false.
  while (ok && written < text.size())
  {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n > 0)
      written += static_cast<size_t>(n);
    else if (!(n < 0 && errno == EINTR))
      ok = false;
  }
  // sysfs may report a refused value only when the file is closed.
  if (::close(fd) != 0)
    ok = false;
  return ok;
}

std::optional<std::string> GpioFiles::read_word(const std::string& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string content;
  char buffer[256];
  bool ok = true;
  // A GPIO file holds a few bytes; 4 KiB is plenty for its first word.
  while (content.size() < 4096)
  {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0)
      content.append(buffer, static_cast<size_t>(n));
    else if (n == 0)
      break;
    else if (errno != EINTR)
    {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok)
    return std::nullopt;

  // Skips leading whitespace, then takes characters up to the next whitespace.
  size_t begin = 0;
  while (begin < content.size() && std::isspace(static_cast<unsigned char>(content[begin])))
    ++begin;
  size_t end = begin;
  while (end < content.size() && !std::isspace(static_cast<unsigned char>(content[end])))
    ++end;
  // An empty or all-blank file gives no word.
  if (begin == end)
    return std::nullopt;
  return content.substr(begin, end - begin);
}

}  // namespace payload_api
