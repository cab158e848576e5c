/*
 * Opens a camera port on a serial device at 8N1 without flow control and wraps the serial
 * library's port. Reads take bytes up to the first line feed, at most 65536, and wait up to one
 * second.
 */
#include <serial.h>

#include <stdexcept>

#include "jevois/tagwatch/camera_port.h"

namespace jevois
{

namespace
{

const uint32_t kReadTimeout_ms = 1000;
const std::size_t kMaxLineBytes = 65536;

class SerialCameraPort : public CameraPort
{
 public:
  SerialCameraPort(const std::string& device, uint32_t baud)
      : serial_(device, baud, serial::Timeout::simpleTimeout(kReadTimeout_ms), serial::eightbits, serial::parity_none,
                serial::stopbits_one, serial::flowcontrol_none)
  {}

  std::string readLine() override { return serial_.readline(kMaxLineBytes, "\n"); }

  void write(const std::string& text) override
  {
    // A partial write throws, so a caller never has half a command go out unreported.
    if (serial_.write(text) != text.size())
      throw std::runtime_error("short write");
  }

 private:
  serial::Serial serial_;
};

}  // namespace

std::unique_ptr<CameraPort> openSerialPort(const std::string& device, uint32_t baud)
{
  return std::make_unique<SerialCameraPort>(device, baud);
}

}  // namespace jevois
