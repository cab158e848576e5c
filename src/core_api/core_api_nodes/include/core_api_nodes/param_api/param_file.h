// The saved parameter file "zarl_params.yaml" and its checksum file
// "zarl_params.md5sum" in one folder. The file is written and read by the
// rosparam tool (its YAML form) and checked with md5sum, both started with an
// argument vector and a time limit: a tool that hangs is killed at its limit
// and the operation fails like any other failed run of the tool.
//
// A save writes the new pair under pending names first, makes both durable,
// then renames the parameter file and then the checksum file into place. A
// save cut short at any instant (process killed, power lost) therefore leaves
// either the previous pair or a pending checksum that completes the new one;
// recoverInterruptedSave() finishes or drops such a save at the next start.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace param_api
{

// The programs a ParamFile runs, and how long each may take. A save holds
// knobkeeper's file lock while they run.
struct ParamFileTools
{
  std::string rosparam = "rosparam";  // looked up on PATH unless it holds a "/"
  std::string md5sum = "md5sum";
  // rosparam is a Python program that talks to the master: seconds on a busy
  // companion computer; md5sum of a small file: well below one.
  std::chrono::milliseconds rosparam_time_limit{30000};
  std::chrono::milliseconds md5sum_time_limit{10000};
};

class ParamFile
{
 public:
  // folder: where the pair lives; master_uri: the ROS master that rosparam
  // talks to (the one this process uses).
  ParamFile(std::string folder, std::string master_uri, ParamFileTools tools = ParamFileTools());

  std::string yamlPath() const;
  std::string checksumPath() const;

  // A parameter file that failed its check and was moved out of the way.
  struct KeptAside
  {
    std::string path;    // where it is now; empty when nothing was moved
    std::string reason;  // why it failed its check
  };

  // Dumps the parameter subtree `root` ("/ns/parameters") to the file and
  // writes its checksum. A failed save leaves the previous pair as it was.
  // A parameter file that fails its check is never overwritten: it is first
  // kept aside (see keepAside), and *kept_aside tells where and why. On
  // failure *error says why.
  bool save(const std::string& root, std::string* error, KeptAside* kept_aside = nullptr) const;

  // True when the parameter file exists (whether or not it is sound).
  bool present() const;

  // What a look at the pair finds.
  enum class Check
  {
    kSound,      // the file matches its checksum
    kMissing,    // no parameter file
    kUnsound,    // the file does not match, or its checksum file is missing or malformed
    kUnchecked,  // the check itself could not run (folder unknown, md5sum failed)
  };
  Check check(std::string* error) const;

  // True when the file exists and its digest matches the checksum file.
  bool verify(std::string* error) const;

  // Loads the file into the subtree `root` after verifying it; nothing is
  // loaded when the check fails. *checked, when given, receives the check's
  // outcome (so a caller learns why without checking the file again).
  bool load(const std::string& root, std::string* error, Check* checked = nullptr) const;

  // Moves a parameter file that failed its check, and its checksum file, to
  // names that say so ("zarl_params.yaml.failed-check-<UTC time>"), so that
  // nothing overwrites them. *kept_aside receives the parameter file's new path.
  bool keepAside(std::string* kept_aside, std::string* error) const;

  // Finishes a save that was cut short after its pending pair was complete,
  // and removes whatever else interrupted saves left in the folder. Returns
  // one line per thing done (for the log); empty when there was nothing.
  std::vector<std::string> recoverInterruptedSave() const;

  // A mark on disk while a load has turned the autopilot's automatic
  // parameter saving off, so that the next start can turn it back on when
  // the load never finished.
  bool markLoadUnfinished(std::string* error) const;
  void clearLoadMark() const;
  bool loadUnfinished() const;

 private:
  std::string pendingYamlPath() const;
  std::string pendingChecksumPath() const;
  std::string loadMarkPath() const;
  bool md5Of(const std::string& path, std::string* digest, std::string* error) const;
  // Runs "rosparam <command> <path> <root>"; on failure *error says how it ended.
  bool rosparam(const std::string& command, const std::string& path, const std::string& root, std::string* error) const;

  std::string folder_;
  std::string master_uri_;
  ParamFileTools tools_;
};

}  // namespace param_api
