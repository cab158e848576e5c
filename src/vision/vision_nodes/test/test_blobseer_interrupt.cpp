// blobseer as its own process, started by this test and interrupted (SIGINT)
// while it follows an object: it holds the vehicle once and exits with 0
// within 3 s, also when helmsman never answers that hold.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <ros/ros.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "vision_test_support.h"

extern char** environ;

namespace
{

namespace vs = vehicle_sim;
using vision_test::BlobseerTap;
using vision_test::NavigationRecorder;
using vision_test::Square;

// A program run as a child process, from an argument vector.
class ChildProcess
{
 public:
  explicit ChildProcess(const std::vector<std::string>& argv)
  {
    std::vector<char*> args;
    for (const std::string& a : argv)
    {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
    {
      pid_ = 0;
    }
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

TEST(BlobseerInterrupt, HoldsOnceAndExitsCleanlyWithinThreeSeconds)
{
  struct Case
  {
    const char* what;
    double hold_answer_delay_s;
  };
  const Case cases[] = {{"helmsman answers", 0.0}, {"helmsman never answers the hold", 30.0}};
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
    NavigationRecorder recorder;
    BlobseerTap tap;

    ChildProcess blobseer({BLOBSEER_PROGRAM, "__name:=blobseer", "__ns:=zarl"});
    ASSERT_GT(blobseer.pid(), 0) << "could not start " << BLOBSEER_PROGRAM;
    ASSERT_TRUE(tap.connected(30.0)) << "blobseer's topics did not connect";

    // A first frame (which commands nothing), then a selection, then following.
    const cv::Point at = vision_test::pixelOf(0.0, 1.0, 3.0);
    const cv::Mat frame = vision_test::frameWith({Square{at}});
    ASSERT_TRUE(vs::wait_until([&] { return tap.step(frame, 1.0); }, 30.0));
    EXPECT_EQ(0u, recorder.count());
    tap.select({at.x - 5, at.y - 5, 11, 11});
    ASSERT_TRUE(vs::wait_until(
        [&] {
          tap.step(frame, 1.0);
          return recorder.sets() >= 2;
        },
        30.0))
        << "blobseer did not follow";

    FrameStream stream(frame);
    recorder.delayHolds(c.hold_answer_delay_s);
    const size_t holds_before = recorder.holds();
    const ros::WallTime interrupted = ros::WallTime::now();
    ASSERT_EQ(0, kill(blobseer.pid(), SIGINT));
    int status = 0;
    ASSERT_TRUE(blobseer.waitForExit(10.0, status)) << "still running 10 s after the interrupt";
    const double took_s = (ros::WallTime::now() - interrupted).toSec();
    EXPECT_LT(took_s, 3.0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));

    EXPECT_EQ(holds_before + 1, recorder.holds());
    const std::vector<NavigationRecorder::Call> calls = recorder.calls();
    ASSERT_TRUE(calls.back().hold) << "a position set came after the interrupt's hold";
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
  ros::init(argc, argv, "blobseer_interrupt_test");
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  return RUN_ALL_TESTS();
}
