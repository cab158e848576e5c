// tagwatch on the graph, hosted in this process: pseudo-terminals stand in
// for the cameras; a simulated camera on each master end sends tag lines and
// answers the commands it receives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ros/ros.h>
#include <std_msgs/String.h>

#include <jevois/ArTag.h>
#include <jevois/ArTagList.h>
#include <jevois/WriteData.h>
#include <vehicle_sim/test_support.h>

#include <tagcam_sim/simulated_tag_camera.h>

#include "jevois/tagwatch/jevois_api.h"

namespace
{

using tagcam_sim::SimulatedTagCamera;
using vehicle_sim::wait_until;
namespace levels = ros::console::levels;

const double kWait_s = 20.0;
const char* const kNoSecondCamera = "/dev/zarl-no-second-camera";

std::string tagLine(int id, int width = 150)
{
  return "D3 U" + std::to_string(id) + " 12.5 -3 480 " + std::to_string(width) + " 150 10 1 0 0 0";
}

bool hasTag(const jevois::ArTagList& list, int id)
{
  for (const jevois::ArTag& tag : list.artags)
    if (tag.marker_id == id)
      return true;
  return false;
}

template <class Message>
using TopicLog = vehicle_sim::TopicLog<Message>;

std::function<bool(const std_msgs::String&)> rawLine(const std::string& line)
{
  return [line](const std_msgs::String& m) { return m.data == line + "\n"; };
}

std::function<bool(const jevois::ArTagList&)> listWith(int id)
{
  return [id](const jevois::ArTagList& list) { return hasTag(list, id); };
}

jevois::WriteData write(const std::string& service, const std::string& data, bool wait_for_reply)
{
  jevois::WriteData srv;
  srv.request.data = data;
  srv.request.wait_for_reply = wait_for_reply;
  EXPECT_TRUE(vehicle_sim::call_service(service, srv)) << service;
  return srv;
}

struct TagwatchNode : testing::Test
{
  vehicle_sim::LogRecorder log;
  // Declared before the node, so that the node closes its ports first.
  std::vector<std::unique_ptr<SimulatedTagCamera>> cameras;
  TopicLog<std_msgs::String> from{"jevois/from"};
  TopicLog<std_msgs::String> from_2{"jevois/from_2"};
  TopicLog<jevois::ArTag> artag{"jevois/artag"};
  TopicLog<jevois::ArTagList> lists{"jevois/artag_list"};
  std::unique_ptr<jevois::JevoisAPI> node;

  SimulatedTagCamera& newCamera()
  {
    cameras.push_back(std::make_unique<SimulatedTagCamera>());
    return *cameras.back();
  }

