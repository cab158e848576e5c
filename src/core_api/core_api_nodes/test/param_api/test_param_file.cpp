// The saved parameter file: written by rosparam, checked by md5sum, replaced
// only whole, and loaded only when it matches its checksum.
#include <gtest/gtest.h>
#include <ros/ros.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <zarl_common/process_runner.h>

#include "core_api_nodes/param_api/param_api.h"
#include "core_api_nodes/param_api/param_file.h"
#include "core_api_nodes/param_api/param_logic.h"
#include "file_helpers.h"

using namespace param_api;
using param_test_files::exists;
using param_test_files::folderEntries;
using param_test_files::readText;
using param_test_files::writeText;

namespace
{

std::string getText(const std::string& name)
{
  std::string value;
  ros::param::get(name, value);
  return value;
}

class ParamFileTest : public testing::Test
{
 protected:
  void SetUp() override
  {
    // mkdtemp fills in the six X characters in place, so the template has to be a writable array.
    // Each test gets a folder of its own, and TearDown removes it.
    char dir_template[] = "/tmp/knob_param_file_XXXXXX";
    folder_ = mkdtemp(dir_template);
    // The whole /pf tree is cleared first so that entries a test adds, such as added_later, do not
    // carry over into the next test's dump or load.
    ros::param::del("/pf");
    ros::param::set("/pf/parameters/zarl/foo", std::string("1.5"));
    ros::param::set("/pf/parameters/zarl/global_namespace", std::string("pf"));
    // MPC_X is stored as a two-element list [5.0, 0], the list form autopilot entries take. The
    // save test expects this list in the dump as "- 5.0" and "- 0".
    XmlRpc::XmlRpcValue entry;
    entry[0] = 5.0;
    entry[1] = 0;
    ros::param::set("/pf/parameters/autopilot/MPC_X", entry);
  }
  void TearDown() override
  {
    // Only the folder's own entries are unlinked, and this must happen before rmdir, which fails
    // on a folder that is not empty. That includes pairs renamed aside after a failed check.
    for (const auto& name : folderEntries(folder_))
      unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
    ros::param::del("/pf");
    // The start-up tests set /global_namespace, so it is removed here for every test.
    ros::param::del("/global_namespace");
  }

  // Each call builds a fresh ParamFile with the default tools on the same folder. Results
  // therefore depend only on what is on disk and on the parameter server, not on state kept
  // between calls.
  ParamFile file() const { return ParamFile(folder_, ros::master::getURI()); }

  std::string folder_;
};

}  // namespace

TEST_F(ParamFileTest, SaveWritesTheTreeAndAChecksumThatMd5sumAccepts)
{
  std::string error;
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;

  const std::string yaml = readText(file().yamlPath());
  // rosparam dumps nested maps indented by two spaces and lists as "- " items. The text "1.5" is
  // quoted so that a load brings it back as a string rather than a number, while pf needs no
  // quotes.
  EXPECT_NE(std::string::npos, yaml.find("autopilot:\n  MPC_X:\n  - 5.0\n  - 0\n")) << yaml;
  EXPECT_NE(std::string::npos, yaml.find("zarl:\n  foo: '1.5'\n  global_namespace: pf\n")) << yaml;

  // The checksum file is exactly what md5sum prints for the file.
  std::string md5sum_output;
  ASSERT_TRUE(param_test_files::runTool({"md5sum", file().yamlPath()}, &md5sum_output));
  // The checksum file must equal md5sum's own output byte for byte: the digest, two spaces, the
  // yaml path and a newline.
  EXPECT_EQ(md5sum_output, readText(file().checksumPath()));
  // With --status, md5sum -c reports only through its exit code, so this checks that the stored
  // line names the yaml path and that the digest matches.
  EXPECT_TRUE(param_test_files::runTool({"md5sum", "--status", "-c", file().checksumPath()}));

  // Nothing but the pair is left in the folder.
  EXPECT_EQ((std::vector<std::string>{"zarl_params.md5sum", "zarl_params.yaml"}), folderEntries(folder_));
}

TEST_F(ParamFileTest, AFailedSaveLeavesThePreviousPairIntact)
{
  std::string error;
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
  const std::string yaml = readText(file().yamlPath());
  const std::string checksum = readText(file().checksumPath());

  // rosparam dump fails for a subtree that does not exist.
  EXPECT_FALSE(file().save("/no_such_namespace/parameters", &error));
  // A failed save must fill in the error text, not just return false.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(yaml, readText(file().yamlPath()));
  EXPECT_EQ(checksum, readText(file().checksumPath()));
  EXPECT_EQ((std::vector<std::string>{"zarl_params.md5sum", "zarl_params.yaml"}), folderEntries(folder_));
  // verify still accepts the pair, so the failed save left neither a mismatched yaml nor a
  // mismatched checksum in place.
  EXPECT_TRUE(file().verify(&error)) << error;
}

