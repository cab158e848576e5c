#include "jevois/tagwatch/camera_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <zarl_common/numbers.h>

namespace jevois
{

namespace
{

// Token positions of a tag line.
enum Token : std::size_t
{
  kStyle = 0,
  kTypeAndId = 1,
  kX = 2,
  kWidth = 5,
  kQw = 8,
  kQz = 11,
};

// Lines are looked at through views of the line read: nothing is copied until
// a field of a tag is kept.
std::string_view withoutLineEnd(std::string_view line)
{
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

std::string_view firstToken(std::string_view text)
{
  return text.substr(0, text.find(' '));
}

// Splits at every single separator: two in a row give an empty token.
std::vector<std::string_view> splitAtEvery(std::string_view text, char separator)
{
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true)
  {
    const std::size_t found = text.find(separator, start);
    tokens.push_back(text.substr(start, found - start));
    if (found == std::string::npos)
      return tokens;
    start = found + 1;
  }
}

bool isTagStyle(std::string_view token)
{
  return token == "D3" || token == "N3";
}

// The whole token as a finite number (no leading blank, sign '+' or trailing text).
bool parseFinite(std::string_view token, double& value)
{
  if (token.empty())
    return false;
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool parseFloat32(std::string_view token, float& value)
{
  double number = 0.0;
  if (!parseFinite(token, number) || !zarl_common::fits_float32(number))
    return false;
  value = static_cast<float>(number);
  return true;
}

// The token's leading integer, as the camera's width is compared: "150.4"
// is 150. Trailing text is ignored; no digits or overflow fail.
bool parseLeadingInt(std::string_view token, int& value)
{
  const char* begin = token.data();
  const char* end = token.data() + token.size();
  if (begin != end && *begin == '+')
    ++begin;
  return std::from_chars(begin, end, value).ec == std::errc();
}

// "U42" (ArUco) or "A42" (ArToolKit); another letter keeps the type. Ids are 0..32767.
bool parseTypeAndId(std::string_view token, TagReport& tag)
{
  if (token.size() < 2)
    return false;
  if (token[0] == 'U')
    tag.tagtype = "ArUco";
  else if (token[0] == 'A')
    tag.tagtype = "ArToolKit";
  long id = -1;
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data() + 1, end, id);
  if (result.ec != std::errc() || result.ptr != end || id < 0 || id > std::numeric_limits<int16_t>::max())
    return false;
  tag.marker_id = static_cast<int16_t>(id);
  return true;
}

// The quaternion components the line reaches replace those of the tag; a
// "D3" line then normalises the whole quaternion and sets the angles.
bool parseOrientation(const std::vector<std::string_view>& tokens, TagReport& tag)
{
  double* const components[4] = {&tag.qw, &tag.qx, &tag.qy, &tag.qz};
  for (std::size_t i = kQw; i <= kQz && i < tokens.size(); ++i)
    if (!parseFinite(tokens[i], *components[i - kQw]))
      return false;
  if (tag.serstyle != "D3")
    return true;
  const double norm = std::sqrt(tag.qw * tag.qw + tag.qx * tag.qx + tag.qy * tag.qy + tag.qz * tag.qz);
  if (!(norm > 0.0) || !std::isfinite(norm))
    return false;
  for (double* component : components)
    *component /= norm;
  const EulerAngles angles = toEuler(tag.qw, tag.qx, tag.qy, tag.qz);
  tag.rot_x = angles.roll_rad;
  tag.rot_y = angles.pitch_rad;
  tag.rot_z = angles.yaw_rad;
  return true;
}

bool parseTagFields(const std::vector<std::string_view>& tokens, TagReport& tag, std::optional<int>& marker_width)
{
  tag.serstyle = std::string(tokens[kStyle]);
  if (tokens.size() > kTypeAndId && !parseTypeAndId(tokens[kTypeAndId], tag))
    return false;
  float* const position[3] = {&tag.x, &tag.y, &tag.z};
  for (std::size_t i = kX; i < kX + 3 && i < tokens.size(); ++i)
    if (!parseFloat32(tokens[i], *position[i - kX]))
      return false;
  marker_width.reset();
  if (tokens.size() > kWidth)
  {
    int width = 0;
    if (!parseLeadingInt(tokens[kWidth], width))
      return false;
    marker_width = width;
  }
  return parseOrientation(tokens, tag);
}

}  // namespace

LineKind parseTagLine(const std::string& line, TagReport& tag, std::optional<int>& marker_width)
{
  const std::string_view text = withoutLineEnd(line);
  // Other text (answers, other modules' output) is told by its first token
  // alone, without splitting the whole line.
  if (!isTagStyle(firstToken(text)))
    return LineKind::NotATag;
  const std::vector<std::string_view> tokens = splitAtEvery(text, ' ');
  // Parsed into a copy: a line with a bad field changes nothing.
  TagReport parsed = tag;
  std::optional<int> width;
  if (!parseTagFields(tokens, parsed, width))
    return LineKind::MalformedTag;
  tag = parsed;
  marker_width = width;
  return LineKind::Tag;
}

EulerAngles toEuler(double w, double x, double y, double z)
{
  const double sin_pitch = std::max(-1.0, std::min(1.0, 2.0 * (w * y - z * x)));
  EulerAngles angles;
  angles.roll_rad = static_cast<float>(std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)));
  angles.pitch_rad = static_cast<float>(std::asin(sin_pitch));
  angles.yaw_rad = static_cast<float>(std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)));
  return angles;
}

CameraAnswer answerOf(const std::string& line)
{
  const std::string_view text = withoutLineEnd(line);
  const std::string_view first = firstToken(text);
  if (isTagStyle(first))
    return CameraAnswer::None;
  if (text.find("Unsupported command") != std::string_view::npos)
    return CameraAnswer::Unsupported;
  // The camera's other lines may hold the letters ("INF: LOOKING for tags"):
  // only the token itself accepts.
  if (first == "OK")
    return CameraAnswer::Accepted;
  return CameraAnswer::None;
}

bool isSendableCommand(const std::string& data)
{
  return data.size() <= kMaxCommandLength && data.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string markerLengthCommand(int marker_length)
{
  return "setpar markerlen " + std::to_string(marker_length);
}

bool isDevicePath(const std::string& name)
{
  const std::string prefix = "/dev/";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name.back() == '/')
    return false;
  const bool plain_characters = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+' || c == ':' || c == '/';
  });
  if (!plain_characters)
    return false;
  // "/dev/pts/3" -> "dev", "pts", "3"; "//" gives an empty component.
  for (std::string_view component : splitAtEvery(std::string_view(name).substr(1), '/'))
    if (component == ".." || component == "." || component.empty())
      return false;
  return true;
}

}  // namespace jevois
