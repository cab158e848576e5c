/*
 * Relays each camera frame unchanged from the raw topic to the capture topic; both names sit under
 * the /global_namespace parameter, and each queue holds one frame, so a slow reader drops older
 * frames.
 */
#include "vision_apps/framegrab/framegrab.h"

#include "vision_apps/names.h"
#include "vision_apps/node_handle.h"

namespace vision_apps
{

Framegrab::Framegrab(ros::CallbackQueue* queue) : node_handle_(handleOn(queue)), transport_(node_handle_)
{
  ros::param::get("/global_namespace", param_.global_namespace);
  image_sub_ =
      transport_.subscribe(absoluteName(param_.global_namespace, "/zarlcam/image_raw"), 1, &Framegrab::imageCb, this);
  image_pub_ = transport_.advertise(absoluteName(param_.global_namespace, "/zarlcam/image_capture"), 1);
}

void Framegrab::imageCb(const sensor_msgs::ImageConstPtr& msg)
{
  image_pub_.publish(msg);
}

}  // namespace vision_apps
