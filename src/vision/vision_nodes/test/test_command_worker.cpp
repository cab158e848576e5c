// blobseer's command worker: the newest command goes out, never a queue; a
// hold only for a vehicle this node moved; refusals asked again at most once
// per period; a clean stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vision_apps/object_tracking/command_worker.h"

namespace vision_apps
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// helmsman as the worker sees it: records each command, answers as told, and
// can keep a call open until released.
class FakeHelmsman : public CommandLink
{
 public:
  CallResult send(const VehicleCommand& command) override
  {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_.push_back(command);
    times_.push_back(Clock::now());
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_calls_; });
    const bool accept = command.kind == CommandKind::Hold ? accept_holds_ : accept_sets_;
    return accept ? CallResult{CallOutcome::Accepted, ""} : CallResult{CallOutcome::Refused, "[ERROR] refused"};
  }

  void holdCalls(bool hold)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_calls_ = hold;
    changed_.notify_all();
  }
  void answer(bool accept_sets, bool accept_holds)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accept_sets_ = accept_sets;
    accept_holds_ = accept_holds;
  }
  bool waitForCount(size_t n, std::chrono::milliseconds limit = 5000ms)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
  }
  std::vector<std::string> kinds()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> k;
    for (const VehicleCommand& c : sent_)
    {
      k.push_back(c.kind == CommandKind::Hold ? "hold" : "set");
    }
    return k;
  }
  std::vector<VehicleCommand> sent()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<Clock::time_point> times()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<VehicleCommand> sent_;
  std::vector<Clock::time_point> times_;
  bool hold_calls_ = false;
  bool accept_sets_ = true;
  bool accept_holds_ = true;
};

PositionTarget northOf(double n)
{
  PositionTarget t;
  t.north_m = n;
  return t;
}

using Kinds = std::vector<std::string>;

TEST(CommandWorker, SendsTheNewestCommandAndDropsTheOnesThatWaited)
{
  FakeHelmsman helmsman;
  CommandWorker worker(helmsman);
  helmsman.holdCalls(true);  // a hold that takes helmsman a while (mode switch)
  worker.positionSet(northOf(1));
  ASSERT_TRUE(helmsman.waitForCount(1));
  for (int i = 2; i <= 30; ++i)
  {  // frames go on meanwhile
    worker.positionSet(northOf(i));
  }
  helmsman.holdCalls(false);
  ASSERT_TRUE(helmsman.waitForCount(2));
  std::this_thread::sleep_for(100ms);  // nothing more may come
  const std::vector<VehicleCommand> sent = helmsman.sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(1.0, sent[0].target.north_m);
  EXPECT_EQ(30.0, sent[1].target.north_m) << "the newest, the 28 in between dropped";
}

TEST(CommandWorker, HoldsOnlyAVehicleThisNodeMoved)
{
  FakeHelmsman helmsman;
  CommandWorker worker(helmsman);
  // Never moved: the hold is dropped. (A set afterwards shows the worker went on.)
  worker.positionHold();
  std::this_thread::sleep_for(100ms);
  worker.positionSet(northOf(1));
  ASSERT_TRUE(helmsman.waitForCount(1));
  EXPECT_EQ(Kinds({"set"}), helmsman.kinds());

  // Moved: one hold; held: a second hold is not sent.
  worker.positionHold();
  ASSERT_TRUE(helmsman.waitForCount(2));
  worker.positionHold();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Kinds({"set", "hold"}), helmsman.kinds());

  // A refused set leaves the vehicle unmoved: no hold owed.
  helmsman.answer(false, true);
  worker.positionSet(northOf(2));
  ASSERT_TRUE(helmsman.waitForCount(3));
  worker.positionHold();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Kinds({"set", "hold", "set"}), helmsman.kinds());
}

TEST(CommandWorker, RefusedCommandsAreAskedAgainAtMostOncePerPeriod)
{
  const auto period = 200ms;
  FakeHelmsman helmsman;
  CommandWorker worker(helmsman, period);
  worker.positionSet(northOf(1));
  ASSERT_TRUE(helmsman.waitForCount(1));

  // Holds refused: the owed hold is asked again each period, by itself.
  helmsman.answer(true, false);
  worker.positionHold();
  ASSERT_TRUE(helmsman.waitForCount(5, 3000ms));
  std::vector<Clock::time_point> times = helmsman.times();
  for (size_t i = 2; i < times.size(); ++i)
  {
    EXPECT_GE(times[i] - times[i - 1], period - 5ms) << "hold " << i;
  }
  // Taken at last: no more.
  helmsman.answer(true, true);
  const size_t before = helmsman.sent().size();
  ASSERT_TRUE(helmsman.waitForCount(before + 1, 3000ms));
  std::this_thread::sleep_for(3 * period);
  EXPECT_EQ(before + 1, helmsman.sent().size());

  // Sets refused while frames post one every 10 ms: one per period goes out.
  helmsman.answer(false, true);
  const size_t start = helmsman.sent().size();
  const Clock::time_point begin = Clock::now();
  for (int i = 0; i < 100; ++i)
  {
    worker.positionSet(northOf(i));
    std::this_thread::sleep_for(10ms);
  }
  const double periods = std::chrono::duration<double>(Clock::now() - begin) / period;
  const size_t sets = helmsman.sent().size() - start;
  EXPECT_GE(sets, 2u);
  EXPECT_LE(sets, static_cast<size_t>(periods) + 2) << "over " << periods << " periods";
}

TEST(CommandWorker, StopsCleanlyAndTellsWhetherAHoldIsOwed)
{
  struct Case
  {
    const char* what;
    bool set_taken;
    bool owed;
  };
  for (const Case& c : {Case{"moved", true, true}, Case{"never moved", false, false}})
  {
    FakeHelmsman helmsman;
    CommandWorker worker(helmsman);
    helmsman.answer(c.set_taken, true);
    worker.positionSet(northOf(1));
    ASSERT_TRUE(helmsman.waitForCount(1)) << c.what;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.owed, worker.stop(1s)) << c.what;
    worker.positionSet(northOf(2));
    worker.positionHold();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1u, helmsman.sent().size()) << c.what << ": nothing after the stop";
  }

  // A set still unanswered at the stop: the vehicle may be moving.
  FakeHelmsman helmsman;
  auto worker = std::make_unique<CommandWorker>(helmsman);
  helmsman.holdCalls(true);
  worker->positionSet(northOf(1));
  ASSERT_TRUE(helmsman.waitForCount(1));
  const Clock::time_point begin = Clock::now();
  EXPECT_TRUE(worker->stop(200ms));
  EXPECT_LT(Clock::now() - begin, 2s) << "the stop waits no longer than its limit";
  helmsman.holdCalls(false);
  worker.reset();  // joins once the call has ended
  EXPECT_EQ(1u, helmsman.sent().size());
}

}  // namespace
}  // namespace vision_apps