// A tool that breaks half-way: a dump that writes part of the file and
// fails or hangs, or a checksum tool that fails or hangs after a good dump.
// Stand-ins take the tool's place for the one save; a hung one is killed at
// its own time limit. The stand-in's limit is short and the real tool's is
// long (the real rosparam, a Python program, can take seconds to start on a
// loaded machine), so a tool run with the other's limit fails the case.
TEST_F(ParamFileTest, AToolFailingOrHangingHalfWayLeavesThePreviousPairIntact)
{
  using namespace std::chrono_literals;
  const std::chrono::seconds stand_in_rosparam_limit = 1s;
  const std::chrono::seconds stand_in_md5sum_limit = 2s;
  // 30 s is also the upper bound on each case's duration, checked below.
  const std::chrono::seconds real_tool_limit = 30s;
  const struct
  {
    const char* tool;
    const char* script;
    const char* error_part;
    double at_least_s;  // a hung tool runs to its limit
  } cases[] = {
      {"rosparam", "#!/bin/sh\necho 'zarl: {foo: half' > \"$2\"\nexit 1\n",
       "rosparam dump of /pf/parameters failed: ", 0.0},
      {"md5sum", "#!/bin/sh\nexit 1\n", "md5sum failed for ", 0.0},
      {"rosparam", "#!/bin/sh\necho 'zarl: {foo: half' > \"$2\"\nexec sleep 1000\n",
       "did not end within its time limit of 1 s and was killed", 1.0},
      {"md5sum", "#!/bin/sh\nexec sleep 1000\n", "did not end within its time limit of 2 s and was killed", 2.0},
  };
  std::string error;
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
  const std::string yaml = readText(file().yamlPath());
  const std::string checksum = readText(file().checksumPath());

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.script);
    char dir_template[] = "/tmp/knob_tools_XXXXXX";
    const std::string tools_dir = mkdtemp(dir_template);
    const std::string tool = tools_dir + "/" + c.tool;
    writeText(tool, c.script);
    chmod(tool.c_str(), 0755);
    // Exactly one tool is replaced per case. The replaced tool gets the short limit and the other
    // keeps the real tool and the long limit. In the hanging rosparam case, for example, rosparam
    // is killed after 1 s, and the error must say "1 s". Swapping the limits would make the run
    // last 30 s and say "30 s", failing both checks.
    const bool rosparam_stands_in = std::string(c.tool) == "rosparam";
    ParamFileTools tools;
    (rosparam_stands_in ? tools.rosparam : tools.md5sum) = tool;
    tools.rosparam_time_limit = rosparam_stands_in ? stand_in_rosparam_limit : real_tool_limit;
    tools.md5sum_time_limit = rosparam_stands_in ? real_tool_limit : stand_in_md5sum_limit;

    // steady_clock is used so that a change of the wall clock during the run cannot distort the
    // measured time.
    const auto start = std::chrono::steady_clock::now();
    error.clear();
    const bool saved = ParamFile(folder_, ros::master::getURI(), tools).save("/pf/parameters", &error);
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(tool.c_str());
    rmdir(tools_dir.c_str());

    EXPECT_FALSE(saved);
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
    // A hung tool's case must last at least its limit. That shows the failure came from the time
    // limit and not from an earlier error.
    EXPECT_GE(took_s, c.at_least_s);
    EXPECT_LT(took_s, real_tool_limit.count());  // the real tool's run plus the stand-in's limit
    // Neither the old yaml nor the old checksum may change, and the folder must hold only the
    // pair. A half-written dump or checksum must not be left behind or moved into place.
    EXPECT_EQ(yaml, readText(file().yamlPath()));
    EXPECT_EQ(checksum, readText(file().checksumPath()));
    EXPECT_EQ((std::vector<std::string>{"zarl_params.md5sum", "zarl_params.yaml"}), folderEntries(folder_));
  }
}

TEST_F(ParamFileTest, ALoadWhoseToolHangsFailsAtTheLimitAndChangesNothing)
{
  using namespace std::chrono_literals;
  std::string error;
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
  // foo is changed after the save, so a load that ran at all would bring back "1.5". The check
  // further down expects "changed".
  ros::param::set("/pf/parameters/zarl/foo", std::string("changed"));

  char dir_template[] = "/tmp/knob_tools_XXXXXX";
  const std::string tools_dir = mkdtemp(dir_template);
  ParamFileTools tools;
  tools.rosparam = tools_dir + "/rosparam";
  tools.rosparam_time_limit = 1s;
  writeText(tools.rosparam, "#!/bin/sh\nexec sleep 1000\n");
  chmod(tools.rosparam.c_str(), 0755);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ParamFile(folder_, ros::master::getURI(), tools).load("/pf/parameters", &error));
  // 10 s leaves room above the 1 s limit but is well below the 1000 s the sleep would take
  // unkilled.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  // The load error names the yaml path and the tool path, followed by the runner's time-limit
  // message.
  EXPECT_NE(std::string::npos, error.find("rosparam load of " + file().yamlPath() + " failed: " + tools.rosparam +
                                          " did not end within its time limit of 1 s"))
      << error;
  EXPECT_EQ("changed", getText("/pf/parameters/zarl/foo"));
  unlink(tools.rosparam.c_str());
  rmdir(tools_dir.c_str());
}

