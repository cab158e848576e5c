// "navigation/exec_script" starts installed onboard apps from the two fixed
// install folders. The test builds those folders in a root of its own: it
// enters a private mount namespace, makes a tmpfs root that holds binds of
// the real root's entries plus its own /zarl, and changes root into it, so
// the machine's /zarl is never touched. A recording stub "python" comes
// first on PATH (Debian has no "python" command).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include <core_api/ExecScript.h>

#include "mission_test_support.h"

namespace
{

const std::string SYSTEM_APPS = "/zarl/zarlapps/onboard/install/";
const std::string USER_APPS = "/zarl/userapps/onboard_user/install/";
const std::string STUB_BIN = "/mission_test_bin";
const std::string RUNS = "/mission_test_runs";

std::string private_root_problem;  // empty once the private root is in place

std::string error_text(const std::string& step)
{
  return step + ": " + std::strerror(errno);
}

// A private mount namespace whose root is a tmpfs with a bind of every entry
// of the real root, and room for /zarl. Runs before any thread exists.
std::string enter_private_root()
{
  if (unshare(CLONE_NEWNS) != 0)
    return error_text("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return error_text("making mounts private");
  // One fixed, empty folder of the real /tmp serves every run: each run
  // mounts its own tmpfs on it, seen only in its own namespace.
  const char* const root = "/tmp/.mission_exec_script_root";
  if (mkdir(root, 0700) != 0 && errno != EEXIST)
    return error_text("mkdir root");
  if (mount("tmpfs", root, "tmpfs", 0, "mode=0755") != 0)
    return error_text("tmpfs root");

  DIR* dir = opendir("/");
  if (!dir)
    return error_text("opendir /");
  while (dirent* entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string source = "/" + name;
    const std::string target = std::string(root) + "/" + name;
    struct stat info;
    if (lstat(source.c_str(), &info) != 0)
      continue;
    if (S_ISLNK(info.st_mode))
    {
      char link[4096];
      const ssize_t n = readlink(source.c_str(), link, sizeof link - 1);
      if (n >= 0 && symlink(std::string(link, n).c_str(), target.c_str()) != 0)
        return error_text("symlink " + target);
    }
    else if (S_ISDIR(info.st_mode))
    {
      if (mkdir(target.c_str(), 0755) != 0 ||
          mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return error_text("bind " + source);
    }
    else if (S_ISREG(info.st_mode))
    {
      const int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0)
        close(fd);
      mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr);  // best effort
    }
  }
  closedir(dir);

  if (chroot(root) != 0 || chdir("/") != 0)
    return error_text("chroot");
  for (const std::string& folder :
       {std::string("/zarl"), std::string("/zarl/zarlapps"), std::string("/zarl/zarlapps/onboard"), SYSTEM_APPS,
        std::string("/zarl/userapps"), std::string("/zarl/userapps/onboard_user"), USER_APPS, STUB_BIN, RUNS})
  {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
      return error_text("mkdir " + folder);
  }
  return "";
}

void write_file(const std::string& path, const std::string& text, mode_t mode)
{
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A program that records its arguments (one per line) as
// RUNS/<tag>.<pid>.args, written complete or not at all.
std::string recorder(const std::string& tag)
{
  return "#!/bin/sh\n"
         "out=\"" +
         RUNS + "/" + tag +
         ".$$\"\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
         "mv \"$out.tmp\" \"$out.args\"\n";
}

// The runs recorded so far: tag -> argument lines (the newest per tag).
std::map<std::string, std::vector<std::string>> recorded_runs()
{
  std::map<std::string, std::vector<std::string>> runs;
  DIR* dir = opendir(RUNS.c_str());
  if (!dir)
    return runs;
  while (dirent* entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".args") != 0)
      continue;
    std::ifstream in(RUNS + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    runs[name.substr(0, name.find('.'))] = lines;
  }
  closedir(dir);
  return runs;
}

class ExecScript : public mission_test::MissionGraphTest
{
 protected:
  void SetUp() override
  {
    MissionGraphTest::SetUp();
    if (!private_root_problem.empty())
    {
      if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace: " << private_root_problem;
      FAIL() << private_root_problem;
    }
    std::system(("rm -f " + RUNS + "/* " + SYSTEM_APPS + "* " + USER_APPS + "*").c_str());
    vehicle_sim::Config config;
    config.start_x_m = 1.0;
    start(config);
  }

