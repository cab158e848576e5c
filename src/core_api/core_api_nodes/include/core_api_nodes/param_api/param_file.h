// The saved parameter file "zarl_params.yaml" and its checksum file
// "zarl_params.md5sum" in one folder. The file is written and read by the
// rosparam tool (its YAML form) and checked with md5sum, both started with an
// argument vector.
#pragma once

#include <string>

namespace core_api_nodes {

class ParamFile {
 public:
  // folder: where the pair lives; master_uri: the ROS master that rosparam
  // talks to (the one this process uses).
  ParamFile(std::string folder, std::string master_uri);

  std::string yamlPath() const;
  std::string checksumPath() const;

  // Dumps the parameter subtree `root` ("/ns/parameters") to the file and
  // writes its checksum. Both are written to temporary files first and then
  // renamed into place, so a failed save leaves the previous pair as it was.
  // On failure *error says why.
  bool save(const std::string& root, std::string* error) const;

  // True when the parameter file exists (whether or not it is sound).
  bool present() const;

  // True when the file exists and its digest matches the checksum file.
  bool verify(std::string* error) const;

  // Loads the file into the subtree `root` after verifying it; nothing is
  // loaded when the check fails.
  bool load(const std::string& root, std::string* error) const;

 private:
  bool md5Of(const std::string& path, std::string* digest, std::string* error) const;
  int rosparam(const std::string& command, const std::string& path,
               const std::string& root) const;

  std::string folder_;
  std::string master_uri_;
};

}  // namespace core_api_nodes
