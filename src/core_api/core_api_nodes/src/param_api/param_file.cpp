/*
 * Keeps a folder's parameter file and its md5 checksum file in step on disk. save writes the
 * parameter tree through the rosparam tool under pending names and records the digest that md5sum
 * reports. It flushes both files and the folder, then renames the parameter file and then the
 * checksum file into place; a current file that fails its check is first renamed aside. check,
 * verify and load compare the file's digest with the recorded one, and load hands the file to
 * rosparam only on a match. recoverInterruptedSave finishes a save that stopped between its
 * renames and deletes leftover pending names; the load mark is a file that exists from
 * markLoadUnfinished until clearLoadMark.
 */
#include "core_api_nodes/param_api/param_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <zarl_common/process_runner.h>

#include "core_api_nodes/param_api/param_logic.h"

namespace param_api
{

namespace
{

// Final names inside folder_; yamlPath and checksumPath join them to the folder.
const char* const kYamlName = "zarl_params.yaml";
const char* const kChecksumName = "zarl_params.md5sum";
// Every name a save works under before the rename starts with this; whatever
// carries it at start is left over from an interrupted save.
const char* const kPendingPrefix = ".zarl_params.";
const char* const kPendingSuffix = ".new";
// Its presence alone is the mark: loadUnfinished only tests whether the file exists.
const char* const kLoadMarkName = "zarl_params.load_unfinished";
// Goes between a final name and the UTC stamp when keepAside moves a failed pair out of the way.
const char* const kKeptAsideTag = ".failed-check-";

// A file removed again when the save that writes it stops early.
class PendingFile
{
 public:
  // Removes whatever a stopped save left under the same name, so the new save starts from nothing.
  explicit PendingFile(std::string path) : path_(std::move(path)) { unlink(path_.c_str()); }
  ~PendingFile()
  {
    // An empty path means release() ran and the name now belongs to the final file.
    if (!path_.empty())
      unlink(path_.c_str());
  }
  // Not copyable, so only one object ever unlinks a given pending name.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }
  // After a successful rename the pending name no longer exists.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Loops because write may take fewer bytes than asked. It retries on EINTR and returns false on
// any other error, which leaves a partly written file.
bool writeAll(int fd, const std::string& text)
{
  std::size_t written = 0;
  while (written < text.size())
  {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0)
    {
      if (errno == EINTR)
        continue;
      return false;
    }
    // n is never negative here, so the cast cannot wrap.
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a whole file and flushes it to disk.
bool writeDurably(const std::string& path, const std::string& text)
{
  // O_TRUNC discards the old contents, and a newly created file gets mode 0644.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // close always runs. Its result also counts, because a write error can surface only when the
  // file is closed.
  const bool ok = writeAll(fd, text) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// Flushes a file that another program wrote to disk.
bool syncPath(const std::string& path)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = fsync(fd) == 0;
  // Only the fsync result matters here; a failed close does not change the answer.
  close(fd);
  return ok;
}

// Makes the names in a folder (creations, renames, removals) durable.
bool syncFolder(const std::string& folder)
{
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Reads the whole file as bytes. It fails only when the file cannot be opened or the stream
// breaks, so an empty file gives empty text and true.
bool readFile(const std::string& path, std::string* text)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return !in.bad();
}

bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
  // When text is shorter than the prefix, the compared part is all of text, which differs from the
  // prefix, so the result is false.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A folder that cannot be opened gives an empty list, so the caller cannot tell it apart from an
// empty folder.
std::vector<std::string> folderEntries(const std::string& folder)
{
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return names;
  while (const dirent* entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  return names;
}

// "20240131T235959Z": when a file was kept aside, in UTC.
std::string utcStamp()
{
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The stamp takes 16 characters plus the terminator, well inside 32.
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

ParamFile::ParamFile(std::string folder, std::string master_uri, ParamFileTools tools)
    : folder_(std::move(folder)), master_uri_(std::move(master_uri)), tools_(std::move(tools))
{}

std::string ParamFile::yamlPath() const
{
  return folder_ + "/" + kYamlName;
}
std::string ParamFile::checksumPath() const
{
  return folder_ + "/" + kChecksumName;
}
std::string ParamFile::pendingYamlPath() const
{
  // Gives folder_ + "/.zarl_params.yaml.new". Both pending names carry kPendingPrefix, so the
  // sweep in recoverInterruptedSave removes them.
  return folder_ + "/" + kPendingPrefix + "yaml" + kPendingSuffix;
}
std::string ParamFile::pendingChecksumPath() const
{
  return folder_ + "/" + kPendingPrefix + "md5sum" + kPendingSuffix;
}
std::string ParamFile::loadMarkPath() const
{
  return folder_ + "/" + kLoadMarkName;
}

// Runs the rosparam tool as "rosparam <command> <path> <root>". ROS_MASTER_URI is set only when a
// master URI was given. The error message names root for a dump and the file path for any other
// command.
bool ParamFile::rosparam(const std::string& command, const std::string& path, const std::string& root,
                         std::string* error) const
{
  zarl_common::ProcessRun run;
  run.argv = {tools_.rosparam, command, path, root};
  if (!master_uri_.empty())
    run.env["ROS_MASTER_URI"] = master_uri_;
  run.time_limit = tools_.rosparam_time_limit;
  const zarl_common::ProcessResult result = zarl_common::run_process(run);
  if (result.succeeded())
    return true;
  *error = "rosparam " + command + " of " + (command == "dump" ? root : path) + " failed: " + tools_.rosparam + " " +
           zarl_common::describe(result, run.time_limit);
  return false;
}

// Runs md5sum on path and parses its captured output with parseChecksum. On failure only *error is
// set; *digest keeps its old value.
bool ParamFile::md5Of(const std::string& path, std::string* digest, std::string* error) const
{
  std::string output;
  zarl_common::ProcessRun run;
  run.argv = {tools_.md5sum, path};
  run.captured_stdout = &output;
  run.time_limit = tools_.md5sum_time_limit;
  const zarl_common::ProcessResult result = zarl_common::run_process(run);
  if (!result.succeeded())
  {
    *error = "md5sum failed for " + path + ": " + tools_.md5sum + " " + zarl_common::describe(result, run.time_limit);
    return false;
  }
  const auto parsed = param_logic::parseChecksum(output);
  if (!parsed)
  {
    *error = "md5sum gave no digest for " + path;
    return false;
  }
  *digest = *parsed;
  return true;
}

bool ParamFile::save(const std::string& root, std::string* error, KeptAside* kept_aside) const
{
  if (folder_.empty())
  {
    *error = "parameter folder not found";
    return false;
  }
  // A file that fails its check may be all that is left of the user's
  // parameters: it goes aside before anything new is written.
  KeptAside aside;
  // Only kUnsound moves the file aside. When the check cannot run (kUnchecked) or there is no file
  // (kMissing), nothing is moved, and the rename below replaces any existing file.
  if (check(&aside.reason) == Check::kUnsound)
  {
    if (!keepAside(&aside.path, error))
      return false;
    if (kept_aside)
      *kept_aside = aside;
  }

  // Constructing these removes stale pending files. Each early return below then deletes whatever
  // was written, because the destructors unlink names that were not released.
  PendingFile yaml(pendingYamlPath());
  PendingFile checksum(pendingChecksumPath());
  // The dump goes to the pending name, so the current file stays untouched until the rename.
  if (!rosparam("dump", yaml.path(), root, error))
    return false;
  std::string digest;
  if (!md5Of(yaml.path(), &digest, error))
    return false;
  // The checksum line names the file under its final name. Both pending
  // files and their names are on disk before the first rename, so that a
  // start after a crash finds the new pair complete.
  if (!writeDurably(checksum.path(), param_logic::checksumLine(digest, yamlPath())) || !syncPath(yaml.path()) ||
      !syncFolder(folder_))
  {
    *error = "cannot write the parameter files in " + folder_ + ": " + std::strerror(errno);
    return false;
  }
  // rename replaces the old file in one step; a reader sees either the old file or the new one.
  if (rename(yaml.path().c_str(), yamlPath().c_str()) != 0)
  {
    *error = "cannot rename the parameter file into place: " + std::string(std::strerror(errno));
    return false;
  }
  // The pending name no longer exists, so the destructor must not unlink it.
  yaml.release();
  // If this rename fails, the new parameter file sits beside the old checksum, and check reports
  // kUnsound until recovery moves the pending checksum in.
  if (rename(checksum.path().c_str(), checksumPath().c_str()) != 0)
  {
    // The pending checksum stays: it matches the new file, and the next
    // start puts it into place.
    checksum.release();
    *error = "cannot rename the checksum file into place: " + std::string(std::strerror(errno));
    return false;
  }
  checksum.release();
  // Both files are already in place, so a failed folder sync does not fail the save.
  syncFolder(folder_);
  return true;
}

// Only tests whether the file exists; it says nothing about whether it matches its checksum.
bool ParamFile::present() const
{
  return !folder_.empty() && exists(yamlPath());
}

// Outcomes: kUnchecked when no folder is set or md5sum fails, kMissing when the parameter file is
// absent, kUnsound when the checksum file is missing, malformed or different, and kSound on a
// match.
ParamFile::Check ParamFile::check(std::string* error) const
{
  if (folder_.empty())
  {
    *error = "parameter folder not found";
    return Check::kUnchecked;
  }
  if (!exists(yamlPath()))
  {
    *error = "no parameter file " + yamlPath();
    return Check::kMissing;
  }
  std::string recorded_text;
  if (!readFile(checksumPath(), &recorded_text))
  {
    *error = "parameter file " + yamlPath() + " has no checksum file " + checksumPath();
    return Check::kUnsound;
  }
  const auto recorded = param_logic::parseChecksum(recorded_text);
  if (!recorded)
  {
    *error = "parameter file " + yamlPath() + " has a malformed checksum file " + checksumPath();
    return Check::kUnsound;
  }
  std::string actual;
  // md5Of has already filled *error. The file's state stays unknown, so this is not reported as
  // kUnsound.
  if (!md5Of(yamlPath(), &actual, error))
    return Check::kUnchecked;
  // parseChecksum lowercases both digests, so a recorded digest in capitals still matches.
  if (actual != *recorded)
  {
    *error = "parameter file " + yamlPath() + " does not match its checksum";
    return Check::kUnsound;
  }
  return Check::kSound;
}

bool ParamFile::verify(std::string* error) const
{
  return check(error) == Check::kSound;
}

// Loads only a kSound file. *checked lets the caller tell a missing file from an unsound one or
// one that could not be checked.
bool ParamFile::load(const std::string& root, std::string* error, Check* checked) const
{
  const Check found = check(error);
  if (checked)
    *checked = found;
  if (found != Check::kSound)
    return false;
  if (!rosparam("load", yamlPath(), root, error))
    return false;
  return true;
}

bool ParamFile::keepAside(std::string* kept_aside, std::string* error) const
{
  // A name no earlier file took.
  const std::string tag = kKeptAsideTag + utcStamp();
  std::string suffix = tag;
  // Tries the bare tag first, then appends "-2", "-3" and so on until neither the parameter file
  // nor the checksum file is taken under that suffix.
  for (int n = 2; exists(yamlPath() + suffix) || exists(checksumPath() + suffix); ++n)
  {
    suffix = tag + "-" + std::to_string(n);
  }
  if (rename(yamlPath().c_str(), (yamlPath() + suffix).c_str()) != 0)
  {
    *error = "cannot keep " + yamlPath() + " aside: " + std::strerror(errno);
    return false;
  }
  // Its checksum file goes with it, when there is one.
  rename(checksumPath().c_str(), (checksumPath() + suffix).c_str());
  syncFolder(folder_);
  *kept_aside = yamlPath() + suffix;
  return true;
}

std::vector<std::string> ParamFile::recoverInterruptedSave() const
{
  std::vector<std::string> done;
  if (folder_.empty())
    return done;

  std::string text;
  std::optional<std::string> digest;
  // An unreadable or malformed pending checksum leaves digest empty, so only the sweep below runs.
  if (readFile(pendingChecksumPath(), &text))
    digest = param_logic::parseChecksum(text);
  if (digest)
  {
    // The pending checksum is written last before the renames: with it the
    // new pair is complete, whether or not the parameter file was renamed.
    std::string actual, ignored;
    // Case one: the pending parameter file matches the recorded digest, so both renames are still
    // to do.
    if (exists(pendingYamlPath()) && md5Of(pendingYamlPath(), &actual, &ignored) && actual == *digest)
    {
      // The checksum moves only after the parameter file has moved, in the same order as save.
      if (rename(pendingYamlPath().c_str(), yamlPath().c_str()) == 0 &&
          rename(pendingChecksumPath().c_str(), checksumPath().c_str()) == 0)
      {
        done.push_back("completed an interrupted save: " + yamlPath());
      }
    }
    else if (!exists(pendingYamlPath()) && exists(yamlPath()) && md5Of(yamlPath(), &actual, &ignored) &&
             actual == *digest)
    {
      // Case two: the parameter file was already renamed and matches the digest, so only the
      // checksum rename is left.
      if (rename(pendingChecksumPath().c_str(), checksumPath().c_str()) == 0)
      {
        done.push_back("completed an interrupted save: " + checksumPath());
      }
    }
  }
  // Deletes every remaining name with the pending prefix, including a pending pair that did not
  // match or could not be renamed.
  for (const auto& name : folderEntries(folder_))
  {
    if (!startsWith(name, kPendingPrefix))
      continue;
    const std::string path = folder_ + "/" + name;
    if (unlink(path.c_str()) == 0)
      done.push_back("removed the left-over " + path);
  }
  if (!done.empty())
    syncFolder(folder_);
  return done;
}

// The mark is written and the folder flushed, so the mark survives a crash during the load.
bool ParamFile::markLoadUnfinished(std::string* error) const
{
  if (folder_.empty() || !writeDurably(loadMarkPath(), "load started\n") || !syncFolder(folder_))
  {
    *error = "cannot write " + loadMarkPath() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ParamFile::clearLoadMark() const
{
  if (folder_.empty())
    return;
  // The folder is flushed only when a mark was actually removed.
  if (unlink(loadMarkPath().c_str()) == 0)
    syncFolder(folder_);
}

bool ParamFile::loadUnfinished() const
{
  return !folder_.empty() && exists(loadMarkPath());
}

}  // namespace param_api
