// Counts the TCP connections made to a local server port, from the kernel's
// socket tables (/proc/net/tcp and tcp6), whatever process made them. A
// connection closed on loopback stays in the tables for a while (TIME_WAIT on
// the side that closed first), so the client ends before and after a run of
// calls tell how many connections the run opened. Loopback connections may
// reuse the port of one in TIME_WAIT; the socket inodes tell such a new
// connection from the old one while it is open.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace connection_count
{

// Client end ("address:port" as the kernel writes it) of each connection to
// `server_port` that the tables still hold, with the inodes of its open
// sockets (none once it is closed).
using ClientEnds = std::map<std::string, std::set<unsigned long>>;

ClientEnds client_ends(uint16_t server_port);

// How many connections of `after` are not in `before`.
std::size_t opened_between(const ClientEnds& before, const ClientEnds& after);

// Sockets of connections to `server_port` whose other end has closed while
// they are still open (TCP close wait): a program that has not yet noticed
// that its peer went away.
std::size_t sockets_left_open_by_peer(uint16_t server_port);

// The TCP port of a ROS service, looked up at the master; 0 when unknown.
uint16_t service_port(const std::string& resolved_service_name);

}  // namespace connection_count
