// Reads what the parameter server holds for one name in knobkeeper's two
// stores, the system entry and the autopilot cache entry, in one round trip
// to the master: both questions travel in one "system.multicall". Each read
// goes to the master, so it always sees what others (the bridge's cache
// writes, rosparam, the vision nodes' tunables) wrote last.
//
// A master that answers no multicall is asked the two questions one by one,
// as roscpp's getParam and hasParam would.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core_api_nodes/param_api/param_logic.h"

namespace param_api
{

class StoreReader
{
 public:
  // Keys are resolved as a node handle resolves them. A master that cannot be
  // reached reads as "not set" in both stores.
  param_logic::StoreLookup lookup(const std::string& system_key, const std::string& autopilot_key);

  // Requests sent to the master by the lookups so far.
  uint64_t round_trips() const { return round_trips_; }

 private:
  bool lookupInOneTrip(const std::string& system_key, const std::string& autopilot_key,
                       param_logic::StoreLookup* lookup);
  param_logic::StoreLookup lookupInTwoTrips(const std::string& system_key, const std::string& autopilot_key);

  // False once the master has refused a multicall; read from any thread.
  std::atomic<bool> multicall_answered_{true};
  std::atomic<uint64_t> round_trips_{0};
};

}  // namespace param_api
