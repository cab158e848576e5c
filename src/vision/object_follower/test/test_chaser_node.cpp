// chaser on a real ROS master, hosted in this process, on simulated time:
// its tunables, the object it holds and drops, and its controller tick.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <geometry_msgs/TwistStamped.h>
#include <ros/callback_queue.h>
#include <ros/ros.h>
#include <std_msgs/String.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/test_support.h>

#include "object_follower/object_follower.h"

namespace object_follower
{
namespace
{

namespace vs = vehicle_sim;

vs::SimulatedClock* sim_clock = nullptr;  // started in main

std::string key(const std::string& name)
{
  return "/zarl/parameters/zarl/" + name;
}

std::string stored(const std::string& name)
{
  std::string text;
  ros::param::get(key(name), text);
  return text;
}

class ChaserTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    ros::param::del("/zarl/parameters/zarl");
    sim_clock->resume();
    ros::NodeHandle nh;
    object_pub_ = nh.advertise<geometry_msgs::TwistStamped>("object_detection/lpos", 1);
    updated_pub_ = nh.advertise<std_msgs::String>("parameter_updated", 10, true);
  }
  void TearDown() override
  {
    chaser_.reset();
    sim_clock->resume();
  }

  void startChaser()
  {
    chaser_.reset(new ObjectFollowerAPI(&queue_));
    ASSERT_TRUE(vs::wait_until([this] { return object_pub_.getNumSubscribers() > 0; }, 10.0));
    ASSERT_TRUE(vs::wait_until([this] { return updated_pub_.getNumSubscribers() > 0; }, 10.0));
  }

  void publishObject(double y)
  {
    geometry_msgs::TwistStamped msg;
    msg.twist.linear.x = 4.0;
    msg.twist.linear.y = y;
    object_pub_.publish(msg);
  }

  void announce(const std::string& name, const std::string& text)
  {
    ros::param::set(key(name), text);
    announce(name);
  }

  void announce(const std::string& name)
  {
    std_msgs::String msg;
    msg.data = name;
    updated_pub_.publish(msg);
  }

  // The value chaser runs with, as it writes it back once the tunable is
  // deleted from the store and announced. Announcements are taken in order,
  // so the ones published before it have been taken too; one of them still
  // pending for the same tunable would find it deleted, so wait for them
  // first (takeAnnouncements). Empty when nothing is written back.
  std::string inUse(const std::string& name)
  {
    if (!ros::param::del(key(name)))
    {
      ADD_FAILURE() << name << " is not in the store";
      return "";
    }
    announce(name);
    if (!vs::wait_until([&] { return ros::param::has(key(name)); }, 10.0))
    {
      return "";
    }
    return stored(name);
  }

  // Waits until chaser has taken every announcement published so far, by the
  // write-back of a tunable no test changes.
  void takeAnnouncements() { ASSERT_EQ("1.000000", inUse("obf_dxy_max")); }

  ros::CallbackQueue queue_;
  ros::Publisher object_pub_;
  ros::Publisher updated_pub_;
  std::unique_ptr<ObjectFollowerAPI> chaser_;
};

TEST_F(ChaserTest, CreatesTheMissingTunablesWithTheirDefaultTexts)
{
  ros::param::set(key("obf_dxy_kp"), "2.5");  // present: read, not overwritten
  startChaser();
  EXPECT_EQ("2.5", stored("obf_dxy_kp"));
  EXPECT_EQ("0.200000", stored("obf_dyaw_max"));
  EXPECT_EQ("0", stored("obf_follow"));
  EXPECT_EQ("1", stored("obf_compensate"));
  EXPECT_EQ("20.000000", stored("obf_looprate"));
  XmlRpc::XmlRpcValue all;
  ASSERT_TRUE(ros::param::get("/zarl/parameters/zarl", all));
  EXPECT_EQ(20, all.size());
  EXPECT_DOUBLE_EQ(0.05, chaser_->controllerPeriod_s());
  EXPECT_EQ("2.500000", inUse("obf_dxy_kp"));
}

TEST_F(ChaserTest, BadLoopRatesAtStartKeepTwentyWithAnError)
{
  for (const char* text : {"abc", "nan", "1e9", "0", "-20"})
  {
    ros::param::del("/zarl/parameters/zarl");
    ros::param::set(key("obf_looprate"), std::string(text));
    vs::LogRecorder log;
    startChaser();
    EXPECT_DOUBLE_EQ(0.05, chaser_->controllerPeriod_s()) << text;
    EXPECT_TRUE(log.contains(ros::console::levels::Error, std::string("obf_looprate: refused '") + text + "'")) << text;
    EXPECT_EQ(text, stored("obf_looprate")) << "the stored text is the user's";
    EXPECT_EQ("20.000000", inUse("obf_looprate")) << text;
    chaser_.reset();
  }
}

