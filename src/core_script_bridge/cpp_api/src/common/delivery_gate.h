// The gate between ROS and a library object: the handlers an object gives
// ROS reach the object only while it lives.
//
// Ending a subscription does not stop a delivery that another thread has
// already taken off the callback queue: ROS may run a handler after the
// subscription (and the object behind it) has gone. So each handler holds
// the object's gate, never the object alone, and passes through it; the
// object's destructor closes the gate before anything else.
#ifndef CPP_API_DELIVERY_GATE_H
#define CPP_API_DELIVERY_GATE_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace cpp_api
{
namespace detail
{

class DeliveryGate
{
 public:
  DeliveryGate() = default;
  DeliveryGate(const DeliveryGate&) = delete;
  DeliveryGate& operator=(const DeliveryGate&) = delete;

  // Runs `handler` unless the gate is closed; close() on another thread
  // waits until it has returned (see close() for the exceptions).
  template <class Handler>
  void pass(Handler&& handler)
  {
    if (!enter())
      return;
    Visit visit(*this);
    handler();
  }

  // No handler starts from now on, and those running on other threads are
  // waited for, with two exceptions that finish after the gate has closed:
  // - one running on this thread (an app function destroying its own
  //   object);
  // - one whose thread is itself blocked in close() (an app function
  //   destroying another object): that close may be waiting for a handler
  //   on this thread, and waiting for it in turn would close a circle.
  // So a closing thread waits only for handlers that can finish without it,
  // and a handler touches nothing of its object once the app's function has
  // returned.
  void close();

  // True while this thread runs a handler through any gate. It must then not
  // wait for another thread that serves the callback queue: that one may be
  // running a handler whose app function destroys an object and waits for
  // the handler on this thread.
  static bool delivering_on_this_thread();

 private:
  // Leaves the gate when the handler returns or throws.
  class Visit
  {
   public:
    explicit Visit(DeliveryGate& gate) : gate_(gate) {}
    ~Visit() { gate_.leave(); }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;

   private:
    DeliveryGate& gate_;
  };

  // What gates know of a thread that runs their handlers.
  struct DeliveringThread;
  static DeliveringThread& this_thread();
  // Marks this thread as blocked in close() while it lives.
  class Closing;

  bool enter();
  void leave();

  std::mutex mutex_;
  // Notified when a handler leaves, and when the thread of a running handler
  // starts closing a gate.
  std::condition_variable changed_;
  bool open_ = true;  // guarded by mutex_
  // The threads of the running handlers, once per handler.
  std::vector<const DeliveringThread*> visitors_;  // guarded by mutex_
};

// `object`'s `handler` as a subscription callback that passes through `gate`;
// the callback holds the gate, so it outlives the object safely.
template <class Object, class Message>
boost::function<void(const boost::shared_ptr<Message const>&)> through_gate(
    const std::shared_ptr<DeliveryGate>& gate, Object* object,
    void (Object::*handler)(const boost::shared_ptr<Message const>&))
{
  return [gate, object, handler](const boost::shared_ptr<Message const>& message) {
    gate->pass([&] { (object->*handler)(message); });
  };
}

}  // namespace detail
}  // namespace cpp_api

#endif  // CPP_API_DELIVERY_GATE_H
