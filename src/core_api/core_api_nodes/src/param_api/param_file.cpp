#include "core_api_nodes/param_api/param_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "core_api_nodes/param_api/param_logic.h"
#include "core_api_nodes/param_api/program_runner.h"

namespace core_api_nodes {

namespace {

const char* const kYamlName = "zarl_params.yaml";
const char* const kChecksumName = "zarl_params.md5sum";

// A temporary file next to `target`, removed again unless released.
class TempFile {
 public:
  explicit TempFile(const std::string& folder, const std::string& name) {
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkstemp(buffer.data());
    if (fd_ >= 0) {
      path_ = buffer.data();
      fchmod(fd_, 0644);
    }
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // After a successful rename the temporary name no longer exists.
  void release() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Flushes a file that another program wrote to disk.
bool syncPath(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return !in.bad();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

ParamFile::ParamFile(std::string folder, std::string master_uri)
    : folder_(std::move(folder)), master_uri_(std::move(master_uri)) {}

std::string ParamFile::yamlPath() const { return folder_ + "/" + kYamlName; }
std::string ParamFile::checksumPath() const { return folder_ + "/" + kChecksumName; }

int ParamFile::rosparam(const std::string& command, const std::string& path,
                        const std::string& root) const {
  ProgramRun run;
  run.argv = {"rosparam", command, path, root};
  if (!master_uri_.empty()) run.env["ROS_MASTER_URI"] = master_uri_;
  return runProgram(run);
}

bool ParamFile::md5Of(const std::string& path, std::string* digest, std::string* error) const {
  std::string output;
  ProgramRun run;
  run.argv = {"md5sum", path};
  run.captured_stdout = &output;
  const int status = runProgram(run);
  if (status != 0) {
    *error = "md5sum failed for " + path;
    return false;
  }
  const auto parsed = param_logic::parseChecksum(output);
  if (!parsed) {
    *error = "md5sum gave no digest for " + path;
    return false;
  }
  *digest = *parsed;
  return true;
}

bool ParamFile::save(const std::string& root, std::string* error) const {
  if (folder_.empty()) {
    *error = "parameter folder not found";
    return false;
  }
  TempFile yaml(folder_, kYamlName);
  TempFile checksum(folder_, kChecksumName);
  if (!yaml.ok() || !checksum.ok()) {
    *error = "cannot create a temporary file in " + folder_ + ": " + std::strerror(errno);
    return false;
  }
  if (rosparam("dump", yaml.path(), root) != 0) {
    *error = "rosparam dump of " + root + " failed";
    return false;
  }
  std::string digest;
  if (!md5Of(yaml.path(), &digest, error)) return false;
  // The checksum line names the file under its final name.
  if (!writeAll(checksum.fd(), param_logic::checksumLine(digest, yamlPath())) ||
      fsync(checksum.fd()) != 0 || !syncPath(yaml.path())) {
    *error = "cannot write the parameter files in " + folder_;
    return false;
  }
  if (rename(yaml.path().c_str(), yamlPath().c_str()) != 0) {
    *error = "cannot rename the parameter file into place: " + std::string(std::strerror(errno));
    return false;
  }
  yaml.release();
  if (rename(checksum.path().c_str(), checksumPath().c_str()) != 0) {
    *error = "cannot rename the checksum file into place: " + std::string(std::strerror(errno));
    return false;
  }
  checksum.release();
  syncFolder(folder_);
  return true;
}

bool ParamFile::present() const { return !folder_.empty() && exists(yamlPath()); }

bool ParamFile::verify(std::string* error) const {
  if (folder_.empty()) {
    *error = "parameter folder not found";
    return false;
  }
  if (!exists(yamlPath())) {
    *error = "no parameter file " + yamlPath();
    return false;
  }
  std::string recorded_text;
  if (!readFile(checksumPath(), &recorded_text)) {
    *error = "cannot read the checksum file " + checksumPath();
    return false;
  }
  const auto recorded = param_logic::parseChecksum(recorded_text);
  if (!recorded) {
    *error = "malformed checksum file " + checksumPath();
    return false;
  }
  std::string actual;
  if (!md5Of(yamlPath(), &actual, error)) return false;
  if (actual != *recorded) {
    *error = "parameter file " + yamlPath() + " does not match its checksum";
    return false;
  }
  return true;
}

bool ParamFile::load(const std::string& root, std::string* error) const {
  if (!verify(error)) return false;
  if (rosparam("load", yamlPath(), root) != 0) {
    *error = "rosparam load of " + yamlPath() + " failed";
    return false;
  }
  return true;
}

}  // namespace core_api_nodes
