// The gate between ROS's handlers and a library object: closing it waits for
// the handlers running on other threads, never for one on the closing thread
// (an object destroyed from inside its own app function) nor for one whose
// thread is itself closing a gate (objects destroying one another), and
// admits no handler afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "../src/common/delivery_gate.h"

namespace
{

using cpp_api::detail::DeliveryGate;

const auto kWait = std::chrono::seconds(20);
// How long a closer that must wait is watched for returning too early.
const auto kStillWaiting = std::chrono::milliseconds(100);

// A handler that runs on a thread of its own until released.
class BlockedHandler
{
 public:
  explicit BlockedHandler(DeliveryGate& gate)
  {
    std::future<void> released = release_.get_future();
    thread_ = std::async(std::launch::async, [this, &gate, released = std::move(released)]() mutable {
      gate.pass([&] {
        entered_.set_value();
        released.wait();
        finished_ = true;
      });
    });
    EXPECT_EQ(std::future_status::ready, entered_.get_future().wait_for(kWait));
  }
  ~BlockedHandler() { release(); }
  void release()
  {
    if (!released_.exchange(true))
      release_.set_value();
  }
  bool finished() const { return finished_; }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
  std::atomic<bool> released_{false};
  std::atomic<bool> finished_{false};
  std::future<void> thread_;
};

TEST(DeliveryGate, ClosingWaitsForAHandlerOnAnotherThreadThenAdmitsNone)
{
  DeliveryGate gate;
  BlockedHandler other(gate);
  std::future<bool> closer = std::async(std::launch::async, [&] {
    gate.close();
    return other.finished();
  });
  EXPECT_EQ(std::future_status::timeout, closer.wait_for(kStillWaiting)) << "closed while a handler ran";
  other.release();
  ASSERT_EQ(std::future_status::ready, closer.wait_for(kWait));
  EXPECT_TRUE(closer.get()) << "close returned before the handler did";

  bool ran = false;
  gate.pass([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(DeliveryGate, ClosingFromInsideAHandlerWaitsForTheOthersButNotForItself)
{
  DeliveryGate gate;
  BlockedHandler other(gate);
  std::future<bool> own = std::async(std::launch::async, [&] {
    bool delivering = false;
    gate.pass([&] {
      delivering = DeliveryGate::delivering_on_this_thread();
      gate.close();
    });
    return delivering && !DeliveryGate::delivering_on_this_thread();
  });
  EXPECT_EQ(std::future_status::timeout, own.wait_for(kStillWaiting)) << "closed while another handler ran";
  other.release();
  ASSERT_EQ(std::future_status::ready, own.wait_for(kWait)) << "the closing handler waited for itself";
  EXPECT_TRUE(own.get()) << "the thread did not know it was delivering, or thought so afterwards";
  EXPECT_FALSE(DeliveryGate::delivering_on_this_thread());
}

// Should the closers wait for each other, the test fails within kWait and
// leaves them behind, blocked: their threads are detached and share what
// they use, so neither the test's end nor the next test waits for them.
TEST(DeliveryGate, TwoHandlersClosingEachOthersGatesBothReturn)
{
  struct Closers
  {
    DeliveryGate first, second;
    std::promise<void> first_entered, second_entered, both_entered;
    std::promise<void> first_done, second_done;
  };
  const auto closers = std::make_shared<Closers>();
  std::shared_future<void> go = closers->both_entered.get_future().share();
  // Each runs a handler of its own gate and, once both run, closes the other's.
  auto close_other = [closers, go](DeliveryGate& own, DeliveryGate& other, std::promise<void>& entered,
                                   std::promise<void>& done) {
    std::thread([closers, go, &own, &other, &entered, &done] {
      own.pass([&] {
        entered.set_value();
        go.wait();
        other.close();
      });
      done.set_value();
    }).detach();
  };
  close_other(closers->first, closers->second, closers->first_entered, closers->first_done);
  close_other(closers->second, closers->first, closers->second_entered, closers->second_done);
  ASSERT_EQ(std::future_status::ready, closers->first_entered.get_future().wait_for(kWait));
  ASSERT_EQ(std::future_status::ready, closers->second_entered.get_future().wait_for(kWait));
  std::future<void> first_done = closers->first_done.get_future();
  std::future<void> second_done = closers->second_done.get_future();
  closers->both_entered.set_value();
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  const bool first_returned = first_done.wait_until(deadline) == std::future_status::ready;
  const bool second_returned = second_done.wait_until(deadline) == std::future_status::ready;
  ASSERT_TRUE(first_returned && second_returned)
      << "deadlock: the closers of two gates waited for each other's handler (first closer "
      << (first_returned ? "returned" : "hung") << ", second " << (second_returned ? "returned" : "hung") << ")";

  bool ran = false;
  closers->first.pass([&] { ran = true; });
  closers->second.pass([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(DeliveryGate, AClosersWaitEndsWhenTheHandlerStartsClosingAnotherGate)
{
  DeliveryGate gate, other;
  BlockedHandler on_other(other);
  std::promise<void> entered, start_closing;
  std::shared_future<void> go = start_closing.get_future().share();
  std::future<void> handler = std::async(std::launch::async, [&, go] {
    gate.pass([&] {
      entered.set_value();
      go.wait();
      other.close();  // waits for the handler of `other`
    });
  });
  ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kWait));
  std::future<void> closer = std::async(std::launch::async, [&] { gate.close(); });
  EXPECT_EQ(std::future_status::timeout, closer.wait_for(kStillWaiting)) << "closed while a handler ran";

  start_closing.set_value();
  EXPECT_EQ(std::future_status::ready, closer.wait_for(kWait))
      << "the closer still waited for a handler blocked closing another gate";
  EXPECT_EQ(std::future_status::timeout, handler.wait_for(kStillWaiting)) << "closed while a handler ran";
  on_other.release();
  EXPECT_EQ(std::future_status::ready, handler.wait_for(kWait));
}

TEST(DeliveryGate, AHandlerThatThrowsHasLeftTheGate)
{
  DeliveryGate gate;
  EXPECT_THROW(gate.pass([] { throw std::runtime_error("app"); }), std::runtime_error);
  EXPECT_FALSE(DeliveryGate::delivering_on_this_thread());
  std::future<void> closer = std::async(std::launch::async, [&] { gate.close(); });
  EXPECT_EQ(std::future_status::ready, closer.wait_for(kWait));
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
