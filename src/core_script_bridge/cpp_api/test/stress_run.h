// What the client libraries' stress apps share: a thread that floods their
// topics, how long a run lasts, and their --duration_s flag.
#ifndef CPP_API_TEST_STRESS_RUN_H
#define CPP_API_TEST_STRESS_RUN_H

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

namespace cpp_api_test
{

// Calls `publish_round` every `period` on a thread of its own until
// destroyed.
class Flood
{
 public:
  Flood(std::function<void()> publish_round, std::chrono::microseconds period)
      : thread_([this, publish_round = std::move(publish_round), period] {
          while (running_)
          {
            publish_round();
            std::this_thread::sleep_for(period);
          }
        })
  {}
  ~Flood()
  {
    running_ = false;
    thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A run of `duration_s`, going on (up to `extra_s` more) until what it must
// see has happened.
class StressRun
{
 public:
  StressRun(double duration_s, double extra_s) : until_(Clock::now() + seconds(duration_s))
  {
    at_most_ = until_ + seconds(extra_s);
  }
  bool goes_on(bool seen_enough) const
  {
    const Clock::time_point now = Clock::now();
    return now < until_ || (!seen_enough && now < at_most_);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static Clock::duration seconds(double s)
  {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  }

  Clock::time_point until_;
  Clock::time_point at_most_;
};

// The seconds of --duration_s=<seconds> among the arguments, or `otherwise`.
inline double duration_flag(int argc, char** argv, double otherwise)
{
  const char* const flag = "--duration_s=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
      return std::atof(argv[i] + std::strlen(flag));
  return otherwise;
}

}  // namespace cpp_api_test

#endif  // CPP_API_TEST_STRESS_RUN_H
