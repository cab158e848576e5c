// An onboard app that returns from main while its library objects live:
// several Navigation and Param objects, some left on the heap and some held
// by the app's static pointers, with their functions busy passing user data
// around in a ring that keeps itself going (one function passes every
// message on, the others count them), and a subscription to another
// process's topic still connecting. It prints its node's name, and must exit
// with code 0 and leave the ROS graph.
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>

namespace
{

const char* const kRing = "live_objects_ring";
const char* const kOutside = "/live_objects_outside";  // published by another process
const auto kWaitForTraffic = std::chrono::seconds(30);
const int kDeliveries = 100;  // seen before main returns

// Heap objects the app never destroys, and objects held until the process's
// statics go.
const int kLeft = 3;
std::array<Navigation*, kLeft> left_navs{};
Param* left_param = nullptr;
std::unique_ptr<Navigation> held_nav;
std::unique_ptr<Param> held_param;
int ring_index = -1;
std::atomic<int> deliveries{0};

// Passes every message on: the ring turns while the app ends.
void pass_on(void* message)
{
  ++deliveries;
  held_nav->userPublish(ring_index, *static_cast<cpp_api::UserData*>(message));
}

void count(void*)
{
  ++deliveries;
}

}  // namespace

int main()
{
  held_nav.reset(new Navigation());
  ring_index = held_nav->userAdvertise(kRing);
  for (int i = 0; i < kLeft; ++i)
  {
    left_navs[i] = new Navigation();
    left_navs[i]->userSubscribe(kRing, i == 0 ? pass_on : count);
    left_navs[i]->sysSubscribe(Navigation::param_updated, count);
    left_navs[i]->userAdvertise("live_objects_unused");
  }
  held_param.reset(new Param());
  left_param = new Param();

  const auto deadline = std::chrono::steady_clock::now() + kWaitForTraffic;
  while (deliveries < kDeliveries && std::chrono::steady_clock::now() < deadline)
  {
    held_nav->userPublish(ring_index, cpp_api::UserData());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (deliveries < kDeliveries)
    return 2;
  std::cout << "node " << ros::this_node::getName() << std::endl;
  left_navs[0]->userSubscribe(kOutside, count);
  return 0;
}
