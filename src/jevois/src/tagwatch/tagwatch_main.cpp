// tagwatch: the tag camera node.
#include "jevois/tagwatch/jevois_api.h"

int main(int argc, char** argv)
{
  ros::init(argc, argv, "tagwatch");
  jevois::JevoisAPI node;
  return node.run();
}
