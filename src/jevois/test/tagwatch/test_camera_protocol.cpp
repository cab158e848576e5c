// The camera's line protocol: tag lines, answers, command lines, port names.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "jevois/tagwatch/camera_protocol.h"

namespace jevois
{
namespace
{

const double kPi = 3.14159265358979323846;
// At the pitch poles roll and yaw are not unique (only their difference is):
// there an angle must only be finite.
const float kAnyFinite = std::nanf("");

void expectAngle(float expected, float actual)
{
  if (std::isnan(expected))
    EXPECT_TRUE(std::isfinite(actual)) << actual;
  else
    EXPECT_NEAR(expected, actual, 1e-3);
}

struct TagLineCase
{
  const char* line;
  const char* style;
  const char* type;
  int id;
  float x, y, z;
  int width;
  double qw, qx, qy, qz;
  float rot_x, rot_y, rot_z;
};

TEST(TagLine, CompleteLinesBecomeTags)
{
  const TagLineCase cases[] = {
      {"D3 U42 12.5 -3 480 150 150 10 1 0 0 0\n", "D3", "ArUco", 42, 12.5f, -3.0f, 480.0f, 150, 1, 0, 0, 0, 0, 0, 0},
      // Carriage return, extra tokens, ArToolKit ids; the width is its token's
      // integer, and height and depth are not read.
      {"D3 A7 1 2 3 149.5 150 10 1 0 0 0 extra words\r\n", "D3", "ArToolKit", 7, 1, 2, 3, 149, 1, 0, 0, 0, 0, 0, 0},
      {"D3 A7 1 2 3 150.4 tall deep 1 0 0 0", "D3", "ArToolKit", 7, 1, 2, 3, 150, 1, 0, 0, 0, 0, 0, 0},
      // D3 quaternions are normalised and give the angles.
      {"D3 U1 0 0 0 150 150 10 2 0 0 0", "D3", "ArUco", 1, 0, 0, 0, 150, 1, 0, 0, 0, 0, 0, 0},
      {"D3 U2 0 0 0 150 150 10 0.7071068 0 0.7071068 0", "D3", "ArUco", 2, 0, 0, 0, 150, 0.70710678, 0, 0.70710678, 0,
       kAnyFinite, static_cast<float>(kPi / 2), kAnyFinite},
      {"D3 U3 0 0 0 150 150 10 0.7071068 0 0 0.7071068", "D3", "ArUco", 3, 0, 0, 0, 150, 0.70710678, 0, 0, 0.70710678,
       0, 0, static_cast<float>(kPi / 2)},
      // N3 quaternions stay as sent and give no angles.
      {"N3 U32767 -1.5 0 7 100 100 5 2 0 0 0", "N3", "ArUco", 32767, -1.5f, 0, 7, 100, 2, 0, 0, 0, 0, 0, 0},
      // The normal 3-D form carries no orientation.
      {"N3 U6 1 2 3 150 150 10", "N3", "ArUco", 6, 1, 2, 3, 150, 0, 0, 0, 0, 0, 0, 0},
      {"N3 U6 1 2 3 150 150 10 0 0 0 0", "N3", "ArUco", 6, 1, 2, 3, 150, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const TagLineCase& c : cases)
  {
    SCOPED_TRACE(c.line);
    TagReport tag;
    std::optional<int> width;
    ASSERT_EQ(LineKind::Tag, parseTagLine(c.line, tag, width));
    EXPECT_EQ(c.style, tag.serstyle);
    EXPECT_EQ(c.type, tag.tagtype);
    EXPECT_EQ(c.id, tag.marker_id);
    EXPECT_FLOAT_EQ(c.x, tag.x);
    EXPECT_FLOAT_EQ(c.y, tag.y);
    EXPECT_FLOAT_EQ(c.z, tag.z);
    EXPECT_EQ(c.width, width);
    EXPECT_NEAR(c.qw, tag.qw, 1e-7);
    EXPECT_NEAR(c.qx, tag.qx, 1e-7);
    EXPECT_NEAR(c.qy, tag.qy, 1e-7);
    EXPECT_NEAR(c.qz, tag.qz, 1e-7);
    expectAngle(c.rot_x, tag.rot_x);
    expectAngle(c.rot_y, tag.rot_y);
    expectAngle(c.rot_z, tag.rot_z);
  }
}

TEST(TagLine, ShortOrBadLinesAreRejectedWhole)
{
  const char* malformed[] = {
      "D3 U42 abc 2 3 150 150 10 1 0 0 0",  // letter for x
      "D3 U42 nan 2 3 150 150 10 1 0 0 0",  // non-finite numbers
      "D3 U42 1 inf 3 150 150 10 1 0 0 0",
      "D3 U42 1 2 3 150 150 10 1 0 0 -inf",
      "D3 U42 1 2 1e39 150 150 10 1 0 0 0",       // beyond float range
      "D3 U42 1 2 3 wide 150 10 1 0 0 0",         // width
      "D3 U42 1 2 3 99999999999 150 10 1 0 0 0",  // width beyond int
      "D3 U32768 1 2 3 150 150 10 1 0 0 0",       // id outside int16
      "D3 U-1 1 2 3 150 150 10 1 0 0 0",          // negative id
      "D3 U 1 2 3 150 150 10 1 0 0 0",            // no id
      "D3 U42x 1 2 3 150 150 10 1 0 0 0",         // id with trailing text
      "D3 U42 1 2 3 150 150 10 0 0 0 0",          // zero-length quaternion
      "D3 U42 1 2 3 150 150 10",                  // ... also when the line leaves it out
      "N3 U42 1 2 3 150 150 10 1 0 nan 0",
      "D3 U42  1 2 3 150 150 10 1 0 0 0",                 // two blanks: an empty token
      "D3 U42 1e400 2 3 150 150 10 1 0 0 0",              // out of double range
      "D3 U42 1 2 3 150 150 10 1e200 1e200 1e200 1e200",  // norm overflows
  };
  for (const char* line : malformed)
  {
    SCOPED_TRACE(line);
    TagReport tag;
    tag.marker_id = 99;
    tag.x = 5.0f;
    std::optional<int> width = 77;
    EXPECT_EQ(LineKind::MalformedTag, parseTagLine(line, tag, width));
    EXPECT_EQ(99, tag.marker_id) << "a rejected line must leave the report alone";
    EXPECT_EQ(5.0f, tag.x) << "a rejected line must leave the report alone";
    EXPECT_EQ(77, width);
  }
}

TEST(TagLine, OtherTextIsNotATag)
{
  for (const char* line :
       {"OK\n", "ERR Unsupported command [foo]\n", "", "\n", "INF Ready", "D2 U42 1 2 3 150 150 10 1 0 0 0",
        "D3X U42 1 2 3 150 150 10 1 0 0 0", " D3 U42 1 2 3 150 150 10 1 0 0 0"})
  {
    SCOPED_TRACE(line);
    TagReport tag;
    std::optional<int> width;
    EXPECT_EQ(LineKind::NotATag, parseTagLine(line, tag, width));
  }
}

TEST(TagLine, FieldsALineDoesNotReachKeepTheirValues)
{
  TagReport tag;
  std::optional<int> width;
  ASSERT_EQ(LineKind::Tag, parseTagLine("D3 A9 1 2 3 100 150 10 0.7071068 0 0.7071068 0", tag, width));
  ASSERT_GT(tag.rot_y, 1.5f);
  ASSERT_EQ(100, width);

  // An N3 line without orientation: the quaternion and the angles stay.
  ASSERT_EQ(LineKind::Tag, parseTagLine("N3 U5 4 5 6 150 150 10", tag, width));
  EXPECT_EQ("N3", tag.serstyle);
  EXPECT_EQ("ArUco", tag.tagtype);
  EXPECT_EQ(5, tag.marker_id);
  EXPECT_FLOAT_EQ(6.0f, tag.z);
  EXPECT_NEAR(0.70710678, tag.qy, 1e-7);
  EXPECT_GT(tag.rot_y, 1.5f);
  EXPECT_EQ(150, width);

  // A line ending after x: y, z and the width are not reached.
  ASSERT_EQ(LineKind::Tag, parseTagLine("N3 X8 -7", tag, width));
  EXPECT_EQ("ArUco", tag.tagtype) << "an unknown type letter keeps the type";
  EXPECT_EQ(8, tag.marker_id);
  EXPECT_FLOAT_EQ(-7.0f, tag.x);
  EXPECT_FLOAT_EQ(5.0f, tag.y);
  EXPECT_FALSE(width.has_value()) << "a line without a width must not be compared";

  // A D3 line reaching one quaternion component normalises the whole one.
  ASSERT_EQ(LineKind::Tag, parseTagLine("D3 U8 0 0 0 150 150 10 0.7071068", tag, width));
  EXPECT_NEAR(0.70710678, tag.qw, 1e-7);
  EXPECT_NEAR(0.70710678, tag.qy, 1e-7);
}

TEST(Euler, AnglesStayFiniteAtTheGimbalPoles)
{
  struct Case
  {
    double w, x, y, z;
    float roll, pitch, yaw;
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {1, 0, 0, 0, 0, 0, 0},
      {h, h, 0, 0, static_cast<float>(kPi / 2), 0, 0},
      {h, 0, 0, h, 0, 0, static_cast<float>(kPi / 2)},
      // Slightly over unit length: the asin argument passes 1.
      {0.7072, 0, 0.7072, 0, kAnyFinite, static_cast<float>(kPi / 2), kAnyFinite},
      {0.7072, 0, -0.7072, 0, kAnyFinite, static_cast<float>(-kPi / 2), kAnyFinite},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.w << " " << c.x << " " << c.y << " " << c.z);
    const EulerAngles angles = toEuler(c.w, c.x, c.y, c.z);
    expectAngle(c.roll, angles.roll_rad);
    expectAngle(c.pitch, angles.pitch_rad);
    expectAngle(c.yaw, angles.yaw_rad);
  }
}

TEST(CameraAnswers, OnlyAnOkTokenOrUnsupportedCommandIsAnAnswer)
{
  const std::pair<const char*, CameraAnswer> cases[] = {
      {"OK\n", CameraAnswer::Accepted},
      {"OK", CameraAnswer::Accepted},
      {"OK\r\n", CameraAnswer::Accepted},
      {"OK markerlen set\n", CameraAnswer::Accepted},
      {"ERR Unsupported command [foo]\n", CameraAnswer::Unsupported},
      {"OK Unsupported command", CameraAnswer::Unsupported},
      {"INF Ready\n", CameraAnswer::None},
      {"", CameraAnswer::None},
      {"D3 U42 1 2 3 150 150 10 1 0 0 0 OK\n", CameraAnswer::None},
      // The letters alone, inside or around a word or after the first token.
      {"INF: LOOKING for tags\n", CameraAnswer::None},
      {"INF Camera OK\n", CameraAnswer::None},
      {"OKAY\n", CameraAnswer::None},
      {"BOOK\n", CameraAnswer::None},
      {" OK\n", CameraAnswer::None},
      {"ok\n", CameraAnswer::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, answerOf(c.first)) << c.first;
}

TEST(CommandLines, OnlySingleLinesOfSaneLengthAreSent)
{
  const std::pair<std::string, bool> cases[] = {
      {"setpar markerlen 150", true},
      {"", true},
      {std::string(kMaxCommandLength, 'a'), true},
      {std::string(kMaxCommandLength + 1, 'a'), false},
      {"a\nb", false},
      {"a\rb", false},
      {"setpar markerlen 150\n", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, isSendableCommand(c.first)) << c.first.substr(0, 40);
  EXPECT_EQ("setpar markerlen 150", markerLengthCommand(150));
}

TEST(PortNames, OnlyPlainDevicePathsAreAccepted)
{
  const std::pair<const char*, bool> cases[] = {
      {"/dev/ttyACM0", true},
      {"/dev/pts/3", true},
      {"/dev/serial/by-id/usb-JeVois_Inc_JeVois-A33_Smart_Camera-if00", true},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0", true},
      {"/dev/ttyACM0; touch /tmp/owned", false},
      {"/dev/ttyACM0 2>/dev/null", false},
      {"$(touch /tmp/owned)", false},
      {"/dev/`id`", false},
      {"/dev/tty|cat", false},
      {"/dev/../etc/passwd", false},
      {"/dev/./ttyACM0", false},
      {"/dev//ttyACM0", false},
      {"/dev/ttyACM0/", false},
      {"/dev/", false},
      {"dev/ttyACM0", false},
      {"ttyACM0", false},
      {"-/dev/ttyACM0", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, isDevicePath(c.first)) << c.first;
}

}  // namespace
}  // namespace jevois
