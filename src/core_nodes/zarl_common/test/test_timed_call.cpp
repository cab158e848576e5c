// A service call with a time limit: an answer in time comes back, a failed,
// throwing or hung call does not, and a late answer never reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "zarl_common/timed_call.h"

using zarl_common::call_with_time_limit;

namespace
{

using Clock = std::chrono::steady_clock;

// The shape of a ROS service: a request and a response.
struct Query
{
  struct
  {
    std::string asked;
  } request;
  struct
  {
    int version = 0;
  } response;
};

// How the peer behaves, shared by every copy of the client (the call runs
// on a copy, as a ros::ServiceClient's does).
struct Peer
{
  enum class Behaviour
  {
    Answer,
    Fail,
    Throw,
    HoldUntilReleased,  // takes the call, answers only when released
  };
  Behaviour behaviour = Behaviour::Answer;
  int version = 0;

  std::mutex mutex;  // guards the three below
  std::condition_variable changed;
  bool released = false;
  int calls = 0;
  bool returned = false;  // a held call has come back

  void release()
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool wait_returned(std::chrono::seconds limit)
  {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return returned; });
  }
  int call_count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class FakeClient
{
 public:
  explicit FakeClient(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}

  bool call(Query& query)
  {
    std::unique_lock<std::mutex> lock(peer_->mutex);
    ++peer_->calls;
    switch (peer_->behaviour)
    {
      case Peer::Behaviour::Answer:
        query.response.version = peer_->version;
        return true;
      case Peer::Behaviour::Fail:
        query.response.version = -1;  // whatever a failed call leaves behind
        return false;
      case Peer::Behaviour::Throw:
        throw std::runtime_error("connection dropped");
      case Peer::Behaviour::HoldUntilReleased:
        peer_->changed.wait(lock, [this] { return peer_->released; });
        query.response.version = peer_->version;
        peer_->returned = true;
        peer_->changed.notify_all();
        return true;
    }
    return false;
  }

 private:
  std::shared_ptr<Peer> peer_;
};

std::shared_ptr<Peer> peer_that(Peer::Behaviour behaviour, int version = 7)
{
  auto peer = std::make_shared<Peer>();
  peer->behaviour = behaviour;
  peer->version = version;
  return peer;
}

TEST(CallWithTimeLimit, AnAnswerInTimeComesBackWithTheRequestAsSent)
{
  auto peer = peer_that(Peer::Behaviour::Answer, 0x03010A00);
  Query query;
  query.request.asked = "version";
  EXPECT_TRUE(call_with_time_limit(FakeClient(peer), query, 5.0));
  EXPECT_EQ(0x03010A00, query.response.version);
  EXPECT_EQ("version", query.request.asked);
  EXPECT_EQ(1, peer->call_count());
}

TEST(CallWithTimeLimit, AFailedOrThrowingCallIsNoAnswerAndLeavesTheCallersObject)
{
  for (const Peer::Behaviour behaviour : {Peer::Behaviour::Fail, Peer::Behaviour::Throw})
  {
    SCOPED_TRACE(behaviour == Peer::Behaviour::Fail ? "fails" : "throws");
    auto peer = peer_that(behaviour);
    Query query;
    query.response.version = 42;
    EXPECT_FALSE(call_with_time_limit(FakeClient(peer), query, 5.0));
    EXPECT_EQ(42, query.response.version);
    EXPECT_EQ(1, peer->call_count());
  }
}

TEST(CallWithTimeLimit, AHungCallEndsAtTheLimitAndItsLateAnswerIsDropped)
{
  auto peer = peer_that(Peer::Behaviour::HoldUntilReleased, 9);
  const double limit_s = 0.2;
  {
    auto query = std::make_unique<Query>();
    query->response.version = 42;
    const Clock::time_point before = Clock::now();
    EXPECT_FALSE(call_with_time_limit(FakeClient(peer), *query, limit_s));
    EXPECT_GE(Clock::now() - before, std::chrono::duration<double>(limit_s));
    EXPECT_EQ(42, query->response.version);
    EXPECT_EQ(1, peer->call_count());
    // The caller's object goes before the answer comes.
  }
  peer->release();
  ASSERT_TRUE(peer->wait_returned(std::chrono::seconds(10)));
  // The next call is not held up by the one left behind.
  auto answering = peer_that(Peer::Behaviour::Answer, 3);
  Query query;
  EXPECT_TRUE(call_with_time_limit(FakeClient(answering), query, 5.0));
  EXPECT_EQ(3, query.response.version);
}

TEST(CallWithTimeLimit, ALimitThatIsNoPositiveNumberOfSecondsIsRefusedWithoutACall)
{
  const double refused[] = {0.0,
                            -1.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            zarl_common::kCallTimeLimitMax_s * 2.0,
                            std::numeric_limits<double>::max()};
  for (const double limit_s : refused)
  {
    SCOPED_TRACE(limit_s);
    auto peer = peer_that(Peer::Behaviour::Answer);
    Query query;
    EXPECT_FALSE(call_with_time_limit(FakeClient(peer), query, limit_s));
    EXPECT_EQ(0, query.response.version);
    EXPECT_EQ(0, peer->call_count());
  }
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
