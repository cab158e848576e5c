// Every ROS checksum the system's peers rely on, checked against the
// generated types: a mismatch means a field, its type or its order is wrong.
#include <gtest/gtest.h>

#include <core_api/AccessRequest.h>
#include <core_api/Arm.h>
#include <core_api/AttitudeSet.h>
#include <core_api/AutopilotReboot.h>
#include <core_api/ConfigADC.h>
#include <core_api/Disarm.h>
#include <core_api/ExecScript.h>
#include <core_api/GeofenceGet.h>
#include <core_api/GeofenceSet.h>
#include <core_api/GetSetGPIO.h>
#include <core_api/GimbalSet.h>
#include <core_api/Land.h>
#include <core_api/ParamCreate.h>
#include <core_api/ParamDelete.h>
#include <core_api/ParamGet.h>
#include <core_api/ParamGetGlobalNamespace.h>
#include <core_api/ParamInfo.h>
#include <core_api/ParamLoad.h>
#include <core_api/ParamReset.h>
#include <core_api/ParamSave.h>
#include <core_api/ParamSet.h>
#include <core_api/PositionHold.h>
#include <core_api/PositionSet.h>
#include <core_api/PositionSetGlobal.h>
#include <core_api/RTL.h>
#include <core_api/SetGPIODirection.h>
#include <core_api/SetHome.h>
#include <core_api/SetLED.h>
#include <core_api/TakeOff.h>
#include <core_api/UserModeNameSetReset.h>
#include <core_api/VelocitySet.h>
#include <core_api/WaypointClear.h>
#include <core_api/WaypointExecute.h>
#include <core_api/WaypointGet.h>
#include <core_api/WaypointPause.h>
#include <core_api/WaypointSet.h>
#include <core_api/WaypointSetCurrent.h>
#include <cpp_api/UserData.h>
#include <jevois/ArTag.h>
#include <jevois/ArTagList.h>
#include <mavros_msgs/AutopilotAppControl.h>
#include <mavros_msgs/GeofencePull.h>
#include <mavros_msgs/GeofencePush.h>
#include <mavros_msgs/RCInMap.h>
#include <mavros_msgs/State.h>
#include <mavros_msgs/VisionPoseDelta.h>
#include <mavros_msgs/Waypoint.h>
#include <mavros_msgs/WaypointPull.h>
#include <navigation_util/NavigationPosActionFeedback.h>
#include <navigation_util/NavigationPosActionGoal.h>
#include <navigation_util/NavigationPosActionResult.h>
#include <navigation_util/NavigationVelActionFeedback.h>
#include <navigation_util/NavigationVelActionGoal.h>
#include <navigation_util/NavigationVelActionResult.h>

#include <string>
#include <vector>