  void startNode(const std::string& port, const std::string& port_2)
  {
    ros::param::set("~uart_port", port);
    ros::param::set("~uart_port_2", port_2);
    node = std::make_unique<jevois::JevoisAPI>();
    ASSERT_TRUE(wait_until(
        [&] { return from.connected() && from_2.connected() && artag.connected() && lists.connected(); }, kWait_s));
  }
  void TearDown() override { node.reset(); }
};

TEST_F(TagwatchNode, ATagLineBecomesTheTagAndOneListEntry)
{
  SimulatedTagCamera& camera = newCamera();
  startNode(camera.device(), kNoSecondCamera);
  EXPECT_TRUE(log.contains(levels::Warn, std::string("[JevoisAPI] Could not open serial port ") + kNoSecondCamera))
      << "a second port that fails must be logged";

  const std::string line = "D3 U42 12.5 -3 480 150 150 10 1 0 0 0";
  camera.send(line);
  ASSERT_TRUE(from.wait_for(rawLine(line), kWait_s));
  ASSERT_TRUE(artag.wait_for([](const jevois::ArTag& t) { return t.marker_id == 42; }, kWait_s));
  for (const jevois::ArTag& tag : artag.messages())
  {
    if (tag.marker_id != 42)
      continue;
    EXPECT_EQ("D3", tag.serstyle);
    EXPECT_EQ("ArUco", tag.tagtype);
    EXPECT_FLOAT_EQ(12.5f, tag.x);
    EXPECT_FLOAT_EQ(-3.0f, tag.y);
    EXPECT_FLOAT_EQ(480.0f, tag.z);
    EXPECT_DOUBLE_EQ(1.0, tag.quat.w);
    EXPECT_DOUBLE_EQ(0.0, tag.quat.x + tag.quat.y + tag.quat.z);
    EXPECT_EQ(0.0f, tag.rot_x);
    EXPECT_EQ(0.0f, tag.rot_y);
    EXPECT_EQ(0.0f, tag.rot_z);
    EXPECT_FLOAT_EQ(0.7f, tag.confidence);
    EXPECT_FALSE(tag.header.stamp.isZero());
  }
  ASSERT_TRUE(lists.wait_for(listWith(42), kWait_s));
  for (const jevois::ArTagList& list : lists.messages())
    if (hasTag(list, 42))
    {
      ASSERT_EQ(2u, list.artags.size());
      EXPECT_EQ(-1, list.artags[0].marker_id);
      EXPECT_EQ(42, list.artags[1].marker_id);
    }

  // A quiet camera (longer than the 1 s read timeout) adds no "no tag"
  // entries: each list holds only its leading cleared tag.
  const size_t before = lists.size();
  ASSERT_TRUE(lists.wait_for_count(before + 30, kWait_s));
  const std::vector<jevois::ArTagList> quiet = lists.messages();
  for (size_t i = before + 1; i < quiet.size(); ++i)
  {
    ASSERT_EQ(1u, quiet[i].artags.size()) << "list " << i << " holds a stray entry";
    EXPECT_EQ(-1, quiet[i].artags[0].marker_id);
  }
  EXPECT_EQ(-1, artag.messages().back().marker_id);

  // The width matched the marker length: nothing but our own command went out.
  EXPECT_TRUE(write("jevois/write", "ping", false).response.success);
  ASSERT_TRUE(camera.waitForCommands(1, kWait_s));
  EXPECT_EQ(std::vector<std::string>{"ping"}, camera.commands());
}

TEST_F(TagwatchNode, AMarkerSizeIsCorrectedOnceWhileTagsKeepFlowing)
{
  SimulatedTagCamera& camera = newCamera();
  camera.holdAnswers();
  startNode(camera.device(), kNoSecondCamera);

  camera.send(tagLine(42, 100));
  ASSERT_TRUE(camera.waitForCommands(1, kWait_s));
  EXPECT_EQ("setpar markerlen 150", camera.commands()[0]);

  // The correction waits for its answer; lines and lists go on meanwhile.
  const size_t lists_before = lists.size();
  for (int id : {43, 44, 45})
  {
    camera.send(tagLine(id, 100));
    ASSERT_TRUE(from.wait_for(rawLine(tagLine(id, 100)), kWait_s));
  }
  EXPECT_TRUE(lists.wait_for(listWith(45), kWait_s));
  EXPECT_TRUE(lists.wait_for_count(lists_before + 10, kWait_s)) << "jevois/artag_list stalled during the correction";
  EXPECT_EQ(1u, camera.commands().size());
  camera.releaseAnswers();
  EXPECT_TRUE(log.wait_for_line(levels::Debug, "took marker length 150", kWait_s))
      << "the correction did not get its answer: was the reader kept from reading it?";

  // The same mismatched width again sends nothing; a new width is corrected.
  camera.send(tagLine(46, 100));
  ASSERT_TRUE(lists.wait_for(listWith(46), kWait_s));
  EXPECT_TRUE(write("jevois/write", "ping", false).response.success);
  ASSERT_TRUE(camera.waitForCommands(2, kWait_s));
  EXPECT_EQ("ping", camera.commands()[1]);
  EXPECT_EQ(1u, camera.count("setpar markerlen 150"));

  camera.send(tagLine(47, 120));
  ASSERT_TRUE(camera.waitForCommands(3, kWait_s));
  EXPECT_EQ("setpar markerlen 150", camera.commands()[2]);
}

TEST_F(TagwatchNode, EveryLineFormTheCameraSendsBecomesATag)
{
  SimulatedTagCamera& camera = newCamera();
  startNode(camera.device(), kNoSecondCamera);

  struct Case
  {
    const char* line;
    int id;
    const char* tagtype;
    float x;
  };
  const Case cases[] = {
      {"N3 U6 1 2 3 150 150 10", 6, "ArUco", 1.0f},  // the normal 3-D form: no orientation
      {"N3 A16 4 5 6 150 150 10", 16, "ArToolKit", 4.0f},
      {"D3 U26 7 8 9 150 tall deep 1 0 0 0", 26, "ArUco", 7.0f},  // height and depth are not read
      {"N3 Z36 1 2 3 150 150 10", 36, "", 1.0f},                  // an unknown type letter names no type
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    camera.send(c.line);
    jevois::ArTagList list;
    ASSERT_TRUE(lists.find(listWith(c.id), list, kWait_s));
    for (const jevois::ArTag& tag : list.artags)
      if (tag.marker_id == c.id)
      {
        EXPECT_EQ(c.tagtype, tag.tagtype);
        EXPECT_FLOAT_EQ(c.x, tag.x);
        EXPECT_FLOAT_EQ(0.7f, tag.confidence);
      }
  }

  // Still refused: a letter where a number must be, and a line the read
  // timeout cut off (its last number is whatever the cut left).
  camera.send("N3 U46 abc 2 3 150 150 10");
  camera.sendText("N3 U56 1 2 3");
  ASSERT_TRUE(from.wait_for([](const std_msgs::String& m) { return m.data == "N3 U56 1 2 3"; }, kWait_s));
  camera.send("0 150 150 10");
  camera.send(tagLine(66));
  ASSERT_TRUE(lists.wait_for(listWith(66), kWait_s));
  EXPECT_FALSE(lists.any(listWith(46)));
  EXPECT_FALSE(lists.any(listWith(56)));
  // 150.4 is the marker length 150: nothing was sent.
  camera.send("D3 U76 1 2 3 150.4 150 10 1 0 0 0");
  ASSERT_TRUE(lists.wait_for(listWith(76), kWait_s));
  EXPECT_TRUE(write("jevois/write", "ping", false).response.success);
  ASSERT_TRUE(camera.waitForCommands(1, kWait_s));
  EXPECT_EQ(std::vector<std::string>{"ping"}, camera.commands());
}

// A camera whose reported width wobbles must not tie up the node with
// marker-size corrections: one waits for its answer at a time, and no
// client's write waits behind it, on its own port or the other.
TEST_F(TagwatchNode, AWobblingMarkerWidthNeverHoldsUpTheWrites)
{
  SimulatedTagCamera& silent = newCamera();
  silent.answerWith("");
  SimulatedTagCamera& healthy = newCamera();
  startNode(silent.device(), healthy.device());

  const double kStream_s = 10.0;
  std::atomic<bool> streaming{true};
  std::thread camera([&] {
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kStream_s); ++i)
    {
      silent.send(tagLine(1, i % 2 == 0 ? 100 : 101));
      next += std::chrono::microseconds(33333);  // 30 lines a second
      std::this_thread::sleep_until(next);
    }
    streaming = false;
  });

  auto timed = [](const std::string& service, const std::string& data, bool wait, double& took_s) {
    const auto begin = std::chrono::steady_clock::now();
    const jevois::WriteData srv = write(service, data, wait);
    took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return srv.response;
  };
  int rounds = 0;
  double slowest_1_s = 0.0, slowest_2_s = 0.0;
  while (streaming)
  {
    double took_s = 0.0;
    EXPECT_TRUE(timed("jevois/write", "ping", false, took_s).success);
    slowest_1_s = std::max(slowest_1_s, took_s);
    EXPECT_TRUE(timed("jevois/write_2", "ping", true, took_s).success);
    slowest_2_s = std::max(slowest_2_s, took_s);
    ++rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  camera.join();
  EXPECT_GT(rounds, 10);
  EXPECT_LT(slowest_1_s, 1.0) << "jevois/write (no wait) was held up";
  EXPECT_LT(slowest_2_s, 1.0) << "jevois/write_2 to the healthy camera was held up";
  // The silent camera leaves each correction waiting its full 5 s.
  const size_t corrections = silent.count("setpar markerlen 150");
  EXPECT_GE(corrections, 1u);
  EXPECT_LE(corrections, 3u) << "more than one correction at a time";
}

