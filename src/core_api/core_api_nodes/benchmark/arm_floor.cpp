// arm_floor: the direct reference of the latency benchmark's arm row. It
// serves the arm relay (arm_relay.h) as "bench/arm_floor": the arm command to
// the bridge, then the answer as soon as the state report that shows the
// vehicle armed arrives, nothing more; so from that report's arrival to the
// answer's it takes the least that a node answering on the report can take.
// The benchmark's launch file starts it before the system, so that the
// vehicle, which sends each report to one node after the other in the order
// they connected, sends it here first.
// It runs under the default scheduling policy, as helmsman does: a thread
// woken by the report may preempt a running one at once, which the ideal
// forwarder's threads, under SCHED_BATCH, may not (on a busy machine they
// wait for the running one's time slice to end).

#include <ros/ros.h>

#include "arm_relay.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "arm_floor");
  ros::NodeHandle nh;
  latency_benchmark::ArmRelay relay(nh, "bench/arm_floor");
  ros::AsyncSpinner spinner(4);  // as many threads as the ideal forwarder
  spinner.start();
  ros::waitForShutdown();
  return 0;
}