namespace
{

// One row of the table: the type's full name for the failure message, the checksum the generated
// code reports, and the one the peers expect.
struct ExpectedChecksum
{
  std::string type_name;
  std::string generated;
  std::string expected;
};

// Reads the name and MD5 from the roscpp message_traits specialisations that the generated header
// provides. A type whose header is not included does not compile.
template <typename Message>
ExpectedChecksum message(const std::string& expected)
{
  return {ros::message_traits::DataType<Message>::value(), ros::message_traits::MD5Sum<Message>::value(), expected};
}

// The same for a service, through service_traits. A service's checksum covers its request and
// response together, so a change in either part shows here.
template <typename Service>
ExpectedChecksum service(const std::string& expected)
{
  return {ros::service_traits::DataType<Service>::value(), ros::service_traits::MD5Sum<Service>::value(), expected};
}

// A single test walks the whole table. EXPECT_EQ keeps going after a mismatch, so one run reports
// every wrong row, each tagged with its type name.
TEST(TypeChecksums, GeneratedTypesMatchWhatPeersExpect)
{
  // Several services expect the same string, yet each row is compared on its own, so a changed
  // definition fails only its own row. To add a type, include its header above and add one row
  // here. The expected string is written out, never taken from the generated code.
  const std::vector<ExpectedChecksum> table = {
      message<mavros_msgs::State>("c3fa825e16d1350d54cd9b4e0f09a9f7"),
      message<mavros_msgs::RCInMap>("4039fa96f71dfdaad8b6946cc670fd98"),
      message<mavros_msgs::Waypoint>("7a0d2b53dcd6b7aff0aa748703e85e92"),
      message<mavros_msgs::VisionPoseDelta>("19f289602e4e368ce290900eecb3f779"),
      message<navigation_util::NavigationPosActionGoal>("43b9e61e00826497a983edb76fe9a87d"),
      message<navigation_util::NavigationPosActionResult>("6d0edd723ba2f2ae6bcfa76c98c311f7"),
      message<navigation_util::NavigationPosActionFeedback>("b7bb8905a7c855a09b145012d8046286"),
      message<navigation_util::NavigationVelActionGoal>("2d2ea38a2af4095084a1f383d7ff5866"),
      message<navigation_util::NavigationVelActionResult>("ed67ee9c30362a931b00dd98d4a6a2ed"),
      message<navigation_util::NavigationVelActionFeedback>("92b385f686ae94d990b67b76deeaf9fd"),
      message<core_api::ParamInfo>("a944080ebad844ddaa75505407d5efa8"),
      message<cpp_api::UserData>("e1b785877a526c8a4bf870310420a136"),
      message<jevois::ArTag>("d0ff331e9902aaedf65e8c451a744d9f"),
      message<jevois::ArTagList>("5b47f96c75985e348d4ba777b500a3e5"),
      service<core_api::Arm>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::Disarm>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::PositionHold>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::RTL>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::WaypointClear>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::WaypointExecute>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::WaypointPause>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::ParamSave>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::ParamLoad>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::ParamReset>("937c9679a518e3a18d831e57125ea522"),
      service<core_api::TakeOff>("8cfca9a26364ca62689da1c045d9ce94"),
      service<core_api::Land>("69de5fed7bf47bdde23383e024152f0f"),
      service<core_api::PositionSet>("5e63a911564f2e2462d67a418096af0b"),
      service<core_api::PositionSetGlobal>("6578c26fcd60d8ecd591fdca570571f8"),
      service<core_api::VelocitySet>("4d8d96be58a2a2be16d36c94c6b850a1"),
      service<core_api::SetHome>("6fecffddcd142aa151250a5dd831cd59"),
      service<core_api::WaypointSet>("3f085b910f9f393c0159cd4cdfc61799"),
      service<core_api::WaypointGet>("b38735166bb040ca6a9bf63e5c480555"),
      service<core_api::WaypointSetCurrent>("655ff49a7862991ba96f0c159eea7e23"),
      service<core_api::GeofenceSet>("acfd36e0ae928bc2121a03e763a1984f"),
      service<core_api::GeofenceGet>("a90ed9d96938845509f17e1cccecd160"),
      service<core_api::ExecScript>("dc0ad6b67076c8affab5d27840600a3e"),
      service<core_api::AccessRequest>("33d3fc71797add513e6215262794d4c2"),
      service<core_api::ParamGet>("ee3a46669de239e9ddb25d063c5e6029"),
      service<core_api::ParamSet>("3139407759ce2a5b88c5244e2a57e352"),
      service<core_api::ParamCreate>("3139407759ce2a5b88c5244e2a57e352"),
      service<core_api::ParamDelete>("6c6fef353684dfb4c5b339c04372255d"),
      service<core_api::ParamGetGlobalNamespace>("dbd6d35ff58e7e1c082ccd13944710ab"),
      service<core_api::AutopilotReboot>("fc3bd1e818efe2a00584996f3753a5c9"),
      service<core_api::GimbalSet>("3f3faf5b1a96812718aae31048033855"),
      service<core_api::SetGPIODirection>("82c157830c81b4194143789d66ef18ad"),
      service<core_api::GetSetGPIO>("a5cc38ec9bd28b6e3eb3682eaec59418"),
      service<core_api::SetLED>("075d5cb58a54cdd3b1eee3d0d7b9c08b"),
      service<core_api::ConfigADC>("f5076d4723a127313ec1786e0634dbd2"),
      service<core_api::AttitudeSet>("02ef05bc934cfab99f90890e9a9fdc80"),
      service<core_api::UserModeNameSetReset>("c06586fa4c917507a885a22dde0aa9b1"),
      service<mavros_msgs::WaypointPull>("c95e6064e868f248dfa1b681f6c4709a"),
      service<mavros_msgs::GeofencePush>("c3af180efb144ee3fa6be1613192bb21"),
      service<mavros_msgs::GeofencePull>("de057806094fca5534c26aac204ab4b9"),
      service<mavros_msgs::AutopilotAppControl>("04950ad0083546b156a464893d073280"),
  };
  // expected comes first, so gtest's message shows it beside the generated value, followed by the
  // type name.
  for (const auto& row : table)
    EXPECT_EQ(row.expected, row.generated) << row.type_name;
}

}  // namespace

int main(int argc, char** argv)
{
  // InitGoogleTest consumes gtest's own flags, such as --gtest_filter, before the tests run.
  // RUN_ALL_TESTS returns nonzero when any expectation failed.
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
