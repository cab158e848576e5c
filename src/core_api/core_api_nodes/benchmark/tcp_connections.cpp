#include "tcp_connections.h"

#include <fstream>
#include <sstream>

#include <ros/master.h>
#include <ros/network.h>
#include <ros/this_node.h>

namespace connection_count {

namespace {

void read_table(const char* path, uint16_t server_port, std::set<std::string>& ends)
{
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) {
      continue;
    }
    const std::size_t local_colon = local.rfind(':');
    const std::size_t remote_colon = remote.rfind(':');
    if (local_colon == std::string::npos || remote_colon == std::string::npos || state == "0A") {  // 0A: listening
      continue;
    }
    // Each connection shows as the client's socket, the server's, or both
    // (whichever side closed first keeps its socket for a while): either way
    // its client end names it.
    if (std::stoul(remote.substr(remote_colon + 1), nullptr, 16) == server_port) {
      ends.insert(local);
    } else if (std::stoul(local.substr(local_colon + 1), nullptr, 16) == server_port) {
      ends.insert(remote);
    }
  }
}

}  // namespace

std::set<std::string> client_ends(uint16_t server_port)
{
  std::set<std::string> ends;
  read_table("/proc/net/tcp", server_port, ends);
  read_table("/proc/net/tcp6", server_port, ends);
  return ends;
}

std::size_t opened_between(const std::set<std::string>& before, const std::set<std::string>& after)
{
  std::size_t opened = 0;
  for (const std::string& end : after) {
    if (before.count(end) == 0) {
      ++opened;
    }
  }
  return opened;
}

uint16_t service_port(const std::string& resolved_service_name)
{
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  args[1] = resolved_service_name;
  if (!ros::master::execute("lookupService", args, result, payload, false)) {
    return 0;
  }
  // rosrpc://host:port
  std::string host;
  uint32_t port = 0;
  std::string uri = static_cast<std::string>(payload);
  const std::string scheme = "rosrpc://";
  if (uri.compare(0, scheme.size(), scheme) == 0) {
    uri = "http://" + uri.substr(scheme.size());
  }
  if (!ros::network::splitURI(uri, host, port)) {
    return 0;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace connection_count
