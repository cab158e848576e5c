// The system launch with the simulated tag cameras: tagwatch, started by
// tagcam_sim on its pseudo-terminals, turns both cameras' lines into tags
// and writes commands that the cameras answer.
#include <gtest/gtest.h>

#include <string>

#include <ros/ros.h>
#include <std_msgs/String.h>

#include <jevois/ArTagList.h>
#include <jevois/WriteData.h>
#include <vehicle_sim/test_support.h>

namespace
{

// The whole system starts in this time, also on a loaded machine.
const double kStart_s = 90.0;
// Bound for the reply line on jevois/from once the write has returned; startup and service waits
// use kStart_s.
const double kWait_s = 20.0;

// True when any tag in the list has that marker id; an empty list gives false.
bool hasTag(const jevois::ArTagList& list, int id)
{
  for (const jevois::ArTag& tag : list.artags)
    if (tag.marker_id == id)
      return true;
  return false;
}

// Asks for the camera's answer; a failed call is recorded as a test failure, and the response is
// still returned.
jevois::WriteData::Response write(const std::string& service, const std::string& data)
{
  jevois::WriteData srv;
  srv.request.data = data;
  srv.request.wait_for_reply = true;
  EXPECT_TRUE(vehicle_sim::call_service(service, srv, kStart_s)) << service;
  return srv.response;
}

TEST(SimulatedTagCamera, TagsOfBothCamerasArriveAndCommandsAreAnswered)
{
  vehicle_sim::TopicLog<jevois::ArTagList> lists("jevois/artag_list");
  vehicle_sim::TopicLog<std_msgs::String> from("jevois/from");

  jevois::ArTagList list;
  // The found list is copied into `list`, so the checks below see the tags of one period only.
  ASSERT_TRUE(lists.find([](const jevois::ArTagList& l) { return hasTag(l, 42) && hasTag(l, 7); }, list, kStart_s))
      << "no period held the tags of both cameras";
  for (const jevois::ArTag& tag : list.artags)
  {
    // Each camera keeps its own style and distance: 42 is D3 at 500, 7 is N3 at 800.
    if (tag.marker_id == 42)
    {
      EXPECT_EQ("D3", tag.serstyle);
      EXPECT_FLOAT_EQ(500.0f, tag.z);
    }
    if (tag.marker_id == 7)
    {
      EXPECT_EQ("N3", tag.serstyle);
      EXPECT_FLOAT_EQ(800.0f, tag.z);
    }
  }

  const jevois::WriteData::Response asked = write("jevois/write", "getpar markerlen");
  EXPECT_TRUE(asked.success);
  EXPECT_EQ("success", asked.message);
  EXPECT_TRUE(from.wait_for([](const std_msgs::String& m) { return m.data == "markerlen 150\n"; }, kWait_s));

  // The second camera refuses an unknown command, so the write fails with "failed".
  const jevois::WriteData::Response refused = write("jevois/write_2", "no such command");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ("failed", refused.message);
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "simulated_tag_camera_test");
  ros::NodeHandle nh;
  // Two threads serve the topic logs' callbacks while the test thread blocks in its waits.
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  ros::shutdown();
  return result;
}
