// The camera's serial port as the node uses it: read one line, write text.
// The serial port library stays behind this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace jevois
{

class CameraPort
{
 public:
  virtual ~CameraPort() = default;
  // One line, its line end kept; or whatever came before the read timeout
  // (an empty text when nothing came). Throws std::exception on a port fault.
  virtual std::string readLine() = 0;
  // Writes all of `text`. Throws std::exception on a port fault.
  virtual void write(const std::string& text) = 0;
};

// Opens a serial port at `baud`, 8 data bits, no parity, 1 stop bit, no flow
// control, with a read timeout of 1 s. Throws std::exception when it cannot.
std::unique_ptr<CameraPort> openSerialPort(const std::string& device, uint32_t baud);

enum class PortUse
{
  Free,
  InUse,    // another open file refers to the port
  Unknown,  // the check could not run
};

// Asks `lsof -t -- <device>` (started from an argument vector, never a
// shell) whether any process holds the device open.
PortUse portUse(const std::string& device);

}  // namespace jevois
