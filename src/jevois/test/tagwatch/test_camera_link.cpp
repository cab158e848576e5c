// One camera port without ROS: lines handed on in order, writes one at a
// time, answers recognised among the lines read and matched with their own
// command, port faults survived.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jevois/tagwatch/camera_link.h"

namespace jevois
{
namespace
{

using namespace std::chrono_literals;
using Outcome = CameraLink::WriteOutcome;

const char* const kTagLine = "D3 U42 12.5 -3 480 150 150 10 1 0 0 0\n";

// A camera in memory. For every command it is written it queues the lines
// that `reply` gives, after `answer_delay` (on a thread of its own).
class ScriptedPort : public CameraPort
{
 public:
  std::function<std::vector<std::string>(const std::string& command)> reply = [](const std::string&) {
    return std::vector<std::string>{"OK\n"};
  };
  std::chrono::milliseconds answer_delay{0};

  ~ScriptedPort() override
  {
    for (std::thread& t : answerers_)
      t.join();
  }

  std::string readLine() override
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 20ms, [this] { return !incoming_.empty() || read_faults_ > 0; });
    if (read_faults_ > 0)
    {
      --read_faults_;
      throw std::runtime_error("read fault");
    }
    if (incoming_.empty())
      return "";  // read timeout
    std::string line = incoming_.front();
    incoming_.pop_front();
    return line;
  }

  void write(const std::string& text) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail_writes_)
      throw std::runtime_error("write fault");
    if (unanswered_ > 0)
      overlapped_ = true;  // written while an earlier command still waits for its answer
    written_.push_back(text);
    const std::vector<std::string> lines = reply(text.substr(0, text.size() - 1));
    if (lines.empty())
      return;
    ++unanswered_;
    answerers_.emplace_back([this, lines] {
      std::this_thread::sleep_for(answer_delay);  // the camera's own latency
      std::lock_guard<std::mutex> guard(mutex_);
      incoming_.insert(incoming_.end(), lines.begin(), lines.end());
      --unanswered_;
      changed_.notify_all();
    });
  }

  void send(const std::string& line)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.push_back(line);
    changed_.notify_all();
  }
  void failReads(int count)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read_faults_ = count;
    changed_.notify_all();
  }
  void failWrites()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_writes_ = true;
  }
  std::vector<std::string> written()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }
  bool overlapped()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }
  // Waits until every answer the port owes has come out.
  bool waitAnswered()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return unanswered_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> incoming_;
  std::vector<std::string> written_;
  std::vector<std::thread> answerers_;
  int unanswered_ = 0;
  int read_faults_ = 0;
  bool fail_writes_ = false;
  bool overlapped_ = false;
};

// A link on a scripted port that records what it hands on.
struct LinkFixture : testing::Test
{
  ScriptedPort* port = new ScriptedPort;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> faults;
  std::chrono::milliseconds answer_timeout{5000};
  // Runs on the reader thread as each line is handed on, after it is recorded.
  std::function<void(const std::string& line)> on_handled = [](const std::string&) {};
  std::unique_ptr<CameraLink> link;

  void start()
  {
    link = std::make_unique<CameraLink>(
        std::unique_ptr<CameraPort>(port),
        [this](const std::string& line) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
          }
          on_handled(line);
        },
        [this](const std::string& what) {
          std::lock_guard<std::mutex> lock(mutex);
          faults.push_back(what);
        },
        answer_timeout, 10ms);
    link->start();
  }
  std::vector<std::string> handled()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  bool waitForLines(size_t count)
  {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (handled().size() < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(2ms);
    return handled().size() >= count;
  }
};

TEST_F(LinkFixture, AWaitingWriteEndsAtTheFirstAnswerAfterEveryEarlierLineWasHandled)
{
  port->reply = [](const std::string&) {
    return std::vector<std::string>{kTagLine, "INF camera busy\n", "OK\n", "ERR Unsupported command [late]\n"};
  };
  start();
  EXPECT_EQ(Outcome::Accepted, link->write("setpar markerlen 150", true));
  const std::vector<std::string> seen = handled();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(kTagLine, seen[0]);
  EXPECT_EQ("INF camera busy\n", seen[1]);
  EXPECT_EQ("OK\n", seen[2]);
  EXPECT_EQ(std::vector<std::string>{"setpar markerlen 150\n"}, port->written());
  // The stray late answer is still handed on as a line.
  EXPECT_TRUE(waitForLines(4));
}

