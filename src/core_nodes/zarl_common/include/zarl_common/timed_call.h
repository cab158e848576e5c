// Calls a service with a time limit. roscpp's service call has none: a peer
// that accepts the call and never answers would hold the caller for good.
//
// Header only and free of ROS: any `Client` whose `call(Service&)` returns
// true on an answer will do (ros::ServiceClient in the nodes).
#pragma once

#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace zarl_common
{

// The longest limit a call takes; anything longer is no limit at all.
constexpr double kCallTimeLimitMax_s = 24.0 * 3600.0;

// Calls `client.call(request_response)` once and waits at most `limit_s`
// seconds (wall time) for it. True when the call succeeded within the limit:
// then `request_response` holds the answer. False when it failed, threw, or
// did not answer in time: then `request_response` is left as it was.
//
// The call runs on a thread of its own with its own copy of the client and
// of `request_response`. A call still unanswered at the limit is left to that
// thread, which ends when the call does (for a ROS call at the latest when ROS
// shuts down); its late answer is dropped and never touches the caller's
// objects, which may be gone by then. A limit that is not a positive number
// of seconds up to kCallTimeLimitMax_s is refused: false, and no call.
template <class Client, class Service>
bool call_with_time_limit(Client client, Service& request_response, double limit_s)
{
  if (!std::isfinite(limit_s) || limit_s <= 0.0 || limit_s > kCallTimeLimitMax_s)
    return false;

  struct Exchange
  {
    bool answered = false;
    Service service;
  };
  try
  {
    auto promise = std::make_shared<std::promise<Exchange>>();
    std::future<Exchange> future = promise->get_future();
    Exchange exchange;
    exchange.service = request_response;
    std::thread([client, promise, exchange]() mutable {
      try
      {
        exchange.answered = client.call(exchange.service);
      }
      catch (...)
      {
        exchange.answered = false;  // a broken connection: no answer
      }
      try
      {
        promise->set_value(std::move(exchange));
      }
      catch (...)
      {
        // Nothing waits any more, or the answer could not be kept: dropped.
      }
    }).detach();

    if (future.wait_for(std::chrono::duration<double>(limit_s)) != std::future_status::ready)
      return false;
    Exchange done = future.get();
    if (!done.answered)
      return false;
    request_response = std::move(done.service);
    return true;
  }
  catch (const std::exception&)
  {
    return false;  // no thread or memory for the call: it was not made, or its answer is lost
  }
}

}  // namespace zarl_common