// The camera's answers name no command: a late one must go to its own
// command, never to the write after it.
TEST_F(TagwatchNode, ALateAnswerIsNeverTakenForTheNextOne)
{
  SimulatedTagCamera& camera = newCamera();
  camera.answerAfter(5.5);
  startNode(camera.device(), kNoSecondCamera);

  const jevois::WriteData first = write("jevois/write", "setpar markerlen 150", true);
  EXPECT_FALSE(first.response.success);
  EXPECT_EQ("failed", first.response.message);
  // Sent at once: the first command's "OK" comes while this one waits.
  const jevois::WriteData second = write("jevois/write", "getpar markerlen", true);
  EXPECT_FALSE(second.response.success) << "the first command's answer was taken for the second's";
  EXPECT_TRUE(from.any([](const std_msgs::String& m) { return m.data == "OK\n"; }))
      << "the late answer never came, so nothing was shown";

  // A prompt camera again: the next write gets its own answer, after the
  // second's late one.
  camera.answerAfter(0.0);
  EXPECT_TRUE(write("jevois/write", "ping", true).response.success);
}

// The camera's own messages may hold the letters "OK", and an answer-looking
// line may come while no command waits: neither answers a command, and every
// later write still gets its own answer.
TEST_F(TagwatchNode, StrayCameraLinesNeverAnswerACommand)
{
  SimulatedTagCamera& camera = newCamera();
  std::atomic<int> width{150};
  camera.answerBy([&width](const std::string& command) { return tagcam_sim::demoAnswer(command, width); });
  startNode(camera.device(), kNoSecondCamera);
  const std::string looking = "INF: LOOKING for tags";

  // A camera message while a refused command waits for its answer.
  camera.holdAnswers();
  auto refused = std::async(std::launch::async, [] { return write("jevois/write", "bogus", true); });
  ASSERT_TRUE(camera.waitForCommands(1, kWait_s));
  camera.send(looking);
  ASSERT_TRUE(from.wait_for(rawLine(looking), kWait_s));
  camera.releaseAnswers();
  EXPECT_FALSE(refused.get().response.success) << "'" << looking << "' was taken for an answer";

  // A lone "OK" while nothing waits is kept for no later command.
  camera.send("OK");
  ASSERT_TRUE(from.wait_for(rawLine("OK"), kWait_s));
  EXPECT_FALSE(write("jevois/write", "bogus", true).response.success) << "the stray OK answered a later command";

  // Commands back to back while the camera keeps talking.
  std::atomic<bool> talking{true};
  std::thread chatter([&] {
    while (talking)
    {
      camera.send(looking);
      camera.send(tagLine(3));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int wrong = 0;
  const int kCommands = 60;
  for (int i = 0; i < kCommands; ++i)
  {
    const bool accepted = i % 2 == 0;
    if (write("jevois/write", accepted ? "ping" : "bogus", true).response.success != accepted)
      ++wrong;
  }
  talking = false;
  chatter.join();
  EXPECT_EQ(0, wrong) << "of " << kCommands << " answers";
}

TEST_F(TagwatchNode, AWriteIsJudgedByTheCameraAnswer)
{
  SimulatedTagCamera& camera = newCamera();
  startNode(camera.device(), kNoSecondCamera);

  // Lines that come while a write waits are handled as usual.
  camera.holdAnswers();
  const size_t sent = camera.commands().size();
  auto pending = std::async(std::launch::async, [] { return write("jevois/write", "getpar markerlen", true); });
  ASSERT_TRUE(camera.waitForCommands(sent + 1, kWait_s));
  camera.send(tagLine(9));
  EXPECT_TRUE(from.wait_for(rawLine(tagLine(9)), kWait_s));
  EXPECT_TRUE(lists.wait_for(listWith(9), kWait_s));
  EXPECT_EQ(std::future_status::timeout, pending.wait_for(std::chrono::seconds(0)));
  camera.releaseAnswers();
  EXPECT_TRUE(pending.get().response.success);

  struct Case
  {
    const char* answer;  // "" = the camera stays silent
    bool wait_for_reply;
    bool success;
    const char* message;
  };
  // A silent camera comes last: the answers it leaves owed are written off
  // only after two answer timeouts, and until then later writes fail.
  const Case cases[] = {
      {"OK", true, true, "success"},
      {"ERR Unsupported command [bogus]", true, false, "failed"},
      {"", false, true, "success"},
      {"", true, false, "failed"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string("answer '") + c.answer + "', wait " + (c.wait_for_reply ? "yes" : "no"));
    camera.answerWith(c.answer);
    const auto begin = std::chrono::steady_clock::now();
    const jevois::WriteData srv = write("jevois/write", "getpar markerlen", c.wait_for_reply);
    const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(c.success, srv.response.success);
    EXPECT_EQ(c.message, srv.response.message);
    EXPECT_LT(took_s, 20.0) << "a waiting write must end within its bounded time";
  }
}

TEST_F(TagwatchNode, BadCommandsAndClosedPortsWriteNothing)
{
  SimulatedTagCamera& camera = newCamera();
  startNode(camera.device(), kNoSecondCamera);

  for (const std::string& data :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string(2000, 'x')})
  {
    const jevois::WriteData srv = write("jevois/write", data, true);
    EXPECT_FALSE(srv.response.success) << data.substr(0, 10);
    EXPECT_EQ(0u, srv.response.message.find("[ERROR] ")) << srv.response.message;
  }

  const jevois::WriteData closed = write("jevois/write_2", "ping", false);
  EXPECT_FALSE(closed.response.success);
  EXPECT_EQ("[FATAL] Trying to write data to a closed serial port(2)", closed.response.message);
  EXPECT_TRUE(log.contains(levels::Fatal, "[jevois] Trying to write data to a closed serial port(2)"));

  EXPECT_TRUE(write("jevois/write", "ping", false).response.success);
  ASSERT_TRUE(camera.waitForCommands(1, kWait_s));
  EXPECT_EQ(std::vector<std::string>{"ping"}, camera.commands()) << "a refused command reached the camera";
}

TEST_F(TagwatchNode, WritesOnOnePortWaitTheirTurn)
{
  SimulatedTagCamera& camera = newCamera();
  camera.holdAnswers();
  startNode(camera.device(), kNoSecondCamera);

  auto first = std::async(std::launch::async, [] { return write("jevois/write", "first", true); });
  ASSERT_TRUE(camera.waitForCommands(1, kWait_s));
  auto second = std::async(std::launch::async, [] { return write("jevois/write", "second", true); });
  // Give the second call time to reach the node: lines go round meanwhile.
  camera.send(tagLine(5));
  ASSERT_TRUE(lists.wait_for(listWith(5), kWait_s));
  EXPECT_EQ(std::vector<std::string>{"first"}, camera.commands()) << "a command overtook an unanswered one";

  camera.releaseAnswers();
  EXPECT_TRUE(first.get().response.success);
  EXPECT_TRUE(second.get().response.success);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), camera.commands());
}