TEST_F(LinkFixture, TheAnswerDecidesTheOutcome)
{
  struct Case
  {
    std::vector<std::string> reply;
    bool wait;
    Outcome expected;
  };
  const Case cases[] = {
      {{"OK\n"}, true, Outcome::Accepted}, {{"ERR Unsupported command [foo]\n"}, true, Outcome::Unsupported},
      {{}, true, Outcome::NoAnswer},       {{"INF not an answer\n"}, true, Outcome::NoAnswer},
      {{}, false, Outcome::Sent},
  };
  answer_timeout = 300ms;
  start();
  for (const Case& c : cases)
  {
    port->reply = [&c](const std::string&) { return c.reply; };
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(c.expected, link->write("cmd", c.wait)) << (c.reply.empty() ? "(silence)" : c.reply[0]);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "a write must end within the answer timeout";
  }
}

TEST_F(LinkFixture, WritesGoOutOneAtATime)
{
  port->answer_delay = 30ms;
  start();
  std::atomic<int> accepted{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] {
      if (link->write("cmd " + std::to_string(i), true) == Outcome::Accepted)
        ++accepted;
    });
  for (std::thread& t : writers)
    t.join();
  EXPECT_EQ(4, accepted.load());
  EXPECT_EQ(4u, port->written().size());
  EXPECT_FALSE(port->overlapped()) << "a command went out while an earlier one still waited for its answer";
}

TEST_F(LinkFixture, ALateAnswerGoesToItsOwnCommandNeverToTheNext)
{
  // Late by half an answer timeout: well before the link writes an answer off.
  answer_timeout = 1000ms;
  port->answer_delay = 1500ms;
  start();
  EXPECT_EQ(Outcome::NoAnswer, link->write("first", true));
  // The first command's "OK" comes while this one waits.
  EXPECT_EQ(Outcome::NoAnswer, link->write("second", true)) << "the first command's answer was taken for the second's";

  ASSERT_TRUE(port->waitAnswered());
  port->answer_delay = 0ms;
  EXPECT_EQ(Outcome::Accepted, link->write("third", true));
  // An answer nobody asked for is dropped, not kept for the next command.
  port->send("OK\n");
  ASSERT_TRUE(waitForLines(4));
  port->reply = [](const std::string&) { return std::vector<std::string>{"ERR Unsupported command [x]\n"}; };
  EXPECT_EQ(Outcome::Unsupported, link->write("fourth", true));
}

// A stray "OK" that the reader is still handling when a command goes out was
// read before it: the command must get its own answer, not the stray one.
TEST_F(LinkFixture, ALineReadBeforeACommandWentOutIsNeverItsAnswer)
{
  port->reply = [](const std::string&) { return std::vector<std::string>{"ERR Unsupported command [cmd]\n"}; };
  std::promise<void> stray_in_hand;
  bool stray_seen = false;  // the reader thread's
  on_handled = [&](const std::string& line) {
    if (line != "OK\n" || stray_seen)
      return;
    stray_seen = true;
    stray_in_hand.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port->written().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  };
  start();
  port->send("OK\n");
  ASSERT_EQ(std::future_status::ready, stray_in_hand.get_future().wait_for(10s));
  EXPECT_EQ(Outcome::Unsupported, link->write("cmd", true)) << "the stray line was taken for the command's answer";
  // ... and the answer after it is still its own command's.
  port->reply = [](const std::string&) { return std::vector<std::string>{"OK\n"}; };
  EXPECT_EQ(Outcome::Accepted, link->write("next", true));
}

TEST_F(LinkFixture, AnOutOfTurnWriteNeverWaitsForAnotherWritesAnswer)
{
  port->answer_delay = 300ms;
  start();
  Outcome first = Outcome::NoAnswer;
  std::thread writer([&] { first = link->write("first", true); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (port->written().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(Outcome::Accepted, link->writeOutOfTurn("setpar markerlen 150"));
  writer.join();
  EXPECT_EQ(Outcome::Accepted, first);
  EXPECT_EQ((std::vector<std::string>{"first\n", "setpar markerlen 150\n"}), port->written());
  EXPECT_TRUE(port->overlapped()) << "the out-of-turn write waited for the first write's answer";
}

TEST_F(LinkFixture, PortFaultsAreReportedAndTheReaderGoesOn)
{
  start();
  port->failReads(3);
  port->send(kTagLine);
  ASSERT_TRUE(waitForLines(1));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(3u, faults.size());
  }
  port->failWrites();
  EXPECT_EQ(Outcome::PortFault, link->write("cmd", true));
}

TEST_F(LinkFixture, StoppingWakesAWaitingWrite)
{
  port->reply = [](const std::string&) { return std::vector<std::string>{}; };
  answer_timeout = 60000ms;
  start();
  Outcome outcome = Outcome::Accepted;
  std::thread writer([&] { outcome = link->write("cmd", true); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (port->written().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(port->written().empty());
  const auto begin = std::chrono::steady_clock::now();
  link->stop();
  writer.join();
  EXPECT_EQ(Outcome::NoAnswer, outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

}  // namespace
}  // namespace jevois

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
