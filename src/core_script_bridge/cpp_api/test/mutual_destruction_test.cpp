// An app whose objects destroy one another from their functions: each object
// listens on two flooded user-data topics, and each call of its function
// destroys another live object picked at random, while the app keeps making
// new ones. Two functions running at once on different threads often pick
// each other's objects. Nothing hangs or crashes, no function of an object
// starts once its destruction has ended, and only one that was itself
// destroying an object is still running then.
//
// Short by default; run it longer by hand with --duration_s=<seconds>
// (a rosmaster must be running), e.g. under a sanitizer build (for
// ThreadSanitizer with TSAN_OPTIONS=suppressions=<this folder>/tsan.supp).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include <cpp_api/navigation.h>
#include <vehicle_sim/test_support.h>

#include "stress_run.h"

namespace
{

double duration_s = 3.0;  // --duration_s
const double kWait_s = 20.0;
// No object made or destroyed for this long: the app has hung.
const auto kHang = std::chrono::seconds(10);
const auto kFloodPeriod = std::chrono::microseconds(500);
// How long a function works before it destroys: functions overlap, and an
// object is often destroyed while its function runs.
const auto kWork = std::chrono::milliseconds(2);
const std::array<const char*, 2> kTopics = {"mutual_a", "mutual_b"};
const int kAlive = 4;  // objects the app keeps alive
// More slots than live objects: a slot whose object has gone stays empty for
// a while, so a late call of that object's function is seen.
const int kSlots = 8;
const int kNobody = -1;

std::array<std::atomic<Navigation*>, kSlots> objects{};
// True from the end of a slot's destruction until its next object is made:
// a call of that slot's function meanwhile is a call of a destroyed object.
std::array<std::atomic<bool>, kSlots> gone{};
// The slot whose object a function of this slot is destroying, or kNobody.
std::array<std::atomic<int>, kSlots> destroying{};
std::atomic<int> destroyed{0};
// Objects destroyed while a function of theirs was destroying another one:
// the destruction must not wait for that function, which may be waiting for
// the destroying thread.
std::atomic<int> destroyed_while_destroying{0};
std::atomic<int> calls_of_destroyed{0};
std::atomic<long> progress{0};  // objects made and destroyed

// Destroys the slot's object, which the caller has taken out of `objects`.
void end_taken(int slot, Navigation* object)
{
  delete object;
  gone[slot] = true;
  ++destroyed;
  ++progress;
}

// Destroys the slot's object, unless another call has taken it first.
void end_slot(int slot)
{
  if (Navigation* object = objects[slot].exchange(nullptr))
    end_taken(slot, object);
}

// Another slot than `slot`, at random.
int random_other(int slot)
{
  thread_local std::mt19937 random(std::random_device{}());
  return (slot + std::uniform_int_distribution<int>(1, kSlots - 1)(random)) % kSlots;
}

// Destroys another live object than the slot's, picked at random; false
// when there was none.
bool destroy_another_than(int slot)
{
  const int first = random_other(slot);
  for (int i = 0; i < kSlots; ++i)
  {
    const int victim = (first + i) % kSlots;
    if (victim == slot)
      continue;
    Navigation* object = objects[victim].exchange(nullptr);
    if (!object)
      continue;
    destroying[slot] = victim;
    if (destroying[victim] != kNobody)
      ++destroyed_while_destroying;
    end_taken(victim, object);
    destroying[slot] = kNobody;
    return true;
  }
  return false;
}

template <int Slot>
void destroy_another(void*)
{
  if (gone[Slot])
    ++calls_of_destroyed;  // began after its object's destruction had ended
  std::this_thread::sleep_for(kWork);
  // A call that destroyed nothing was never blocked destroying: its object's
  // destruction must have waited for it.
  if (!destroy_another_than(Slot) && gone[Slot])
    ++calls_of_destroyed;
}

template <int... Slots>
constexpr std::array<Navigation::callback_t, kSlots> functions_of(std::integer_sequence<int, Slots...>)
{
  return {destroy_another<Slots>...};
}
const std::array<Navigation::callback_t, kSlots> kFunctions = functions_of(std::make_integer_sequence<int, kSlots>());

void make_object(int slot)
{
  Navigation* object = new Navigation();
  gone[slot] = false;  // its function may be called from here on
  for (const char* topic : kTopics)
    object->userSubscribe(topic, kFunctions[slot]);
  objects[slot] = object;
  ++progress;
}

int alive()
{
  int count = 0;
  for (const std::atomic<Navigation*>& object : objects)
    count += object.load() != nullptr;
  return count;
}

// Ends the process with a failure when the app stops making progress: the
// threads are then waiting for each other and the test could not end.
class HangWatch
{
 public:
  HangWatch() : thread_([this] { run(); }) {}
  ~HangWatch()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watching_ = false;
    }
    stopped_.notify_one();
    thread_.join();
  }

 private:
  void run()
  {
    long seen = progress;
    auto since = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !watching_; }))
    {
      const auto now = std::chrono::steady_clock::now();
      if (progress != seen)
      {
        seen = progress;
        since = now;
      }
      else if (now - since > kHang)
      {
        std::cerr << "Hung: no object made or destroyed for " << kHang.count() << " s (" << destroyed
                  << " destroyed so far)" << std::endl;
        std::_Exit(EXIT_FAILURE);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable stopped_;
  bool watching_ = true;  // guarded by mutex_
  std::thread thread_;
};

// Keeps kAlive objects alive for `duration_s`, and on (up to kWait_s more)
// until an object has been destroyed while its function was destroying
// another one.
void make_objects()
{
  const cpp_api_test::StressRun run(duration_s, kWait_s);
  int next = 0;
  while (run.goes_on(destroyed_while_destroying > 0))
  {
    if (alive() >= kAlive || !gone[next])
    {
      next = (next + 1) % kSlots;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    make_object(next);
    next = (next + 1) % kSlots;
  }
}

// Destroys what is left, from the app's main thread, and waits until every
// destruction begun in a function has ended.
void destroy_the_rest()
{
  for (int slot = 0; slot < kSlots; ++slot)
    end_slot(slot);
  const bool ended = vehicle_sim::wait_until(
      [] {
        for (int slot = 0; slot < kSlots; ++slot)
          if (!gone[slot])
            return false;
        return true;
      },
      kWait_s);
  EXPECT_TRUE(ended) << "a destruction begun in a function did not end";
}

TEST(DestroyedByOneAnother, NothingHangsAndNoFunctionOfADestroyedObjectRuns)
{
  for (int slot = 0; slot < kSlots; ++slot)
  {
    gone[slot] = true;
    destroying[slot] = kNobody;
  }
  {
    HangWatch watch;
    {
      ros::NodeHandle nh;
      std::array<ros::Publisher, kTopics.size()> publishers;
      for (size_t i = 0; i < kTopics.size(); ++i)
        publishers[i] = nh.advertise<cpp_api::UserData>(kTopics[i], 10);
      cpp_api_test::Flood flood(
          [&publishers] {
            for (ros::Publisher& publisher : publishers)
              publisher.publish(cpp_api::UserData());
          },
          kFloodPeriod);
      make_objects();
    }
    destroy_the_rest();
  }

  EXPECT_EQ(0, calls_of_destroyed.load());
  EXPECT_GT(destroyed_while_destroying.load(), 0) << "no object was destroyed while its function destroyed another";
  std::cout << destroyed << " objects destroyed, " << destroyed_while_destroying
            << " of them while a function of theirs was destroying another" << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  duration_s = cpp_api_test::duration_flag(argc, argv, duration_s);
  ros::init(argc, argv, "mutual_destruction", ros::init_options::AnonymousName);
  ros::start();
  return RUN_ALL_TESTS();
}