TEST_F(TagwatchNode, TwoCamerasShareTheListNeverTheirFields)
{
  SimulatedTagCamera& camera1 = newCamera();
  SimulatedTagCamera& camera2 = newCamera();
  startNode(camera1.device(), camera2.device());

  // An orientation at the pitch pole.
  camera1.send("D3 U3 0 0 0 150 150 10 0.7071068 0 0.7071068 0");
  ASSERT_TRUE(artag.wait_for([](const jevois::ArTag& t) { return t.marker_id == 3; }, kWait_s));
  for (const jevois::ArTag& tag : artag.messages())
    if (tag.marker_id == 3)
    {
      EXPECT_TRUE(std::isfinite(tag.rot_y));
      EXPECT_NEAR(M_PI / 2, tag.rot_y, 1e-3);
    }

  // Both cameras streaming: one period holds the tags of both. Camera 2's
  // lines carry no orientation, and never take camera 1's.
  const std::string line_22 = "N3 U22 5 5 5 150 150 10";
  std::atomic<bool> streaming{true};
  std::thread cameras([&] {
    while (streaming)
    {
      camera1.send(tagLine(11));
      camera2.send(line_22);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the cameras' frame period
    }
  });
  EXPECT_TRUE(lists.wait_for_count(lists.size() + 20, kWait_s));
  EXPECT_TRUE(lists.wait_for([](const jevois::ArTagList& l) { return hasTag(l, 11) && hasTag(l, 22); }, kWait_s));
  streaming = false;
  cameras.join();
  EXPECT_TRUE(from_2.any(rawLine(line_22)));
  EXPECT_FALSE(from.any(rawLine(line_22)));
  EXPECT_FALSE(from_2.any(rawLine(tagLine(11))));
  for (const jevois::ArTagList& list : lists.messages())
    for (const jevois::ArTag& tag : list.artags)
      if (tag.marker_id == 22)
      {
        ASSERT_EQ(0.0, tag.quat.w) << "camera 1's orientation went into camera 2's tag";
      }

  EXPECT_TRUE(write("jevois/write_2", "ping2", false).response.success);
  ASSERT_TRUE(camera2.waitForCommands(1, kWait_s));
  EXPECT_EQ(std::vector<std::string>{"ping2"}, camera2.commands());
  EXPECT_TRUE(camera1.commands().empty());
}

