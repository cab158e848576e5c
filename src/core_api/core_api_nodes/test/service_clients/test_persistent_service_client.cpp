// The kept-open service client on a real master, against the simulated
// vehicle's "mavros/param/get": it answers as a client made for each call
// would (refusals, failures, absent and restarted servers), opens one
// connection per server start rather than per call, and never queues a call
// behind another one.

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mavros_msgs/ParamGet.h>
#include <ros/ros.h>
#include <vehicle_sim/simulated_clock.h>
#include <vehicle_sim/simulated_vehicle.h>
#include <vehicle_sim/test_support.h>

#include "core_api_nodes/persistent_service_client.h"
#include "tcp_connections.h"

namespace vs = vehicle_sim;
using ParamGetClient = core_api_nodes::PersistentServiceClient<mavros_msgs::ParamGet>;

namespace
{

const char PARAM_GET[] = "mavros/param/get";
constexpr double WAIT_S = 10.0;

vs::SimulatedClock* sim_clock = nullptr;  // started in main

// TCP connections opened to the vehicle's service port while `calls` runs,
// counted by the kernel (so also those a client opens behind the scenes).
template <class F>
std::size_t connections_opened_by(F&& calls)
{
  const uint16_t port = connection_count::service_port(ros::names::resolve(PARAM_GET));
  EXPECT_NE(0, port);
  const connection_count::ClientEnds before = connection_count::client_ends(port);
  calls();
  return connection_count::opened_between(before, connection_count::client_ends(port));
}

// The client has noticed that its kept connection is gone with its server
// (a call starting while roscpp takes the connection down could wait for
// good; see persistent_service_client.h).
bool connection_lost(ParamGetClient& client)
{
  return vs::wait_until([&client] { return client.kept_connections() == 0; }, WAIT_S);
}

// What a caller sees of one call.
struct Outcome
{
  bool called = false;
  bool success = false;
  double value = 0.0;
};

Outcome get(ParamGetClient& client, const std::string& id = "MIS_TAKEOFF_ALT")
{
  mavros_msgs::ParamGet srv;
  srv.request.param_id = id;
  Outcome outcome;
  outcome.called = client.call(srv);
  outcome.success = srv.response.success;
  outcome.value = srv.response.value.real;
  return outcome;
}

class PersistentServiceClientTest : public ::testing::Test
{
 protected:
  void SetUp() override { sim_clock->resume(); }
  void TearDown() override { sim_clock->resume(); }

  std::unique_ptr<vs::SimulatedVehicle> start_vehicle(const vs::Config& config = vs::Config())
  {
    std::unique_ptr<vs::SimulatedVehicle> vehicle(new vs::SimulatedVehicle(config));
    vehicle->start();
    return vehicle;
  }