TEST_F(ChaserTest, TicksOnlyWhileItHoldsAnObject)
{
  startChaser();
  // No object: time passes (the staleness check runs), the tick does nothing.
  const unsigned long checks = chaser_->stalenessChecks();
  ASSERT_TRUE(vs::wait_until([&] { return chaser_->stalenessChecks() >= checks + 2; }, 10.0));
  EXPECT_EQ(0u, chaser_->controllerTicks());
  EXPECT_FALSE(chaser_->holdsObject());

  publishObject(0.5);
  ASSERT_TRUE(vs::wait_until([&] { return chaser_->controllerTicks() >= 3; }, 10.0));
  EXPECT_TRUE(chaser_->holdsObject());
  // Set-point 0, object 0.5 m to the side: the x controller pushes back, within its limit.
  EXPECT_LT(chaser_->controllerOutput(), 0.0f);
  EXPECT_GE(chaser_->controllerOutput(), -1.0f);
}

TEST_F(ChaserTest, DropsTheObjectOnceItIsMoreThanTwoWholeSecondsOld)
{
  startChaser();
  sim_clock->pause();
  // Receive the object just after a whole second S.
  const double now = sim_clock->now().toSec();
  sim_clock->advance(std::floor(now) + 1.1 - now);
  const int received_sec = static_cast<int>(sim_clock->now().sec);
  publishObject(0.2);
  ASSERT_TRUE(vs::wait_until([&] { return chaser_->holdsObject(); }, 10.0));

  // Up to S + 2.99 every check sees a difference of at most 2 seconds.
  unsigned long checks = chaser_->stalenessChecks();
  sim_clock->advance(received_sec + 2.99 - sim_clock->now().toSec());
  ASSERT_TRUE(vs::wait_until([&] { return chaser_->stalenessChecks() >= checks + 2; }, 10.0));
  EXPECT_TRUE(chaser_->holdsObject()) << "dropped at second " << received_sec + 2;

  // A check in second S + 3 drops it.
  sim_clock->advance(1.02);
  EXPECT_TRUE(vs::wait_until([&] { return !chaser_->holdsObject(); }, 10.0));
  // Without an object the tick does nothing (a second passes first, so no
  // tick begun before the drop is still under way).
  checks = chaser_->stalenessChecks();
  sim_clock->advance(1.0);
  ASSERT_TRUE(vs::wait_until([&] { return chaser_->stalenessChecks() > checks; }, 10.0));
  const unsigned long ticks = chaser_->controllerTicks();
  checks = chaser_->stalenessChecks();
  sim_clock->advance(1.0);
  ASSERT_TRUE(vs::wait_until([&] { return chaser_->stalenessChecks() > checks; }, 10.0));
  EXPECT_EQ(ticks, chaser_->controllerTicks()) << "the tick ran without an object";
}

TEST_F(ChaserTest, UpdatesAreReReadButTheTickKeepsItsPeriod)
{
  startChaser();
  vs::LogRecorder log;
  announce("obf_looprate", "10");
  announce("obf_follow", "0.5");
  announce("obf_dxy_kp", "abc");
  announce("obf_dz_kd", "0.25");
  takeAnnouncements();
  EXPECT_EQ("0.250000", inUse("obf_dz_kd"));
  EXPECT_EQ("10.000000", inUse("obf_looprate"));
  EXPECT_DOUBLE_EQ(0.05, chaser_->controllerPeriod_s());
  EXPECT_EQ("0", inUse("obf_follow")) << "0.5 reads as the integer 0";
  EXPECT_EQ("1.000000", inUse("obf_dxy_kp"));
  EXPECT_TRUE(log.contains(ros::console::levels::Error, "obf_dxy_kp: refused 'abc'"));

  announce("obf_follow", "1.5");
  takeAnnouncements();
  EXPECT_EQ("1", inUse("obf_follow"));
}

TEST_F(ChaserTest, WritesBackATunableDeletedFromTheStoreWithTheValueInUse)
{
  startChaser();
  announce("obf_dz_kd", "0.25");
  announce("obf_compensate", "0");
  takeAnnouncements();

  struct Case
  {
    const char* name;
    const char* written_back;
  };
  const Case cases[] = {
      {"obf_dz_kd", "0.250000"},     // changed since start
      {"obf_compensate", "0"},       // a switch, changed since start
      {"obf_dyaw_max", "0.200000"},  // as created at start
  };
  for (const Case& c : cases)
  {
    ASSERT_TRUE(ros::param::del(key(c.name))) << c.name;
    std_msgs::String msg;
    msg.data = c.name;
    updated_pub_.publish(msg);
    EXPECT_TRUE(vs::wait_until([&] { return ros::param::has(key(c.name)); }, 10.0)) << c.name << " stays deleted";
    EXPECT_EQ(c.written_back, stored(c.name)) << c.name;
  }
  // Writing back changed nothing in use.
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.written_back, inUse(c.name)) << c.name;
  }
}

}  // namespace
}  // namespace object_follower

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "chaser_node_test");
  vehicle_sim::SimulatedClock::enable_sim_time();
  vehicle_sim::SimulatedClock clock(2.0);
  clock.start();
  object_follower::sim_clock = &clock;
  ros::NodeHandle keep_alive;
  ros::AsyncSpinner spinner(1);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
