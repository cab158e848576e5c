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
#include <stdexcept>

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

TEST(DeliveryGate, TwoHandlersClosingEachOthersGatesBothReturn)
{
  DeliveryGate first, second;
  std::promise<void> first_entered, second_entered, both_entered;
  std::shared_future<void> go = both_entered.get_future().share();
  // Each runs a handler of its own gate and, once both run, closes the other's.
  auto close_other = [go](DeliveryGate& own, DeliveryGate& other, std::promise<void>& entered) {
    own.pass([&] {
      entered.set_value();
      go.wait();
      other.close();
    });
  };
  std::future<void> one =
      std::async(std::launch::async, close_other, std::ref(first), std::ref(second), std::ref(first_entered));
  std::future<void> two =
      std::async(std::launch::async, close_other, std::ref(second), std::ref(first), std::ref(second_entered));
  ASSERT_EQ(std::future_status::ready, first_entered.get_future().wait_for(kWait));
  ASSERT_EQ(std::future_status::ready, second_entered.get_future().wait_for(kWait));
  both_entered.set_value();
  EXPECT_EQ(std::future_status::ready, one.wait_for(kWait)) << "the closers waited for each other";
  EXPECT_EQ(std::future_status::ready, two.wait_for(kWait)) << "the closers waited for each other";

  bool ran = false;
  first.pass([&] { ran = true; });
  second.pass([&] { ran = true; });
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
