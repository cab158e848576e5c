// tagwatch: the tag camera node.
#include <zarl_common/node_start.h>

#include "jevois/tagwatch/jevois_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "tagwatch");
  zarl_common::start_ros_node();  // hands the name over cleanly to a second copy
  jevois::JevoisAPI node;
  return node.run();
}
