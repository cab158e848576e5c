// libboardid: which board or run environment the system runs on.
//
// The answer is one of the device-type strings ("ZarlPODv1.0" for the flight
// computer, other board names, or a run-environment name such as "laptop"),
// detected once and cached in `device_type` for the life of the process.
#pragma once

#include <string>

// Board string of the system's own flight computer (the board gate).
constexpr const char* FLIGHT_COMPUTER_BOARD = "ZarlPODv1.0";

// Status values of find_device_type().
constexpr int DEVICE_TYPE_FOUND = 0;
constexpr int DEVICE_TYPE_NOT_FOUND = -1;

// Cached device type; empty until a detection succeeds. A test may preset it
// before any node runs to take a board-gated path.
extern std::string device_type;

// A copy of the cached device type; detects first while the cache is empty.
// Empty when detection failed (the next call detects again).
std::string get_device_type();

// Runs the board probes and stores the outcome in `device_type`.
int find_device_type();

// 1 when the simulator key file names a simulator flight stack, else 0.
int check_if_zarlsim();