  ros::NodeHandle nh_;
};

TEST_F(PersistentServiceClientTest, OneConnectionCarriesEveryCallAndTheServersAnswersPassThrough)
{
  auto vehicle = start_vehicle();
  ParamGetClient client(nh_, PARAM_GET);
  EXPECT_EQ(0u, client.connections_opened()) << "nothing is connected before the first call";

  const std::size_t opened = connections_opened_by([&] {
    for (int i = 0; i < 5; ++i)
    {
      const Outcome outcome = get(client);
      EXPECT_TRUE(outcome.called);
      EXPECT_TRUE(outcome.success);
      EXPECT_DOUBLE_EQ(2.5, outcome.value);
    }
    // Answered refusals keep the connection.
    const Outcome unknown = get(client, "NO_SUCH_PARAM");
    EXPECT_TRUE(unknown.called);
    EXPECT_FALSE(unknown.success);
    vehicle->set_service_answer(PARAM_GET, vs::Answer::Refuse);
    const Outcome refused = get(client);
    EXPECT_TRUE(refused.called);
    EXPECT_FALSE(refused.success);
  });
  EXPECT_EQ(1u, opened);
  EXPECT_EQ(1u, client.connections_opened());
  EXPECT_EQ(7u, vehicle->request_count(PARAM_GET));

  // A failed call closes its connection; the next call opens a new one.
  vehicle->set_service_answer(PARAM_GET, vs::Answer::Fail);
  EXPECT_FALSE(get(client).called);
  vehicle->set_service_answer(PARAM_GET, vs::Answer::Accept);
  EXPECT_TRUE(get(client).success);
  EXPECT_EQ(2u, client.connections_opened());
}

TEST_F(PersistentServiceClientTest, AbsentServiceFailsAtOnceAndIsReachedOnceItIsUp)
{
  vs::Config config;
  config.absent_services = {PARAM_GET};
  auto vehicle = start_vehicle(config);
  ParamGetClient client(nh_, PARAM_GET);

  // Fails without waiting for the service (a wait would hold this test).
  EXPECT_FALSE(get(client).called);
  vehicle->advertise_service(PARAM_GET);
  EXPECT_TRUE(get(client).success);
  // Gone again while a connection to it is kept: fails, and is found again.
  EXPECT_EQ(1u, client.kept_connections());
  vehicle->unadvertise_service(PARAM_GET);
  ASSERT_TRUE(connection_lost(client));
  EXPECT_FALSE(get(client).called);
  vehicle->advertise_service(PARAM_GET);
  EXPECT_TRUE(get(client).success);
  EXPECT_EQ(2u, vehicle->request_count(PARAM_GET));
}

TEST_F(PersistentServiceClientTest, RestartedServerIsReachedWithoutAFailedCall)
{
  ParamGetClient client(nh_, PARAM_GET);
  auto vehicle = start_vehicle();
  ASSERT_TRUE(get(client).success);

  // A new bridge process: the kept connection is gone with the old one.
  vehicle.reset();
  ASSERT_TRUE(connection_lost(client));
  vehicle = start_vehicle();
  EXPECT_TRUE(get(client).success);
  EXPECT_EQ(2u, client.connections_opened());

  // The service restarted within the same process, over and over.
  for (int restart = 0; restart < 10; ++restart)
  {
    vehicle->unadvertise_service(PARAM_GET);
    vehicle->advertise_service(PARAM_GET);
    ASSERT_TRUE(connection_lost(client));
    const Outcome outcome = get(client);
    EXPECT_TRUE(outcome.called) << "restart " << restart;
    EXPECT_TRUE(outcome.success) << "restart " << restart;
  }
  EXPECT_EQ(11u, vehicle->request_count(PARAM_GET));
  EXPECT_EQ(12u, client.connections_opened());
}

TEST_F(PersistentServiceClientTest, CallsAtTheSameTimeRunSideBySide)
{
  auto vehicle = start_vehicle();
  ParamGetClient client(nh_, PARAM_GET);
  const std::size_t opened_first = connections_opened_by([&] { ASSERT_TRUE(get(client).success); });

  // Late answers, held while the clock stands still: every call must reach
  // the server although none has been answered.
  vehicle->set_service_delay(PARAM_GET, 1.0);
  const uint16_t port = connection_count::service_port(ros::names::resolve(PARAM_GET));
  const connection_count::ClientEnds before = connection_count::client_ends(port);
  sim_clock->pause();
  std::vector<std::future<Outcome>> calls;
  for (int i = 0; i < 3; ++i)
  {
    calls.push_back(std::async(std::launch::async, [&client] { return get(client); }));
  }
  const bool all_arrived = vehicle->wait_for_requests(PARAM_GET, 4, WAIT_S);
  sim_clock->resume();  // the answers come a second later
  EXPECT_TRUE(all_arrived) << "a call waited for another one's answer";
  for (std::future<Outcome>& call : calls)
  {
    ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::duration<double>(WAIT_S)));
    EXPECT_TRUE(call.get().success);
  }
  const std::size_t opened_side_by_side = connection_count::opened_between(before, connection_count::client_ends(port));
  // One kept connection, two more for the calls that came at the same time.
  EXPECT_EQ(3u, opened_first + opened_side_by_side);
  EXPECT_EQ(3u, client.connections_opened());

  // The connections are kept for the next calls.
  vehicle->set_service_delay(PARAM_GET, 0.0);
  EXPECT_EQ(0u, connections_opened_by([&] {
              for (int i = 0; i < 3; ++i)
              {
                EXPECT_TRUE(get(client).success);
              }
            }));
  EXPECT_EQ(3u, client.connections_opened());
}

}  // namespace

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  ros::init(argc, argv, "persistent_service_client_test");
  vs::SimulatedClock clock(1.0);
  clock.start();
  sim_clock = &clock;
  ros::NodeHandle nh;
  ros::AsyncSpinner spinner(2);
  spinner.start();
  const int result = RUN_ALL_TESTS();
  clock.stop();
  ros::shutdown();
  return result;
}
