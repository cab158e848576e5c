// Ending a benchmark that roslaunch started, without alarm: the benchmark
// stops the nodes it measured one by one, in an order that gives none of them
// cause to complain, prints its report, and then ends the run; both as Ctrl-C
// does. roslaunch's own way, a required node, prints "REQUIRED process [...]
// has died!" in red even for a clean exit and stops every node at once (a
// node still talking to another that is gone then logs errors).
//
// Header only. The nodes must run on this machine (their processes are
// watched through /proc).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <ros/master.h>
#include <ros/network.h>
#include <ros/ros.h>
#include <xmlrpcpp/XmlRpcClient.h>

namespace zarl_common
{

// How long a node has to end once asked to.
constexpr double kNodeStopLimit_s = 20.0;
// How often a node's process is looked at while it ends.
constexpr std::chrono::milliseconds kProcessPollPeriod{20};
// The program whose run a benchmark may end.
constexpr char kLaunchProgram[] = "roslaunch";
// roslaunch's own node, which roslaunch ends itself.
constexpr char kRosoutNode[] = "/rosout";

namespace detail
{

// The XML-RPC API of a running node; empty when the master does not know it.
inline std::string node_api(const std::string& node_name)
{
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  args[1] = node_name;
  if (!ros::master::execute("lookupNode", args, result, payload, false))
    return std::string();
  return static_cast<std::string>(payload);
}

// Calls `method` of a node's XML-RPC API with this node's name as the one
// argument; true when the node answered with success.
inline bool call_node(const std::string& api, const std::string& method, XmlRpc::XmlRpcValue& answer)
{
  std::string host;
  uint32_t port = 0;
  if (!ros::network::splitURI(api, host, port))
    return false;
  XmlRpc::XmlRpcClient client(host.c_str(), static_cast<int>(port), "/");
  XmlRpc::XmlRpcValue args;
  args[0] = ros::this_node::getName();
  return client.execute(method.c_str(), args, answer) && answer.getType() == XmlRpc::XmlRpcValue::TypeArray &&
         answer.size() == 3 && static_cast<int>(answer[0]) == 1;
}

enum class ProcessState
{
  RUNNING,
  ENDED,     // a zombie: its parent has not collected it yet
  COLLECTED  // gone
};

inline ProcessState process_state(int pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return ProcessState::COLLECTED;
  const std::size_t close = line.rfind(')');
  const bool zombie = close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0;
  return zombie ? ProcessState::ENDED : ProcessState::RUNNING;
}

// The last part of a path: "/usr/bin/roslaunch" gives "roslaunch".
inline std::string base_name(const std::string& path)
{
  const std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// True when the process runs `program`: its command line names it as the
// program, or, for a Python script, as the interpreter's first argument.
// Any other argument that names it (a shell script given it) does not count.
inline bool runs_program(int pid, const std::string& program)
{
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string executable;
  std::string script;
  std::getline(cmdline, executable, '\0');
  std::getline(cmdline, script, '\0');
  const std::string runner = base_name(executable);
  return runner == program || (runner.compare(0, 6, "python") == 0 && base_name(script) == program);
}

}  // namespace detail

// The process id of a running node, asked from the node itself over its ROS
// API; -1 when it cannot be asked.
inline int node_pid(const std::string& node_name)
{
  const std::string api = detail::node_api(node_name);
  XmlRpc::XmlRpcValue answer;
  if (api.empty() || !detail::call_node(api, "getPid", answer))
    return -1;
  return static_cast<int>(answer[2]);
}

// Stops a node as Ctrl-C does (SIGINT to its process, whose id the node
// gives over its ROS API) and waits, at most limit_s, until its parent
// (roslaunch) has collected it, so that roslaunch's line about it comes
// first. True when it ended; also true for a node the master no longer knows.
inline bool stop_node(const std::string& node_name, double limit_s = kNodeStopLimit_s)
{
  if (detail::node_api(node_name).empty())
    return true;
  const int pid = node_pid(node_name);
  if (pid <= 0 || kill(pid, SIGINT) != 0)
    return false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (detail::process_state(pid) != detail::ProcessState::COLLECTED && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(kProcessPollPeriod);
  return detail::process_state(pid) != detail::ProcessState::RUNNING;
}

// Stops every other node in this program's namespace (but rosout), one by
// one: the nodes whose base names `order` lists in that order (those that
// command others first), then the rest. Returns the nodes that did not stop.
inline std::vector<std::string> stop_namespace_nodes(const std::vector<std::string>& order)
{
  std::vector<std::string> nodes;
  ros::master::getNodes(nodes);
  const std::string prefix = ros::this_node::getNamespace() == "/" ? "/" : ros::this_node::getNamespace() + "/";
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const std::string& name) {
                               return name.compare(0, prefix.size(), prefix) != 0 ||
                                      name == ros::this_node::getName() || name == kRosoutNode;
                             }),
              nodes.end());
  const auto rank = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name.substr(name.rfind('/') + 1)) - order.begin();
  };
  std::stable_sort(nodes.begin(), nodes.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  std::vector<std::string> not_stopped;
  for (const std::string& node : nodes)
  {
    if (!stop_node(node))
      not_stopped.push_back(node);
  }
  return not_stopped;
}

// Ends the roslaunch run that started this program, as Ctrl-C does: roslaunch
// stops what still runs (rosout, the master it started, this program) and
// exits 0. Nothing is sent, and false returned, when this program's parent is
// not roslaunch.
inline bool end_launch_run()
{
  const pid_t parent = getppid();
  if (parent <= 1 || !detail::runs_program(parent, kLaunchProgram))
    return false;
  return kill(parent, SIGINT) == 0;
}

}  // namespace zarl_common
