// Onboard apps start as real processes: with exactly their argument vector,
// without a shell, in a session of their own, without the node's
// descriptors, and without leaving a child for the node to reap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "io/mission_launcher.h"
#include "rules/mission_rules.h"

namespace
{

std::string read_file(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path)
{
  return access(path.c_str(), F_OK) == 0;
}

// Waits for a file the stub writes last (renamed into place when complete).
bool wait_for_file(const std::string& path, double timeout_s = 10.0)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end)
  {
    if (exists(path))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// A scratch folder with a recording stub program: it writes its arguments
// (one per line), its open descriptors and its /proc stat line, then
// renames a marker into place.
class Scratch : public testing::Test
{
 protected:
  void SetUp() override
  {
    char name[] = "/tmp/mission_launcher_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    stub_ = dir_ + "/stub";
    write_script(stub_,
                 "#!/bin/sh\n"
                 "out=\"" +
                     dir_ +
                     "/out\"\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.args\"\n"
                     "ls /proc/$$/fd > \"$out.fds\"\n"
                     "cat /proc/$$/stat > \"$out.stat\"\n"
                     "sleep 0.2\n"  // still running when the launch returns
                     "touch \"$out.tmp\" && mv \"$out.tmp\" \"$out.done\"\n",
                 0755);
  }

  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  static void write_script(const std::string& path, const std::string& text, mode_t mode)
  {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
  }

  std::vector<std::string> recorded_args()
  {
    EXPECT_TRUE(wait_for_file(dir_ + "/out.done"));
    return lines(read_file(dir_ + "/out.args"));
  }

  std::string dir_;
  std::string stub_;
};

}  // namespace

TEST_F(Scratch, AppGetsExactlyItsArgumentsAndNoShellRunsThem)
{
  const std::string marker = dir_ + "/X";
  const std::string arguments = "; touch " + marker + " $(touch " + marker + ") `touch " + marker + "` && x";
  const auto result = mission::launch_detached(mission::app_argv(stub_, arguments));
  ASSERT_TRUE(result.started) << result.error_number;

  const std::vector<std::string> expected = {";",      "touch",      marker, "$(touch", marker + ")",
                                             "`touch", marker + "`", "&&",   "x"};
  EXPECT_EQ(recorded_args(), expected);
  EXPECT_FALSE(exists(marker));
}

TEST_F(Scratch, PythonScriptsRunThroughThePythonFoundOnPath)
{
  const std::string bin = dir_ + "/bin";
  mkdir(bin.c_str(), 0755);
  ASSERT_EQ(rename(stub_.c_str(), (bin + "/python").c_str()), 0);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);

  const std::string script = dir_ + "/mission.py";
  write_script(script, "print('never run by the stub')\n", 0755);
  const auto result = mission::launch_detached(mission::app_argv(script, "-v 3"));
  setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(result.started) << result.error_number;
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{script, "-v", "3"}));
}

TEST_F(Scratch, AppIsDetachedInheritsNoDescriptorAndLeavesNothingToReap)
{
  // A descriptor the node holds without close-on-exec, at a number the
  // stub's shell does not use itself.
  const int held = open(stub_.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(dup2(held, 57), 57);

  const auto result = mission::launch_detached({stub_, "a"});
  ASSERT_TRUE(result.started) << result.error_number;

  // Nothing to reap: the launch returned while the app still runs, and the
  // app is not our child.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_for_file(dir_ + "/out.done"));
  close(57);
  close(held);

  const auto fds = lines(read_file(dir_ + "/out.fds"));
  EXPECT_EQ(std::count(fds.begin(), fds.end(), "57"), 0);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(held)), 0);

  // /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."
  const std::string stat = read_file(dir_ + "/out.stat");
  std::stringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_NE(ppid, static_cast<long>(getpid()));
  EXPECT_NE(session, static_cast<long>(getsid(0)));
}

TEST_F(Scratch, FailureToStartIsReported)
{
  const std::string not_runnable = dir_ + "/plain.txt";
  write_script(not_runnable, "#!/bin/sh\n", 0644);
  struct Case
  {
    std::vector<std::string> argv;
    int error_number;
  };
  const Case cases[] = {
      {{not_runnable}, EACCES},
      {{dir_ + "/missing"}, ENOENT},
      {{"no-such-program-on-path-4711"}, ENOENT},
      {{}, EINVAL},
  };
  for (const auto& c : cases)
  {
    const auto result = mission::launch_detached(c.argv);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error_number, c.error_number) << (c.argv.empty() ? "" : c.argv[0]);
  }
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);  // failed starts leave nothing behind either
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
