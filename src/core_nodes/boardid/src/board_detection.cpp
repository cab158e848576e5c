// Board detection: a fixed series of probes, stopping at the first that
// yields a device type.
#include "boardid/board_detection.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

// The library is not a ROS package of its own for logging purposes: it logs
// under "ros.unknown_package" whichever package links it.
#undef ROS_PACKAGE_NAME
#include <ros/console.h>

namespace boardid
{

const char* const CPUINFO_PATH = "/proc/cpuinfo";
const char* const INIT_CGROUP_PATH = "/proc/1/cgroup";
const char* const TEGRA_CHIP_ID_PATH = "/sys/module/tegra_fuse/parameters/tegra_chip_id";
const char* const GPIO23_VALUE_PATH = "/sys/class/gpio/gpio23/value";
const char* const SIMULATOR_KEY_FILE_PATH = "/zarl/config/zarl.config";

namespace
{

// Hardware name that sends detection into the GPIO check, and also the answer when that check does
// not match.
const char* const ODROID_XU3 = "ODROID-XU3";
// Expected levels of the four flight computer GPIOs in list order; files holding 1, 0, 0 and 1
// join to "1001".
const char* const FLIGHT_COMPUTER_GPIO_PATTERN = "1001";
const std::vector<std::string> FLIGHT_COMPUTER_GPIO_PATHS = {
    "/sys/class/gpio/gpio23/value", "/sys/class/gpio/gpio24/value", "/sys/class/gpio/gpio25/value",
    "/sys/class/gpio/gpio33/value"};

struct NamedId
{
  const char* id;
  const char* name;
};
// Tested in this order.
const NamedId TEGRA_BOARDS[] = {{"64", "Nvidia TK1"}, {"24", "Nvidia TX2"}, {"33", "Nvidia TX1"}};
// Exact processor model names, inner blanks included.
const NamedId INTEL_BOARDS[] = {{"Genuine Intel(R) CPU   4000  @  500MHz", "Intel Edison"},
                                {"Intel(R) Atom(TM) CPU  U1000  @  500MHz", "Intel Edison"},
                                {"Intel(R) Atom(TM) x7-Z8750  CPU @ 1.60GHz", "Intel Aero"},
                                {"Intel(R) Atom(TM) Processor T5700 @ 1.70GHz", "Intel Joule"}};

// Leading whitespace is skipped, and a blank text gives "", which callers take as no answer; for
// example "64\n" gives "64".
std::string first_word(const std::string& text)
{
  std::istringstream stream(text);
  std::string word;
  stream >> word;
  return word;
}

std::string first_line(const std::string& text)
{
  return text.substr(0, text.find('\n'));
}

// The values of every "<key>\t: value" line of the processor information,
// one per line: what `grep -Po '<key>\t: .*' | sed -e 's/<key>\t: //g'` prints.
std::string cpuinfo_values(const std::string& cpuinfo, const std::string& key)
{
  // The tab and colon belong to the prefix, so a key line written with spaces instead of the tab
  // is not matched.
  const std::string prefix = key + "\t: ";
  std::istringstream lines(cpuinfo);
  std::string line;
  std::string values;
  while (std::getline(lines, line))
  {
    const auto at = line.find(prefix);
    if (at == std::string::npos)
      continue;
    // Keeps the line from the first match on and strips every occurrence of the prefix, so
    // "Hardware\t: BCM2835 rev 2" yields "BCM2835 rev 2".
    std::string value = line.substr(at);
    for (auto p = value.find(prefix); p != std::string::npos; p = value.find(prefix, p))
      value.erase(p, prefix.size());
    values += value + "\n";
  }
  return values;
}

bool equals_ignoring_case(const std::string& a, const std::string& b)
{
  // Characters pass through unsigned char so std::tolower never receives a negative value.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string flight_computer_or_odroid(const ProbeEnvironment& env)
{
  // A board reporting ODROID-XU3 without gpio23 is a plain ODROID-XU3, and no GPIO is read.
  if (!env.file_exists(GPIO23_VALUE_PATH))
    return ODROID_XU3;
  std::string levels;
  for (const auto& path : FLIGHT_COMPUTER_GPIO_PATHS)
    levels += env.read_file(path).value_or("");
  // Dropping newlines turns "1\n0\n0\n1\n" into "1001"; first_word then stops at any other
  // whitespace.
  levels.erase(std::remove(levels.begin(), levels.end(), '\n'), levels.end());
  return first_word(levels) == FLIGHT_COMPUTER_GPIO_PATTERN ? "ZarlPODv1.0" : ODROID_XU3;
}

std::string tegra_board(const ProbeEnvironment& env)
{
  if (!env.file_exists(TEGRA_CHIP_ID_PATH))
    return "";
  const std::string chip_id = first_word(env.read_file(TEGRA_CHIP_ID_PATH).value_or(""));
  for (const auto& board : TEGRA_BOARDS)
    if (chip_id == board.id)
      return board.name;
  // An unknown chip id is returned as is, for example "25"; an empty file gives "" and detection
  // goes on.
  return chip_id;
}

std::string run_environment(const ProbeEnvironment& env)
{
  const bool in_docker = env.read_file(INIT_CGROUP_PATH).value_or("").find("docker") != std::string::npos;
  const bool in_simulator = key_file_names_simulator(env.key_file_path());
  if (in_docker && in_simulator)
  {
    const auto host_os = env.environment_variable("HOSTOS");
    // HOSTOS is compared ignoring case, so "MAC" matches "mac"; an unset or other value gives the
    // linux name.
    if (host_os && equals_ignoring_case(*host_os, "windows"))
      return "docker-zarlsim-windows";
    if (host_os && equals_ignoring_case(*host_os, "mac"))
      return "docker-zarlsim-mac";
    return "docker-zarlsim-linux";
  }
  if (in_docker)
    return "docker-zarlos";
  return in_simulator ? "native-zarlsim" : "laptop";
}

}  // namespace

std::string detect_device_type(const ProbeEnvironment& env)
{
  const auto cpuinfo = env.read_file(CPUINFO_PATH);

  // Only the first word of the first Hardware value counts, and it wins over a Tegra chip id
  // present on the same machine.
  const std::string hardware = first_word(cpuinfo_values(cpuinfo.value_or(""), "Hardware"));
  if (hardware == ODROID_XU3)
    return flight_computer_or_odroid(env);
  if (!hardware.empty())
    return hardware;

  const std::string tegra = tegra_board(env);
  if (!tegra.empty())
    return tegra;

  // Nothing at all is known of a machine whose processor information is unreadable.
  if (!cpuinfo)
    return "";

  // Only the first processor's model name is compared, exactly and with repeated blanks; a name
  // spaced differently falls through to the run environment.
  const std::string model_name = first_line(cpuinfo_values(*cpuinfo, "model name"));
  for (const auto& board : INTEL_BOARDS)
    if (model_name == board.id)
      return board.name;
  // Also machines without a model name (ARM boards, containers) are told by
  // their run environment.
  return run_environment(env);
}

bool key_file_names_simulator(const std::string& key_file_path)
{
  GKeyFile* key_file = g_key_file_new();
  bool simulator = false;
  // A missing or invalid file, group or key leaves simulator false, and errors are discarded
  // (nullptr).
  if (g_key_file_load_from_file(key_file, key_file_path.c_str(), G_KEY_FILE_NONE, nullptr))
  {
    gchar* flight_stack = g_key_file_get_string(key_file, "updates", "flight_stack", nullptr);
    if (flight_stack)
    {
      const std::string value(flight_stack);
      simulator = value == "--apm-sitl" || value == "--px4-sitl";
      g_free(flight_stack);
    }
  }
  g_key_file_free(key_file);
  return simulator;
}

std::string cached_device_type(std::string& cache, std::mutex& lock, const ProbeEnvironment& env)
{
  // The lock is held through detection, so concurrent first callers wait and the probes run once;
  // a failure leaves the cache empty, and the next call detects and logs again.
  std::lock_guard<std::mutex> guard(lock);
  if (cache.empty())
  {
    cache = detect_device_type(env);
    if (cache.empty())
      ROS_ERROR("Failed fetching Device Type");
  }
  return cache;
}

}  // namespace boardid
