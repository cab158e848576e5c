// Library objects of an app that leaves starting ROS to the library, coming
// and going: created again after the last one has ended, many times over,
// and destroyed from inside app functions (their own or another object's).
// ROS stays up with its logging, nothing piles up, and nothing aborts.
//
// The first tests need the library's objects to be the only node handles of
// the process, so the tests run in file order.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <memory>
#include <string>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>
#include <rosgraph_msgs/Log.h>
#include <vehicle_sim/test_support.h>

namespace
{

const double kWait_s = 20.0;
// Destroying another object fails on one of its own threads only, which
// serve a callback with a chance of 2 in 3 here: 20 rounds miss a broken
// library with a chance of about 3e-10.
const int kRounds = 20;

size_t entries(const char* folder)
{
  size_t count = 0;
  DIR* dir = opendir(folder);
  if (!dir)
    return 0;
  while (readdir(dir))
    ++count;
  closedir(dir);
  return count;
}

// --- coming and going --------------------------------------------------------

TEST(ComingAndGoing, TwoHundredObjectsLeaveDescriptorsAndThreadsAsTheyWere)
{
  auto cycle = [] {
    Navigation nav;
    nav.sysSubscribe(Navigation::local_position, nullptr);
    Param param;
  };
  for (int i = 0; i < 10; ++i)
    cycle();
  const size_t descriptors = entries("/proc/self/fd");
  const size_t threads = entries("/proc/self/task");
  for (int i = 0; i < 200; ++i)
    cycle();
  EXPECT_TRUE(ros::ok());
  EXPECT_LE(entries("/proc/self/fd"), descriptors + 3);
  EXPECT_LE(entries("/proc/self/task"), threads + 2);
}

TEST(ComingAndGoing, AfterTheLastObjectEndedANewOnesAndTheAppsLinesReachRosout)
{
  {
    Navigation first;
    Param param;
  }
  ASSERT_TRUE(ros::ok());

  Navigation again;
  vehicle_sim::TopicLog<rosgraph_msgs::Log> rosout("/rosout");
  auto logged = [&rosout](const std::string& text) {
    return rosout.any([&text](const rosgraph_msgs::Log& line) { return line.msg.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(vehicle_sim::wait_until(
      [&] {
        ROS_INFO("the app's own line");
        again.arm();  // no helmsman here: logged as unreachable
        return logged("the app's own line") && logged("Arming robot failed");
      },
      kWait_s, 0.1));
}

// --- destroyed from inside app functions ----------------------------------------

// Set only once the object's function is registered; taken by the function.
std::atomic<Navigation*> own_nav{nullptr};
std::atomic<Navigation*> other_nav{nullptr};
std::atomic<Param*> other_param{nullptr};
std::atomic<int> destroyed{0};

void destroy_own(void*)
{
  if (Navigation* nav = own_nav.exchange(nullptr))
  {
    delete nav;
    ++destroyed;
  }
}

void destroy_others(void*)
{
  Navigation* nav = other_nav.exchange(nullptr);
  Param* param = other_param.exchange(nullptr);
  delete nav;
  delete param;
  if (nav || param)
    ++destroyed;
}

TEST(DestroyedInAnAppFunction, ItsOwnEndsTheObjectOnceTheFunctionReturns)
{
  ros::NodeHandle nh;
  ros::Publisher publisher = nh.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1);
  destroyed = 0;
  for (int round = 0; round < kRounds; ++round)
  {
    std::unique_ptr<Navigation> nav(new Navigation());
    nav->sysSubscribe(Navigation::local_position, destroy_own);
    own_nav = nav.release();
    ASSERT_TRUE(vehicle_sim::wait_until(
        [&] {
          publisher.publish(geometry_msgs::TwistStamped());
          return own_nav.load() == nullptr;
        },
        kWait_s, 0.01))
        << "round " << round;
  }
  EXPECT_TRUE(vehicle_sim::wait_until([] { return destroyed.load() == kRounds; }, kWait_s));
}

TEST(DestroyedInAnAppFunction, AnotherObjectsEndsThatObject)
{
  ros::NodeHandle nh;
  ros::Publisher publisher = nh.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1);
  destroyed = 0;
  for (int round = 0; round < kRounds; ++round)
  {
    std::unique_ptr<Navigation> nav(new Navigation());
    other_nav = new Navigation();
    other_param = new Param();
    nav->sysSubscribe(Navigation::local_position, destroy_others);
    ASSERT_TRUE(vehicle_sim::wait_until(
        [&] {
          publisher.publish(geometry_msgs::TwistStamped());
          return other_nav.load() == nullptr && other_param.load() == nullptr;
        },
        kWait_s, 0.01))
        << "round " << round;
    EXPECT_EQ(0, nav->userAdvertise("still_working"));  // the object whose function it was lives on
  }
  EXPECT_TRUE(vehicle_sim::wait_until([] { return destroyed.load() == kRounds; }, kWait_s));
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // The app does not initialise ROS: the first library object does.
  return RUN_ALL_TESTS();
}
