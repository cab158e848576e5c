// An app that destroys its library objects inside the functions that deliver
// to them (user data and telemetry, its own object and another one) while
// its topics are flooded, and at once makes the next object on the same
// topics. Nothing crashes, and no function of an object runs once its
// destruction has ended.
//
// Short by default; run it longer by hand with --duration_s=<seconds>
// (a rosmaster must be running), e.g. under a sanitizer build.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>
#include <vehicle_sim/test_support.h>

#include "stress_run.h"

namespace
{

double duration_s = 3.0;  // --duration_s
const double kWait_s = 20.0;
const auto kFloodPeriod = std::chrono::microseconds(500);
const char* const kOwnTopic = "churn_own";    // its function destroys the object it was given to
const char* const kNextTopic = "churn_next";  // its function destroys the object of the next slot

// The ways an object ends in this app.
enum Path
{
  OwnData,        // its own user-data function
  NextData,       // the previous slot's user-data function
  OwnTelemetry,   // its own telemetry function
  NextTelemetry,  // the previous slot's telemetry function
  kPaths,
};

// The app's objects: a few slots on the same topics, each slot's functions
// destroying the object of that slot or of the next one (the last slot's
// the Param), never an earlier one, so destructions never wait in a circle.
const int kSlots = 3;
std::array<std::atomic<Navigation*>, kSlots> navs{};
// True from the end of a slot's destruction until its next object is made:
// a call of that slot's functions meanwhile is a call of a destroyed object.
std::array<std::atomic<bool>, kSlots> gone{};
std::atomic<Param*> param{nullptr};
std::atomic<bool> param_gone{false};
std::array<std::atomic<int>, kPaths> destroyed{};
std::atomic<int> calls_of_destroyed{0};

// Wakes the app's main loop when a slot has to be filled again.
std::mutex freed_mutex;
std::condition_variable freed;

void announce_freed()
{
  std::lock_guard<std::mutex> lock(freed_mutex);
  freed.notify_one();
}

// True when this call destroyed the slot's object (no other call did first).
bool end_slot(int slot)
{
  Navigation* nav = navs[slot].exchange(nullptr);
  if (!nav)
    return false;
  delete nav;
  gone[slot] = true;
  announce_freed();
  return true;
}

bool end_param()
{
  Param* p = param.exchange(nullptr);
  if (!p)
    return false;
  delete p;
  param_gone = true;
  announce_freed();
  return true;
}

void destroy_slot(int slot, Path path)
{
  if (end_slot(slot))
    ++destroyed[path];
}

void destroy_param(Path path)
{
  if (end_param())
    ++destroyed[path];
}

template <int Slot>
void note_call()
{
  if (gone[Slot])
    ++calls_of_destroyed;
}

template <int Slot, Path P>
void destroy_own(void*)
{
  note_call<Slot>();
  destroy_slot(Slot, P);
}

template <int Slot, Path P>
void destroy_next(void*)
{
  note_call<Slot>();
  if (Slot + 1 < kSlots)
    destroy_slot(Slot + 1, P);
  else
    destroy_param(P);
}

// The first subscription made usually ends the object, so each new object
// of a slot starts with the next path.
std::array<int, kSlots> generation{};

template <int Slot>
Navigation* make_subscribed()
{
  Navigation* nav = new Navigation();
  gone[Slot] = false;  // its functions may be called from here on
  const int first = generation[Slot]++;
  for (int i = 0; i < kPaths; ++i)
  {
    switch ((first + i) % kPaths)
    {
      case OwnData:
        nav->userSubscribe(kOwnTopic, destroy_own<Slot, OwnData>);
        break;
      case NextData:
        nav->userSubscribe(kNextTopic, destroy_next<Slot, NextData>);
        break;
      case OwnTelemetry:
        nav->sysSubscribe(Navigation::local_position, destroy_own<Slot, OwnTelemetry>);
        break;
      default:
        nav->sysSubscribe(Navigation::vehicle_state, destroy_next<Slot, NextTelemetry>);
        break;
    }
  }
  return nav;
}

Navigation* make_slot(int slot)
{
  switch (slot)
  {
    case 0:
      return make_subscribed<0>();
    case 1:
      return make_subscribed<1>();
    default:
      return make_subscribed<2>();
  }
}
static_assert(kSlots == 3, "make_slot knows three slots");

bool every_path_taken()
{
  for (const std::atomic<int>& count : destroyed)
    if (count.load() == 0)
      return false;
  return true;
}

// Fills every freed slot at once, for `duration_s` and on (up to kWait_s
// more) until objects have ended in every way.
void make_objects()
{
  const cpp_api_test::StressRun run(duration_s, kWait_s);
  while (run.goes_on(every_path_taken()))
  {
    for (int slot = 0; slot < kSlots; ++slot)
    {
      if (gone[slot])
        navs[slot] = make_slot(slot);
    }
    if (param_gone.exchange(false))
      param = new Param();
    std::unique_lock<std::mutex> lock(freed_mutex);
    freed.wait_for(lock, std::chrono::milliseconds(10));
  }
}

// Destroys what is left, from the app's main thread, and waits until every
// destruction begun in a function has ended.
void destroy_the_rest()
{
  for (int slot = 0; slot < kSlots; ++slot)
    end_slot(slot);
  end_param();
  const bool ended = vehicle_sim::wait_until(
      [] {
        for (int slot = 0; slot < kSlots; ++slot)
          if (!gone[slot] && navs[slot].load() == nullptr)
            return false;
        return true;
      },
      kWait_s);
  EXPECT_TRUE(ended) << "a destruction begun in a function did not end";
}

TEST(DestroyedWhileDelivering, NoFunctionOfADestroyedObjectRunsAndNothingCrashes)
{
  for (int slot = 0; slot < kSlots; ++slot)
    gone[slot] = true;
  param_gone = true;
  {
    ros::NodeHandle nh;
    ros::Publisher own = nh.advertise<cpp_api::UserData>(kOwnTopic, 10);
    ros::Publisher next = nh.advertise<cpp_api::UserData>(kNextTopic, 10);
    ros::Publisher position = nh.advertise<geometry_msgs::TwistStamped>("mavros/local_position/local", 1);
    ros::Publisher state = nh.advertise<mavros_msgs::State>("mavros/state", 1);
    cpp_api_test::Flood flood(
        [&] {
          own.publish(cpp_api::UserData());
          next.publish(cpp_api::UserData());
          position.publish(geometry_msgs::TwistStamped());
          state.publish(mavros_msgs::State());
        },
        kFloodPeriod);
    make_objects();
  }
  destroy_the_rest();

  EXPECT_EQ(0, calls_of_destroyed.load());
  const char* const names[kPaths] = {"own user data", "next user data", "own telemetry", "next telemetry"};
  for (int path = 0; path < kPaths; ++path)
  {
    EXPECT_GT(destroyed[path].load(), 0) << "no object was destroyed by " << names[path];
    std::cout << names[path] << ": " << destroyed[path].load() << " objects destroyed\n";
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  duration_s = cpp_api_test::duration_flag(argc, argv, duration_s);
  ros::init(argc, argv, "delivery_churn", ros::init_options::AnonymousName);
  ros::start();
  return RUN_ALL_TESTS();
}
