// Where the tests' app functions (plain function pointers, as an app writes
// them) put what they receive, and how a test waits for it.
#ifndef CPP_API_TEST_INBOX_H
#define CPP_API_TEST_INBOX_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace cpp_api_test
{

template <class Message>
class Inbox
{
public:
  void put(const Message& message)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    arrived_.notify_all();
  }
  std::vector<Message> messages() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  size_t size() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }
  // Waits (wall time) until a message satisfying `wanted` has arrived.
  bool wait_for(const std::function<bool(const Message&)>& wanted, double timeout_s) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] {
      for (const Message& m : messages_)
      {
        if (wanted(m))
          return true;
      }
      return false;
    });
  }
  bool wait_for_count(size_t count, double timeout_s) const
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                             [&] { return messages_.size() >= count; });
  }

private:
  mutable std::mutex mutex_;  // guards messages_
  mutable std::condition_variable arrived_;
  std::vector<Message> messages_;
};

}  // namespace cpp_api_test

#endif  // CPP_API_TEST_INBOX_H
