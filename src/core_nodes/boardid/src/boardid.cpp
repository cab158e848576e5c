// The exported functions of libboardid, bound to the real machine.
#include "boardid/boardid.h"

#include <mutex>

#include "boardid/board_detection.h"

std::string device_type;

namespace
{
// Guards `device_type` and the detection that fills it.
std::mutex device_type_lock;

const boardid::SystemProbeEnvironment& system_environment()
{
  static const boardid::SystemProbeEnvironment environment;
  return environment;
}
}  // namespace

std::string get_device_type()
{
  return boardid::cached_device_type(device_type, device_type_lock, system_environment());
}

int find_device_type()
{
  return get_device_type().empty() ? DEVICE_TYPE_NOT_FOUND : DEVICE_TYPE_FOUND;
}

int check_if_zarlsim()
{
  return boardid::key_file_names_simulator(system_environment().key_file_path()) ? 1 : 0;
}
