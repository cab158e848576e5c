#include "core_api_nodes/param_api/store_reader.h"

#include <ros/master.h>
#include <ros/names.h>
#include <ros/param.h>
#include <ros/this_node.h>
#include <ros/xmlrpc_manager.h>
#include <xmlrpcpp/XmlRpcClient.h>

namespace param_api
{

using param_logic::StoreLookup;

StoreLookup StoreReader::lookup(const std::string& system_key, const std::string& autopilot_key)
{
  const std::string system_resolved = ros::names::resolve(system_key);
  const std::string autopilot_resolved = ros::names::resolve(autopilot_key);
  StoreLookup found;
  if (multicall_answered_ && lookupInOneTrip(system_resolved, autopilot_resolved, &found))
  {
    return found;
  }
  return lookupInTwoTrips(system_resolved, autopilot_resolved);
}

bool StoreReader::lookupInOneTrip(const std::string& system_key, const std::string& autopilot_key, StoreLookup* lookup)
{
  // The manager lends a connection to the master that no other call uses
  // meanwhile, and keeps it open for the next call.
  const ros::XMLRPCManagerPtr& manager = ros::XMLRPCManager::instance();
  XmlRpc::XmlRpcClient* master =
      manager->getXMLRPCClient(ros::master::getHost(), static_cast<int>(ros::master::getPort()), "/");
  XmlRpc::XmlRpcValue args, answer;
  args[0] = param_logic::storeLookupCalls(ros::this_node::getName(), system_key, autopilot_key);
  ++round_trips_;
  const bool answered = master->execute("system.multicall", args, answer);
  const bool refused = answered && master->isFault();
  manager->releaseXMLRPCClient(master);

  if (refused)
  {
    multicall_answered_ = false;  // this master has no multicall: one by one from now on
    return false;
  }
  if (!answered)
    return false;  // the master was not reached: asked one by one, as before
  const auto parsed = param_logic::parseStoreLookup(answer);
  if (!parsed)
    return false;
  *lookup = *parsed;
  return true;
}

StoreLookup StoreReader::lookupInTwoTrips(const std::string& system_key, const std::string& autopilot_key)
{
  StoreLookup lookup;
  round_trips_ += 2;
  lookup.system_found = ros::param::get(system_key, lookup.system_value);
  lookup.autopilot_cached = ros::param::has(autopilot_key);
  return lookup;
}

}  // namespace param_api
