#include "tcp_connections.h"

#include <fstream>
#include <sstream>

#include <ros/master.h>
#include <ros/network.h>
#include <ros/this_node.h>

namespace connection_count
{

namespace
{

// Calls `visit(client_end, state, inode)` for each socket of a connection to
// `server_port` in one of the kernel's tables; state as the kernel writes it
// ("01" established, "08" close wait, ...), inode 0 once the socket is closed.
template <class Visit>
void for_each_socket(const char* path, uint16_t server_port, Visit&& visit)
{
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line))
  {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
    {
      continue;
    }
    const std::size_t local_colon = local.rfind(':');
    const std::size_t remote_colon = remote.rfind(':');
    if (local_colon == std::string::npos || remote_colon == std::string::npos || state == "0A")
    {  // 0A: listening
      continue;
    }
    // Each connection shows as the client's socket, the server's, or both
    // (whichever side closed first keeps its socket for a while): either way
    // its client end names it.
    if (std::stoul(remote.substr(remote_colon + 1), nullptr, 16) == server_port)
    {
      visit(local, state, inode);
    }
    else if (std::stoul(local.substr(local_colon + 1), nullptr, 16) == server_port)
    {
      visit(remote, state, inode);
    }
  }
}

void read_table(const char* path, uint16_t server_port, ClientEnds& ends)
{
  for_each_socket(path, server_port, [&ends](const std::string& client_end, const std::string&, unsigned long inode) {
    std::set<unsigned long>& inodes = ends[client_end];
    if (inode != 0)
    {
      inodes.insert(inode);
    }
  });
}

}  // namespace

ClientEnds client_ends(uint16_t server_port)
{
  ClientEnds ends;
  read_table("/proc/net/tcp", server_port, ends);
  read_table("/proc/net/tcp6", server_port, ends);
  return ends;
}

std::size_t sockets_left_open_by_peer(uint16_t server_port)
{
  std::size_t open = 0;
  auto count = [&open](const std::string&, const std::string& state, unsigned long) {
    open += state == "08" ? 1 : 0;  // close wait
  };
  for_each_socket("/proc/net/tcp", server_port, count);
  for_each_socket("/proc/net/tcp6", server_port, count);
  return open;
}

std::size_t opened_between(const ClientEnds& before, const ClientEnds& after)
{
  std::size_t opened = 0;
  for (const auto& end : after)
  {
    const auto old = before.find(end.first);
    if (old == before.end())
    {
      ++opened;
      continue;
    }
    // The same port again: a new connection when its open sockets are new.
    bool shares_a_socket = false;
    for (unsigned long inode : end.second)
    {
      shares_a_socket = shares_a_socket || old->second.count(inode) > 0;
    }
    if (!end.second.empty() && !shares_a_socket)
    {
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
  if (!ros::master::execute("lookupService", args, result, payload, false))
  {
    return 0;
  }
  // rosrpc://host:port
  std::string host;
  uint32_t port = 0;
  std::string uri = static_cast<std::string>(payload);
  const std::string scheme = "rosrpc://";
  if (uri.compare(0, scheme.size(), scheme) == 0)
  {
    uri = "http://" + uri.substr(scheme.size());
  }
  if (!ros::network::splitURI(uri, host, port))
  {
    return 0;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace connection_count