  core_api::ExecScript::Response exec(const std::string& app_name, const std::string& arguments)
  {
    core_api::ExecScript::Request req;
    req.app_name = app_name;
    req.arguments = arguments;
    return call<core_api::ExecScript>("navigation/exec_script", req).response;
  }

  // Waits for the run recorded under tag.
  std::vector<std::string> run_of(const std::string& tag)
  {
    std::vector<std::string> args;
    EXPECT_TRUE(vehicle_sim::wait_until(
        [&] {
          const auto runs = recorded_runs();
          const auto run = runs.find(tag);
          if (run == runs.end())
            return false;
          args = run->second;
          return true;
        },
        5.0))
        << "no run of " << tag;
    return args;
  }
};

TEST_F(ExecScript, PythonScriptGetsItsArgumentsAsAVector)
{
  write_file(SYSTEM_APPS + "mission.py", "print('run by python')\n", 0755);
  const auto res = exec("mission.py", "-v 3");
  EXPECT_TRUE(res.success) << res.message;
  EXPECT_EQ(res.message, "");
  EXPECT_EQ(run_of("python"), (std::vector<std::string>{SYSTEM_APPS + "mission.py", "-v", "3"}));
}

TEST_F(ExecScript, ShellTextInTheArgumentsStaysLiteral)
{
  write_file(USER_APPS + "app", recorder("app"), 0755);
  const std::string marker = RUNS + "/X";
  for (const std::string& arguments : {"; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "` &"})
  {
    std::system(("rm -f " + RUNS + "/*").c_str());
    const auto res = exec("app", arguments);
    EXPECT_TRUE(res.success) << res.message;
    std::vector<std::string> words;
    std::istringstream split(arguments);
    for (std::string word; split >> word;)
      words.push_back(word);
    EXPECT_EQ(run_of("app"), words) << arguments;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << arguments;
  }
}

TEST_F(ExecScript, OnlyPlainNamesInsideTheInstallFolders)
{
  write_file(SYSTEM_APPS + "app", recorder("app"), 0755);
  for (const std::string name : {"../install/app", "/bin/sh", "sub/app", "..", "../../../../bin/touch", "a..b"})
  {
    const auto res = exec(name, "");
    EXPECT_FALSE(res.success) << name;
    EXPECT_EQ(res.message, "[FATAL] ExecScript service error: app_name " + name + " is not a plain file name");
  }
  const auto empty = exec("", "x");
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.message, "[FATAL] Argument: app_name cannot be empty");
  EXPECT_TRUE(recorded_runs().empty());
}

TEST_F(ExecScript, FolderOrderMissingFilesAndPermissions)
{
  write_file(SYSTEM_APPS + "both", recorder("first"), 0755);
  write_file(USER_APPS + "both", recorder("second"), 0755);
  EXPECT_TRUE(exec("both", "").success);
  EXPECT_EQ(run_of("first"), std::vector<std::string>{});

  auto res = exec("missing", "");
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[FATAL] ExecScript service error: File " + USER_APPS + "missing not found");

  // Not runnable in the first folder: the second is not tried.
  write_file(SYSTEM_APPS + "locked", recorder("locked"), 0644);
  write_file(USER_APPS + "locked", recorder("locked"), 0755);
  res = exec("locked", "");
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message,
            "[FATAL] ExecScript service error: File " + SYSTEM_APPS + "locked does not have execute permission");
  EXPECT_EQ(recorded_runs().count("second") + recorded_runs().count("locked"), 0u);
}

TEST_F(ExecScript, AnAppThatCannotStartIsReported)
{
  write_file(USER_APPS + "broken", "not a program\n", 0755);  // no interpreter line
  const auto res = exec("broken", "");
  EXPECT_FALSE(res.success);
  EXPECT_EQ(res.message, "[FATAL] Failed to execute script or script returned with error status broken");
}

}  // namespace

int main(int argc, char** argv)
{
  // Before any thread exists: the mount namespace is per process.
  private_root_problem = enter_private_root();
  if (private_root_problem.empty())
  {
    write_file(STUB_BIN + "/python", recorder("python"), 0755);
    const char* path = std::getenv("PATH");
    setenv("PATH", (STUB_BIN + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  else
  {
    std::cerr << "exec_script tests: no private root: " << private_root_problem << std::endl;
  }
  return mission_test::run_all(argc, argv, "mission_exec_script_test");
}