TEST_F(TagwatchNode, PortSlotsFollowTheConfiguredOrderAndNamesNeverReachAShell)
{
  char folder[] = "/tmp/tagwatch_slots_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string marker = std::string(folder) + "/owned";
  const std::string hostile_port = "/dev/null;touch " + marker;

  SimulatedTagCamera& camera2 = newCamera();
  startNode(hostile_port, camera2.device());
  EXPECT_TRUE(log.contains(levels::Error, "[JevoisAPI] serial port " + hostile_port + " is not a device path."));
  EXPECT_TRUE(node->hasOpenPort());

  // The second configured port keeps slot 2 although slot 1 is empty.
  camera2.send(tagLine(12));
  ASSERT_TRUE(from_2.wait_for(rawLine(tagLine(12)), kWait_s));
  EXPECT_EQ(0u, from.size());
  const jevois::WriteData closed = write("jevois/write", "ping", false);
  EXPECT_FALSE(closed.response.success);
  EXPECT_EQ("[FATAL] Trying to write data to a closed serial port(1)", closed.response.message);
  EXPECT_TRUE(write("jevois/write_2", "ping", false).response.success);
  EXPECT_TRUE(camera2.waitForCommands(1, kWait_s));

  struct stat info;
  EXPECT_NE(0, stat(marker.c_str(), &info)) << "the port name ran a command";
  unlink(marker.c_str());
  rmdir(folder);
}

// The real program: with both ports held by another process it logs the
// "blocked" error and exits non-zero.
TEST(TagwatchProgram, BothPortsHeldElsewhereEndItWithAnError)
{
  SimulatedTagCamera camera1;
  SimulatedTagCamera camera2;
  const int held1 = open(camera1.device().c_str(), O_RDWR | O_NOCTTY);
  const int held2 = open(camera2.device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held1, 0);
  ASSERT_GE(held2, 0);

  const vehicle_sim::ProgramResult run =
      vehicle_sim::run_program({TAGWATCH_PROGRAM, "__name:=tagwatch_blocked", "_uart_port:=" + camera1.device(),
                                "_uart_port_2:=" + camera2.device()},
                               60.0);
  close(held1);
  close(held2);

  EXPECT_FALSE(run.timed_out) << run.output;
  EXPECT_GT(run.exit_code, 0) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("serial port " + camera1.device() + " blocked.")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("[ERROR]")) << run.output;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "tagwatch_node_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);  // the test's own subscriptions
  spinner.start();
  const int result = RUN_ALL_TESTS();
  ros::shutdown();
  return result;
}
