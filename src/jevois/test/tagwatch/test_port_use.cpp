// The port-in-use check runs lsof from an argument vector: a held port is
// seen, and a name full of shell syntax is only ever a file name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "jevois/tagwatch/camera_port.h"

namespace jevois
{
namespace
{

bool exists(const std::string& path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST(PortUse, APortHeldOpenIsInUseAndFreeOnceClosed)
{
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  const std::string device = ptsname(master);
  const int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_EQ(PortUse::InUse, portUse(device));
  close(slave);
  EXPECT_EQ(PortUse::Free, portUse(device));
  close(master);
}

TEST(PortUse, ShellSyntaxInTheNameRunsNothing)
{
  char folder_template[] = "/tmp/tagwatch_port_use_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder_template));
  const std::string marker = std::string(folder_template) + "/owned";
  for (const std::string& name : {"/dev/null; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`",
                                  "/dev/null && touch " + marker, "-c touch " + marker})
  {
    SCOPED_TRACE(name);
    portUse(name);
    EXPECT_FALSE(exists(marker)) << "the port name reached a shell";
  }
  rmdir(folder_template);
}

}  // namespace
}  // namespace jevois
