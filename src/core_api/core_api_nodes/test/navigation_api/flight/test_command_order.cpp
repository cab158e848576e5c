// The order of commands: once a later command has begun, no act of an earlier
// one reaches the vehicle, also when the two run on different threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "flight/command_order.h"

namespace fc = flight_checks;

namespace
{

TEST(CommandOrder, OnlyTheNewestCommandActsAndWorkOfNoCommandAlwaysDoes)
{
  fc::CommandOrder order;
  const fc::CommandOrder::Turn earlier = order.begin();
  int acts = 0;
  EXPECT_TRUE(order.act(earlier, [&] { ++acts; }));
  EXPECT_FALSE(order.overridden(earlier));

  const fc::CommandOrder::Turn later = order.begin();
  EXPECT_TRUE(order.overridden(earlier));
  EXPECT_FALSE(order.act(earlier, [&] { ++acts; })) << "an overridden command acted";
  EXPECT_TRUE(order.act(later, [&] { ++acts; }));
  EXPECT_TRUE(order.act(fc::CommandOrder::NO_TURN, [&] { ++acts; }));
  EXPECT_FALSE(order.overridden(fc::CommandOrder::NO_TURN));
  EXPECT_EQ(3, acts);
}

TEST(CommandOrder, AnActUnderWayFinishesBeforeTheLaterCommandsFirstAct)
{
  fc::CommandOrder order;
  const fc::CommandOrder::Turn earlier = order.begin();
  std::mutex log_mutex;
  std::vector<int> log;  // the acts as they reached "the vehicle"
  std::promise<void> act_started;
  std::promise<void> may_finish;
  std::thread earlier_command([&] {
    order.act(earlier, [&] {
      act_started.set_value();
      may_finish.get_future().wait();  // a request on its way
      std::lock_guard<std::mutex> lock(log_mutex);
      log.push_back(1);
    });
  });
  act_started.get_future().wait();

  // The later command begins at once, whatever the earlier one does ...
  const fc::CommandOrder::Turn later = order.begin();
  EXPECT_TRUE(order.overridden(earlier));
  // ... and its first act waits for the act already under way.
  std::atomic<bool> later_acted{false};
  std::thread later_command([&] {
    order.act(later, [&] {
      std::lock_guard<std::mutex> lock(log_mutex);
      log.push_back(2);
    });
    later_acted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(later_acted) << "the later act overtook one under way";
  may_finish.set_value();
  earlier_command.join();
  later_command.join();
  EXPECT_FALSE(order.act(earlier, [&] { log.push_back(3); }));
  EXPECT_EQ((std::vector<int>{1, 2}), log);
}

TEST(CommandOrder, ManyCommandsOnManyThreadsNeverActAfterALaterOneActed)
{
  fc::CommandOrder order;
  std::mutex log_mutex;
  std::vector<fc::CommandOrder::Turn> acted;  // the turn of every act, in the order they ran
  std::vector<std::thread> commands;
  for (int i = 0; i < 8; ++i)
  {
    commands.emplace_back([&] {
      for (int c = 0; c < 200; ++c)
      {
        const fc::CommandOrder::Turn turn = order.begin();
        for (int a = 0; a < 3; ++a)
        {
          order.act(turn, [&] {
            std::lock_guard<std::mutex> lock(log_mutex);
            acted.push_back(turn);
          });
        }
      }
    });
  }
  for (std::thread& command : commands)
  {
    command.join();
  }
  for (size_t i = 1; i < acted.size(); ++i)
  {
    ASSERT_LE(acted[i - 1], acted[i]) << "command " << acted[i] << " acted after command " << acted[i - 1];
  }
}

}  // namespace
