// SCHED_BATCH for a node's threads.
//
// roscpp's poll thread, woken by a thread that has just armed a socket for
// writing (a service call or answer over a kept-open connection), tends to
// preempt that thread on the same core before the write is under way, and
// then spins on the armed socket until the scheduler switches back, up to a
// whole time slice (3-4 ms measured on a development machine). Under a steady load of calls that spin is
// most of a relaying node's CPU time, and the time slice shows in every
// answer. Under SCHED_BATCH (normal priority; a thread that wakes up does not
// preempt one that is running) the writer finishes first and the poll thread
// finds nothing left to wait for.
//
// Called by main before ROS starts its threads, which inherit the policy:
//   ros::init(argc, argv, "knobkeeper");
//   core_api_nodes::useBatchScheduling();
//   ros::NodeHandle nh;
#pragma once

#include <pthread.h>
#include <sched.h>

namespace core_api_nodes
{

// Puts the calling thread, and every thread it starts afterwards, under
// SCHED_BATCH. False when the system refuses it (the threads keep their policy).
inline bool useBatchScheduling()
{
  sched_param normal{};
  normal.sched_priority = 0;  // the only priority of SCHED_BATCH
  return pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal) == 0;
}

}  // namespace core_api_nodes
