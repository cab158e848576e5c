// Board detection logic, free of any global state.
#pragma once

#include <mutex>
#include <string>

#include "boardid/probe_environment.h"

namespace boardid
{

// Files and keys the probes read.
extern const char* const CPUINFO_PATH;             // "/proc/cpuinfo"
extern const char* const INIT_CGROUP_PATH;         // "/proc/1/cgroup"
extern const char* const TEGRA_CHIP_ID_PATH;       // tegra_fuse chip id
extern const char* const GPIO23_VALUE_PATH;        // first flight computer GPIO
extern const char* const SIMULATOR_KEY_FILE_PATH;  // "/zarl/config/zarl.config"

// Runs the probes in order and returns the device-type string, or "" when
// nothing could be told (the processor information cannot be read).
std::string detect_device_type(const ProbeEnvironment& env);

// True when the key file at `key_file_path` holds "--apm-sitl" or
// "--px4-sitl" under [updates] flight_stack. A missing or malformed file,
// group or key means no simulator.
bool key_file_names_simulator(const std::string& key_file_path);

// The cache behind get_device_type(): returns `cache` when set, otherwise
// detects under `lock`, stores a success and logs a failure. Concurrent first
// callers wait for one detection and all receive the same complete string.
std::string cached_device_type(std::string& cache, std::mutex& lock, const ProbeEnvironment& env);

}  // namespace boardid