TEST_F(ParamFileTest, ASaveIntoAMissingFolderFails)
{
  std::string error;
  // The save fails both when the folder does not exist and when the folder path is empty, and the
  // last check shows that the save does not create the missing folder.
  EXPECT_FALSE(ParamFile(folder_ + "/missing", ros::master::getURI()).save("/pf/parameters", &error));
  EXPECT_FALSE(ParamFile("", ros::master::getURI()).save("/pf/parameters", &error));
  EXPECT_FALSE(exists(folder_ + "/missing"));
}

TEST_F(ParamFileTest, LoadPutsTheSavedValuesBackAndKeepsOtherEntries)
{
  std::string error;
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
  // added_later exists only on the server. Keeping it after the load shows that a load sets the
  // saved entries without clearing the subtree first.
  ros::param::set("/pf/parameters/zarl/foo", std::string("changed"));
  ros::param::set("/pf/parameters/zarl/added_later", std::string("x"));

  ASSERT_TRUE(file().load("/pf/parameters", &error)) << error;
  EXPECT_EQ("1.5", getText("/pf/parameters/zarl/foo"));
  EXPECT_EQ("x", getText("/pf/parameters/zarl/added_later"));
  XmlRpc::XmlRpcValue entry;
  ASSERT_TRUE(ros::param::get("/pf/parameters/autopilot/MPC_X", entry));
  // The list entry comes back from the yaml with 5.0 as its first element.
  EXPECT_DOUBLE_EQ(5.0, static_cast<double>(entry[0]));
}

