// One look at both parameter stores, against a real rosmaster: each answer is
// what the parameter server holds at that moment, fetched in one request.
#include <gtest/gtest.h>
#include <ros/ros.h>

#include "core_api_nodes/param_api/store_reader.h"

using param_api::StoreReader;
using param_api::param_logic::StoreLookup;

namespace
{

const std::string kSystem = "/sr/parameters/zarl/";
const std::string kAutopilot = "/sr/parameters/autopilot/";

// Builds an autopilot-store entry as a two-element array holding the value first and then 0.
XmlRpc::XmlRpcValue cacheEntry(double value)
{
  XmlRpc::XmlRpcValue entry;
  entry[0] = value;
  entry[1] = 0;
  return entry;
}

class StoreReaderTest : public testing::Test
{
 protected:
  void SetUp() override
  {
    // Deleting the whole /sr tree first keeps one test's parameters from leaking into the next.
    ros::param::del("/sr");
    ros::param::set(kSystem + "text", std::string("1.5"));
    ros::param::set(kSystem + "number", 3);
    ros::param::set(kAutopilot + "MPC_X", cacheEntry(5.0));
    ros::param::set(kAutopilot + "text", cacheEntry(1.0));
  }
  void TearDown() override { ros::param::del("/sr"); }

  // Looks up one name under both prefixes, e.g. "text" becomes /sr/parameters/zarl/text and
  // /sr/parameters/autopilot/text.
  StoreLookup look(const std::string& name) { return reader_.lookup(kSystem + name, kAutopilot + name); }

  StoreReader reader_;
};

}  // namespace

TEST_F(StoreReaderTest, EachLookIsOneRequestAndSeesBothStores)
{
  // Each case gives what a lookup must report: whether the system store has the name, the XML-RPC
  // type of that value (TypeInvalid when absent), and whether the autopilot store holds it.
  const struct
  {
    const char* name;
    bool system_found;
    XmlRpc::XmlRpcValue::Type type;
    bool autopilot_cached;
  } cases[] = {
      {"text", true, XmlRpc::XmlRpcValue::TypeString, true},  // both stores hold it
      {"number", true, XmlRpc::XmlRpcValue::TypeInt, false},
      {"MPC_X", false, XmlRpc::XmlRpcValue::TypeInvalid, true},
      {"nothing", false, XmlRpc::XmlRpcValue::TypeInvalid, false},
  };
  for (const auto& c : cases)
  {
    const StoreLookup found = look(c.name);
    EXPECT_EQ(c.system_found, found.system_found) << c.name;
    EXPECT_EQ(c.type, found.system_value.getType()) << c.name;
    EXPECT_EQ(c.autopilot_cached, found.autopilot_cached) << c.name;
  }
  EXPECT_EQ("1.5", static_cast<std::string>(look("text").system_value));
  // The four lookups in the loop plus the one above make 5, so one round trip per look means each
  // look fetches both stores in a single request.
  EXPECT_EQ(5u, reader_.round_trips());
}

TEST_F(StoreReaderTest, WhatOthersWriteIsSeenByTheNextLook)
{
  // Looking once before anything is written means the later hit can only come from what the
  // parameter server holds at the second look, not from anything remembered.
  ASSERT_FALSE(look("late").system_found);
  ros::param::set(kSystem + "late", std::string("now"));
  ros::param::set(kAutopilot + "late", cacheEntry(2.0));
  StoreLookup found = look("late");
  EXPECT_TRUE(found.system_found);
  EXPECT_EQ("now", static_cast<std::string>(found.system_value));
  EXPECT_TRUE(found.autopilot_cached);

  // A whole tree written at once (a rosparam load) and an entry deleted.
  XmlRpc::XmlRpcValue tree;
  tree["late"] = std::string("loaded");
  // Setting the whole zarl branch to a tree that holds only "late" replaces the branch, which is
  // why "text" disappears below.
  ros::param::set("/sr/parameters/zarl", tree);
  ros::param::del(kAutopilot + "late");
  found = look("late");
  EXPECT_EQ("loaded", static_cast<std::string>(found.system_value));
  EXPECT_FALSE(found.autopilot_cached);
  EXPECT_FALSE(look("text").system_found);  // gone with the old tree
}
