// blobseer as its own process, started by this test and interrupted (SIGINT)
// while it follows an object: it holds the vehicle once, after a position set
// still with helmsman, and exits with 0 within its limits, also when helmsman
// never answers that hold. Its output tells a helmsman that stopped beside it
// (a warning) from one that refused the hold (an error).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ros/ros.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "vision_apps/object_tracking/blobseer.h"
#include "vision_test_support.h"

extern char** environ;

namespace
{

namespace vs = vehicle_sim;
using vision_test::BlobseerTap;
using vision_test::NavigationRecorder;
using vision_test::Square;

// A program run as a child process, from an argument vector; with an
// output file, its standard output and error go there.
class ChildProcess
{
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& output_file = "")
  {
    std::vector<char*> args;
    for (const std::string& a : argv)
    {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output_file.empty())
    {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
    {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess()
  {
    if (pid_ > 0 && !exited_)
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits up to timeout_s for the exit; true with its wait status when it exited.
  bool waitForExit(double timeout_s, int& status)
  {
    exited_ = vs::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_s, 0.005);
    return exited_;
  }

 private:
  pid_t pid_ = 0;
  bool exited_ = false;
};

// Keeps publishing the same frame, about 30 times a second, while it exists.
class FrameStream
{
 public:
  FrameStream(const cv::Mat& frame)
  {
    ros::NodeHandle nh;
    pub_ = nh.advertise<sensor_msgs::Image>("/zarl/zarlcam/image_capture", 1);
    thread_ = std::thread([this, frame] {
      while (!stop_)
      {
        pub_.publish(vision_test::imageMessage(frame, "stream"));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  ~FrameStream()
  {
    stop_ = true;
    thread_.join();
  }

 private:
  ros::Publisher pub_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How long a file is now, in bytes (0 when it cannot be read).
std::streamoff fileSize(const std::string& file)
{
  std::ifstream in(file, std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// The lines of a file from byte `from` on.
std::vector<std::string> linesFrom(const std::string& file, std::streamoff from)
{
  std::ifstream in(file);
  in.seekg(from);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
  {
    lines.push_back(line);
  }
  return lines;
}

// The lines logged at `level` ("[ERROR]", "[ WARN]"): the level tag begins
// the line (after its colour code), whatever the text quotes.
std::vector<std::string> atLevel(const std::vector<std::string>& lines, const std::string& level)
{
  std::vector<std::string> found;
  for (const std::string& line : lines)
  {
    const size_t start = line.compare(0, 2, "\033[") == 0 ? line.find('m') + 1 : 0;
    if (line.compare(start, level.size(), level) == 0)
    {
      found.push_back(line);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines)
{
  std::ostringstream out;
  for (const std::string& line : lines)
  {
    out << "\n  " << line;
  }
  return out.str();
}

TEST(BlobseerInterrupt, HoldsOnceAfterAnySetStillWithHelmsmanAndExitsCleanlyWithinItsLimits)
{
  struct Case
  {
    const char* what;
    double set_answer_delay_s;  // helmsman's set answer waits for the next heartbeat
    double hold_answer_delay_s;
    const char* hold_refusal;
    bool helmsman_stops;                // beside blobseer, just before the interrupt
    const char* error;                  // the ERROR line expected, if any
    std::vector<std::string> warnings;  // WARN lines expected
  };
  const Case cases[] = {
      {"helmsman answers", 0.0, 0.0, "", false, nullptr, {}},
      {"helmsman answers the set in flight only with the next heartbeat", 1.6, 0.0, "", false, nullptr, {}},
      {"helmsman never answers the hold", 0.0, 30.0, "", false, "helmsman did not answer within", {}},
      {"helmsman refuses the hold",
       0.0,
       0.0,
       "[ERROR] no",
       false,
       "Position hold on interrupt refused by helmsman",
       {}},
      {"helmsman has stopped beside blobseer",
       0.0,
       0.0,
       "",
       true,
       nullptr,
       {"Position set not taken: helmsman has stopped",
        "Position hold on interrupt not taken: helmsman has stopped as well"}},
  };
  const std::string output = ::testing::TempDir() + "blobseer_interrupt_" + std::to_string(getpid()) + ".txt";
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    ros::param::del("/zarl/parameters/zarl");
    ros::param::set("/zarl/parameters/zarl/ob_track_follow", std::string("1"));
    ros::param::set("/zarl/parameters/zarl/ob_track_compensate", std::string("0"));
    vs::Config config;
    config.start_x_m = 1.0;
    config.start_y_m = 2.0;
    config.start_z_m = -3.0;
    vs::SimulatedVehicle vehicle(config);
    vehicle.start();
    auto recorder = std::make_unique<NavigationRecorder>();
    BlobseerTap tap;

    ChildProcess blobseer({BLOBSEER_PROGRAM, "__name:=blobseer", "__ns:=zarl"}, output);
    ASSERT_GT(blobseer.pid(), 0) << "could not start " << BLOBSEER_PROGRAM;
    ASSERT_TRUE(tap.connected(30.0)) << "blobseer's topics did not connect";

    // A first frame (which commands nothing), then a selection, then following.
    const cv::Point at = vision_test::pixelOf(0.0, 1.0, 3.0);
    const cv::Mat frame = vision_test::frameWith({Square{at}});
    ASSERT_TRUE(vs::wait_until([&] { return tap.step(frame, 1.0); }, 30.0));
    EXPECT_EQ(0u, recorder->count());
    tap.select({at.x - 5, at.y - 5, 11, 11});
    ASSERT_TRUE(vs::wait_until(
        [&] {
          tap.step(frame, 1.0);
          return recorder->sets() >= 2;
        },
        30.0))
        << "blobseer did not follow";

    recorder->delaySets(c.set_answer_delay_s);
    recorder->delayHolds(c.hold_answer_delay_s);
    recorder->refuseHolds(c.hold_refusal);
    FrameStream stream(frame);
    if (c.set_answer_delay_s > 0.0)
    {  // a set that helmsman keeps until the next heartbeat is on its way
      const size_t sets = recorder->sets();
      ASSERT_TRUE(vs::wait_until([&] { return recorder->sets() > sets; }, 10.0));
    }
    const size_t holds_before = recorder->holds();
    const std::streamoff output_before = fileSize(output);  // what blobseer said before the end
    if (c.helmsman_stops)
    {
      recorder.reset();
      // The next frame's set finds helmsman gone.
      ASSERT_TRUE(vs::wait_until(
          [&] { return joined(linesFrom(output, output_before)).find("Position set") != std::string::npos; }, 10.0));
    }
    const ros::WallTime interrupted = ros::WallTime::now();
    ASSERT_EQ(0, kill(blobseer.pid(), SIGINT));
    int status = 0;
    ASSERT_TRUE(blobseer.waitForExit(20.0, status)) << "still running 20 s after the interrupt";
    const double took_s = (ros::WallTime::now() - interrupted).toSec();
    EXPECT_LT(took_s, c.set_answer_delay_s + vision_apps::kInterruptHoldLimit_s + 1.0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));

    const std::vector<std::string> said = linesFrom(output, output_before);
    const std::vector<std::string> errors = atLevel(said, "[ERROR]");
    const std::string warnings = joined(atLevel(said, "[ WARN]"));
    EXPECT_EQ(c.error ? 1u : 0u, errors.size()) << joined(errors);
    if (c.error && !errors.empty())
    {
      EXPECT_NE(std::string::npos, errors.front().find(c.error)) << errors.front();
    }
    for (const std::string& warning : c.warnings)
    {
      EXPECT_NE(std::string::npos, warnings.find(warning)) << warnings;
    }
    if (!recorder)
    {
      continue;
    }
    EXPECT_EQ(holds_before + 1, recorder->holds());
    const std::vector<NavigationRecorder::Call> calls = recorder->calls();
    ASSERT_TRUE(calls.back().hold) << "a position set came after the interrupt's hold";
    for (const NavigationRecorder::Call& call : calls)
    {
      EXPECT_TRUE(call.hold || (!call.answered.isZero() && call.answered <= calls.back().wall_time))
          << "the hold came while a position set was still with helmsman";
    }
  }
}

TEST(VisionPrograms, EndWithAnErrorAndExitCodeOneOnANamespaceThatGivesNoValidName)
{
  for (const char* program : {BLOBSEER_PROGRAM, FRAMEGRAB_PROGRAM})
  {
    SCOPED_TRACE(program);
    ros::param::set("/global_namespace", std::string("not a name!"));
    ChildProcess child({program, "__ns:=zarl"});
    ASSERT_GT(child.pid(), 0);
    int status = 0;
    const bool exited = child.waitForExit(20.0, status);
    ros::param::set("/global_namespace", std::string("zarl"));
    ASSERT_TRUE(exited) << "still running";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(1, WEXITSTATUS(status));
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // blobseer's INFO and WARN lines reach its output file as they come, as the
  // system launch file has them come.
  setenv("ROSCONSOLE_STDOUT_LINE_BUFFERED", "1", 1);
  ros::init(argc, argv, "blobseer_interrupt_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  return RUN_ALL_TESTS();
}