TEST_F(ParamFileTest, LoadRefusesAMissingOrDamagedPairAndChangesNothing)
{
  const struct
  {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*damage)(const ParamFile&);
  } cases[] = {
      {"no files",
       [](const ParamFile& f) {
         unlink(f.yamlPath().c_str());
         unlink(f.checksumPath().c_str());
       }},
      {"no checksum", [](const ParamFile& f) { unlink(f.checksumPath().c_str()); }},
      {"no parameter file", [](const ParamFile& f) { unlink(f.yamlPath().c_str()); }},
      {"one byte changed",
       [](const ParamFile& f) {
         std::string yaml = readText(f.yamlPath());
         // "9.5" has the same length as "1.5", so the file keeps its size and only the checksum
         // can tell the change.
         yaml.replace(yaml.find("1.5"), 3, "9.5");
         writeText(f.yamlPath(), yaml);
       }},
      {"truncated", [](const ParamFile& f) { writeText(f.yamlPath(), readText(f.yamlPath()).substr(0, 20)); }},
      {"checksum not hex", [](const ParamFile& f) { writeText(f.checksumPath(), "garbage\n"); }},
      {"checksum empty", [](const ParamFile& f) { writeText(f.checksumPath(), ""); }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string error;
    // foo is reset to "1.5" before each save because the previous case left it as "current".
    ros::param::set("/pf/parameters/zarl/foo", std::string("1.5"));
    ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
    c.damage(file());
    // foo is set to "current" only after the damage, so any load that went ahead would overwrite
    // it. The last check of the loop shows that none did.
    ros::param::set("/pf/parameters/zarl/foo", std::string("current"));

    error.clear();
    EXPECT_FALSE(file().load("/pf/parameters", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ("current", getText("/pf/parameters/zarl/foo"));
  }
}

TEST_F(ParamFileTest, StartUpLoadRestoresTheSavedFileOfTheNamespace)
{
  // With the namespace "pf", the start-up load works on /pf/parameters and on this folder's pair.
  ros::param::set("/global_namespace", std::string("pf"));
  // A folder with no pair makes the load return false and leaves the tree untouched.
  EXPECT_FALSE(loadSavedParameters(folder_));  // first start: nothing saved yet
  EXPECT_EQ("1.5", getText("/pf/parameters/zarl/foo"));

  std::string error;
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
  ros::param::set("/pf/parameters/zarl/foo", std::string("default"));

  EXPECT_TRUE(loadSavedParameters(folder_));
  EXPECT_EQ("1.5", getText("/pf/parameters/zarl/foo"));

  // A damaged file is not loaded; it is kept aside, where no save reaches it.
  const std::string damaged = readText(file().yamlPath()) + "extra: x\n";
  writeText(file().yamlPath(), damaged);
  ros::param::set("/pf/parameters/zarl/foo", std::string("default"));
  EXPECT_FALSE(loadSavedParameters(folder_));
  EXPECT_EQ("default", getText("/pf/parameters/zarl/foo"));
  // The damaged pair is renamed with a failed-check- suffix instead of being deleted, so a later
  // save of zarl_params.yaml cannot overwrite it.
  const auto names = folderEntries(folder_);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(0u, names[0].find("zarl_params.md5sum.failed-check-")) << names[0];
  EXPECT_EQ(0u, names[1].find("zarl_params.yaml.failed-check-")) << names[1];
  // The kept-aside yaml holds the damaged text unchanged.
  EXPECT_EQ(damaged, readText(folder_ + "/" + names[1]));
}

// What an interrupted save can leave besides the pair, and what the next
// start makes of it: a complete pending pair (or pending checksum) finishes
// the save, anything else is removed and the previous pair stays.
TEST_F(ParamFileTest, StartUpFinishesOrDropsAnInterruptedSave)
{
  std::string error;
  // A save writes the pending pair as hidden .new files in the same folder before they replace the
  // pair.
  const std::string pending_yaml = folder_ + "/.zarl_params.yaml.new";
  const std::string pending_checksum = folder_ + "/.zarl_params.md5sum.new";
  // The new pair as a save writes it: the dump of foo "new" and its checksum
  // line under the final name.
  ros::param::set("/pf/parameters/zarl/foo", std::string("new"));
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
  const std::string new_yaml = readText(file().yamlPath());
  // The checksum line names the final yaml path, so a pending checksum can be moved into place
  // without being rewritten.
  const std::string new_checksum = readText(file().checksumPath());

  const struct
  {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // written over the old pair
    // This is the value foo must have after the start-up load: "old" when the previous pair stays,
    // "new" when the interrupted save is finished.
    const char* expected;
  } cases[] = {
      {"half of the dump", {{pending_yaml, new_yaml.substr(0, 30)}}, "old"},
      {"dump, half of its checksum", {{pending_yaml, new_yaml}, {pending_checksum, new_checksum.substr(0, 20)}}, "old"},
      {"a checksum of another dump", {{pending_yaml, new_yaml + "x: y\n"}, {pending_checksum, new_checksum}}, "old"},
      {"the pending pair", {{pending_yaml, new_yaml}, {pending_checksum, new_checksum}}, "new"},
      {"the new file renamed, its checksum not",
       {{file().yamlPath(), new_yaml}, {pending_checksum, new_checksum}},
       "new"},
      {"temporary files of an earlier version",
       {{folder_ + "/.zarl_params.yaml.Ab12Cd", new_yaml}, {folder_ + "/.zarl_params.md5sum.Xy34Zw", new_checksum}},
       "old"},
  };
  ros::param::set("/global_namespace", std::string("pf"));
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Every case starts from a complete "old" pair saved afresh.
    ros::param::set("/pf/parameters/zarl/foo", std::string("old"));
    ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;
    // In the "renamed" case, the final yaml itself is overwritten with the new dump, leaving a new
    // yaml beside the old checksum.
    for (const auto& f : c.files)
      writeText(f.first, f.second);
    // foo is set to "default" so that the value after the load shows which pair was loaded.
    ros::param::set("/pf/parameters/zarl/foo", std::string("default"));

    // The load succeeds in every case, because either the finished pending pair or the kept
    // previous pair matches its checksum.
    EXPECT_TRUE(loadSavedParameters(folder_));
    EXPECT_EQ(c.expected, getText("/pf/parameters/zarl/foo"));
    // Afterwards only the pair remains: pending and foreign temporary files are either moved into
    // place or removed.
    EXPECT_EQ((std::vector<std::string>{"zarl_params.md5sum", "zarl_params.yaml"}), folderEntries(folder_));
    EXPECT_TRUE(file().verify(&error)) << error;
  }
}

TEST_F(ParamFileTest, StartUpLoadRefusesANamespaceThatIsNotAPlainName)
{
  const std::string marker = folder_ + "/X";
  // The namespace text carries a shell command that would create the marker file if it ever
  // reached a shell.
  ros::param::set("/global_namespace", "pf;touch " + marker);
  std::string error;
  // The pair is still saved under /pf/parameters, so the refusal below can only come from the
  // namespace check, not from a missing file.
  ASSERT_TRUE(file().save("/pf/parameters", &error)) << error;

  EXPECT_FALSE(loadSavedParameters(folder_));
  // The marker's absence shows that the command in the name was not run.
  EXPECT_FALSE(exists(marker));
}
