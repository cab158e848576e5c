// The tag camera's serial text protocol, without ROS: tag lines in, command
// lines out, the camera's answers, and which port names are acceptable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace jevois
{

// One fiducial tag as tag lines report it: a camera's current tag, which each
// tag line updates field by field.
struct TagReport
{
  std::string serstyle;  // "D3" (detailed 3-D) or "N3" (normal 3-D)
  std::string tagtype;   // "ArUco" or "ArToolKit"
  int16_t marker_id = -1;
  float x = 0.0f, y = 0.0f, z = 0.0f;              // position, camera units
  double qw = 0.0, qx = 0.0, qy = 0.0, qz = 0.0;   // orientation; normalised on "D3" lines
  float rot_x = 0.0f, rot_y = 0.0f, rot_z = 0.0f;  // roll, pitch, yaw in radians; "D3" lines only
};

enum class LineKind
{
  Tag,           // a valid tag line; the current tag took its fields
  NotATag,       // any other text (answers, other modules' output, empty lines)
  MalformedTag,  // starts as a tag line but holds a bad field
};

// Parses one line as the camera sends it (line end included or not):
//   style type+id x y z width height depth qw qx qy qz [extra...]
// tokens separated by single blanks. A line may end after any token: the
// fields it does not reach keep the values `tag` had, so `tag` is the
// camera's current tag. A type letter other than U or A keeps the type;
// height, depth and extra tokens are not read. On a Tag line `marker_width`
// is the width token's leading integer (empty when the line ends before it).
// Numbers must be finite (x, y, z within float range), the id within
// 0..32767 and, on "D3" lines, the quaternion of non-zero length. Anything
// but a Tag line leaves `tag` and `marker_width` alone.
LineKind parseTagLine(const std::string& line, TagReport& tag, std::optional<int>& marker_width);

struct EulerAngles
{
  float roll_rad, pitch_rad, yaw_rad;
};

// Roll, pitch and yaw of a quaternion (w, x, y, z); the pitch's asin
// argument is clamped to [-1, 1], so rounding never yields NaN.
EulerAngles toEuler(double w, double x, double y, double z);

enum class CameraAnswer
{
  None,         // not an answer to a command
  Accepted,     // first token "OK"
  Unsupported,  // holds "Unsupported command"
};

// What a line says about a command: "OK" as its first token accepts, a line
// holding "Unsupported command" refuses, anything else (tag lines, the
// camera's own messages, a word that merely contains "OK") is no answer.
CameraAnswer answerOf(const std::string& line);

// Longest command line the node writes to a camera.
constexpr std::size_t kMaxCommandLength = 1024;

// A command line is sent only when it is one line (no CR, LF or NUL) of at
// most kMaxCommandLength bytes.
bool isSendableCommand(const std::string& data);

// The command that sets the camera's marker size.
std::string markerLengthCommand(int marker_length);

// Only plain device paths are opened: "/dev/" followed by letters, digits
// and . _ - + : / without ".." components (covers /dev/ttyACM0,
// /dev/pts/3 and the /dev/serial/by-id/... links).
bool isDevicePath(const std::string& name);

}  // namespace jevois
