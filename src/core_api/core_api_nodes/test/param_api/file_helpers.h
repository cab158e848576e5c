// File helpers of knobkeeper's tests: whole files as text, whether a path is
// there, and the sorted names in a folder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <zarl_common/process_runner.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace param_test_files
{

inline std::string readText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Without "." and "..", sorted; empty when the folder cannot be read.
inline std::vector<std::string> folderEntries(const std::string& folder)
{
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return names;
  while (dirent* e = readdir(dir))
  {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a tool the way the node does (argument vector, time limit); true
// when it exits with status 0.
inline bool runTool(const std::vector<std::string>& argv, std::string* output = nullptr)
{
  zarl_common::ProcessRun run;
  run.argv = argv;
  run.captured_stdout = output;
  run.time_limit = std::chrono::seconds(30);
  return zarl_common::run_process(run).succeeded();
}

}  // namespace param_test_files
