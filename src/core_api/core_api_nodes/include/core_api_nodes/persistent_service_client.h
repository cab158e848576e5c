// A service client that keeps its connections open between calls.
//
// A client made for each call costs a master lookup and a new TCP connection
// every time. This one keeps the connections it opened and reuses them, while
// a caller sees the same answers as with a client made for the call:
//   - a service that is not up fails the call at once (no waiting for it);
//   - a call that fails closes the connection it used; the next call opens a
//     new one, so a restarted server is looked up anew;
//   - a kept connection whose server has gone away is never used: it is
//     dropped before the call, or, when its loss shows only during the call
//     (the old server went away before it answered), the call goes once more
//     over a new connection, to the server now registered, as a client made
//     for the call would have done;
//   - calls from several threads run side by side, each on a connection of its
//     own (as many connections as calls at once), never queued behind another.
// No call has a time limit, as with a plain client. roscpp cannot finish a
// call that starts at the very moment its connection is being lost (its
// server going away): such a call waits for good, as a plain client's call
// does when its server goes away at that moment. A kept connection is lost
// when its server goes, long before a later call in practice; tests that
// take a server away on purpose wait for kept_connections() to show it.
//
//   core_api_nodes::PersistentServiceClient<mavros_msgs::ParamGet> param_get(nh, "mavros/param/get");
//   mavros_msgs::ParamGet srv;
//   srv.request.param_id = "MIS_TAKEOFF_ALT";
//   if (param_get.call(srv) && srv.response.success) { ... }
//
// Thread-safe; header-only so that every node can use it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ros/ros.h>

namespace core_api_nodes
{

template <class Srv>
class PersistentServiceClient
{
 public:
  // `service` resolves in the namespace of `nh`, as with nh.serviceClient().
  // Nothing is connected before the first call.
  PersistentServiceClient(const ros::NodeHandle& nh, const std::string& service) : nh_(nh), service_(service) {}

  PersistentServiceClient(const PersistentServiceClient&) = delete;
  PersistentServiceClient& operator=(const PersistentServiceClient&) = delete;

  // Same contract as ros::ServiceClient::call: true when the server answered
  // and its handler succeeded; on false the response is left as it was.
  bool call(Srv& srv) { return call(srv.request, srv.response); }

  bool call(typename Srv::Request& request, typename Srv::Response& response)
  {
    bool reused = false;
    ros::ServiceClient client = take(reused);
    if (!client.isValid())
    {
      return false;  // the service is not up
    }
    if (client.call(request, response))
    {
      give_back(std::move(client));
      return true;
    }
    const bool lost_before_answer = !client.isValid();
    client.shutdown();
    if (!reused || !lost_before_answer)
    {
      return false;  // the server refused, or a connection made for this call failed
    }
    // The kept connection belonged to a server that has gone away.
    client = open();
    if (!client.isValid() || !client.call(request, response))
    {
      client.shutdown();
      return false;
    }
    give_back(std::move(client));
    return true;
  }

  // Closes every kept connection; the next call opens a new one.
  void reset()
  {
    std::vector<ros::ServiceClient> idle;
    {
      std::lock_guard<std::mutex> lock(idle_mutex_);
      idle.swap(idle_);
    }
    for (ros::ServiceClient& client : idle)
    {
      client.shutdown();
    }
  }

  const std::string& service() const { return service_; }

  // Connections opened so far (successful or not): one per server start and
  // per call running at the same time, not one per call.
  uint64_t connections_opened() const { return opened_; }

  // Kept connections, not in use by a call, whose server is still there.
  std::size_t kept_connections()
  {
    std::lock_guard<std::mutex> lock(idle_mutex_);
    std::size_t up = 0;
    for (const ros::ServiceClient& client : idle_)
    {
      up += client.isValid() ? 1 : 0;
    }
    return up;
  }

 private:
  // A kept connection that is still up, or a new one.
  ros::ServiceClient take(bool& reused)
  {
    {
      std::lock_guard<std::mutex> lock(idle_mutex_);
      while (!idle_.empty())
      {
        ros::ServiceClient client = std::move(idle_.back());
        idle_.pop_back();
        if (client.isValid())
        {
          reused = true;
          return client;
        }
        client.shutdown();  // its server has gone away
      }
    }
    reused = false;
    return open();
  }

  // Looks the service up and connects (a persistent client connects when made).
  ros::ServiceClient open()
  {
    ++opened_;
    return nh_.serviceClient<Srv>(service_, true);
  }

  void give_back(ros::ServiceClient client)
  {
    std::lock_guard<std::mutex> lock(idle_mutex_);
    idle_.push_back(std::move(client));
  }

  ros::NodeHandle nh_;
  const std::string service_;
  std::atomic<uint64_t> opened_{0};
  std::mutex idle_mutex_;                 // guards idle_
  std::vector<ros::ServiceClient> idle_;  // connections not in use by a call
};

}  // namespace core_api_nodes
