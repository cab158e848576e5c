/*
 * Puts both action instances and the stream loop on one callback queue and hands run and stop to
 * the loop.
 */
#include "navigation_util/goalrunner.h"

namespace navigation_util
{

Goalrunner::Goalrunner(ros::CallbackQueue* queue)
    : pos_instance(POS_ACTION_NAME, queue),
      vel_instance(VEL_ACTION_NAME, queue),
      loop(pos_instance, vel_instance, queue)
{}

void Goalrunner::run()
{
  loop.run();
}

void Goalrunner::stop()
{
  loop.stop();
}

}  // namespace navigation_util
