// Starts a program with an argument vector, never through a shell, and waits
// for it. Used by knobkeeper for the rosparam and md5sum tools.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace core_api_nodes {

struct ProgramRun {
  // argv[0] is looked up on PATH; each element reaches the program unchanged.
  std::vector<std::string> argv;
  // Environment variables set for the program on top of this process's own.
  std::map<std::string, std::string> env;
  // When set, the program's standard output is read into *captured_stdout;
  // otherwise it shares this process's standard output.
  std::string* captured_stdout = nullptr;
};

// The program's exit status; -1 when it could not be started or did not
// exit normally (killed by a signal).
int runProgram(const ProgramRun& run);

}  // namespace core_api_nodes
