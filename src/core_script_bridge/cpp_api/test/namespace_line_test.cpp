// How onboard apps read the system namespace line, as a table.
#include <gtest/gtest.h>

#include "../src/common/namespace_line.h"

namespace
{
using cpp_api::detail::first_line_trimmed;
using cpp_api::detail::is_ros_namespace;

TEST(NamespaceLine, FirstLineLosesOnlyItsTrailingBlanksAndCarriageReturns)
{
  const struct
  {
    const char* content;
    const char* line;
  } cases[] = {
      {"zarl\n", "zarl"},
      {"zarl", "zarl"},
      {"zarl\r\n", "zarl"},  // written on Windows
      {"zarl \t \r\nother\n", "zarl"},
      {"zarl\nsecond\n", "zarl"},
      {" zarl\n", " zarl"},  // leading blanks are not ours to drop: the name check refuses it
      {"", ""},
      {"\n", ""},
      {"  \r\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.line, first_line_trimmed(c.content)) << '"' << c.content << '"';
}

TEST(NamespaceLine, NamespacesAreWhatRosAccepts)
{
  const struct
  {
    const char* name;
    bool valid;
  } cases[] = {
      {"zarl", true},    {"abc", true},    {"drone_2", true}, {"Z", true},       {"", true},  // the root namespace
      {"/zarl", true},                                                                        // absolute
      {"zarl/x", true},  {"/a/b/", true},  {"a//b", true},  // nested; ROS cleans the slashes
      {"~zarl", false},  {" zarl", false}, {"zar l", false},  {"zarl-1", false}, {"z\xc3\xa4rl", false},
      {"zarl\r", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.valid, is_ros_namespace(c.name)) << '"' << c.name << '"';
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
