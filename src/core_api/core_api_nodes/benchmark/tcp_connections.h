// Counts the TCP connections made to a local server port, from the kernel's
// socket tables (/proc/net/tcp and tcp6), whatever process made them. A
// connection closed on loopback stays in the tables for a while (TIME_WAIT on
// the side that closed first), so the set of client ends before and after a
// run of calls tells how many connections the run opened.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace connection_count {

// Client ends ("address:port" as the kernel writes them) of the TCP
// connections to `server_port` that the tables still hold, in any state.
std::set<std::string> client_ends(uint16_t server_port);

// How many of `after` are not in `before`.
std::size_t opened_between(const std::set<std::string>& before, const std::set<std::string>& after);

// The TCP port of a ROS service, looked up at the master; 0 when unknown.
uint16_t service_port(const std::string& resolved_service_name);

}  // namespace connection_count
