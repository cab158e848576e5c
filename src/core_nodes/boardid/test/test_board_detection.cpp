// Board detection against fake machines described as files, environment
// variables and a simulator key file.
#include <gtest/gtest.h>
#include <ros/console.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "boardid/board_detection.h"
#include "boardid/boardid.h"

namespace
{

// Its Hardware line names ODROID-XU3, so detection goes on to the GPIO check.
const std::string ODROID_CPUINFO = "processor\t: 0\nBogoMIPS\t: 24.00\nHardware\t: ODROID-XU3\nRevision\t: 0100\n";
const std::string X86_CPUINFO_HEAD = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: ";
// Has neither a Hardware nor a model name line, so detection moves on to the Tegra probe and then
// the run environment.
const std::string ARM_CPUINFO = "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\n";
// The same four GPIO files, in the same order, that detection joins into its pattern.
const char* const GPIO[] = {"/sys/class/gpio/gpio23/value", "/sys/class/gpio/gpio24/value",
                            "/sys/class/gpio/gpio25/value", "/sys/class/gpio/gpio33/value"};

std::string x86_cpuinfo(const std::string& model_name)
{
  // A second processor with another model name checks that only the first model name is compared.
  return X86_CPUINFO_HEAD + model_name + "\nstepping\t: 1\n\nprocessor\t: 1\nmodel name\t: second cpu\n";
}

// A key file written to a temporary path for the life of the fake machine.
class TemporaryKeyFile
{
 public:
  explicit TemporaryKeyFile(const std::string& content)
  {
    // mkstemp creates a unique empty file; the descriptor is closed, and the content is written
    // through a stream instead.
    char name[] = "/tmp/boardid_keyfile_XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    path_ = name;
    std::ofstream(path_) << content;
  }
  // Removing the file on destruction keeps each case's key file to its own iteration.
  ~TemporaryKeyFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class FakeMachine : public boardid::ProbeEnvironment
{
 public:
  // A path exists exactly when it is a key here, so a key holding "" exists but reads empty, as
  // the empty Tegra case needs.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> variables;
  // A path that does not exist, so by default no key file loads and no simulator is seen.
  std::string key_file = "/nonexistent/zarl.config";
  // Counts reads of the processor information to show when detection ran; it is mutable and atomic
  // because read_file is const and is called from several threads.
  mutable std::atomic<int> cpuinfo_reads{0};

  std::optional<std::string> read_file(const std::string& path) const override
  {
    if (path == boardid::CPUINFO_PATH)
      ++cpuinfo_reads;
    const auto it = files.find(path);
    if (it == files.end())
      return std::nullopt;
    return it->second;
  }
  bool file_exists(const std::string& path) const override { return files.count(path) > 0; }
  std::optional<std::string> environment_variable(const std::string& name) const override
  {
    const auto it = variables.find(name);
    if (it == variables.end())
      return std::nullopt;
    return it->second;
  }
  std::string key_file_path() const override { return key_file; }
};

struct BoardCase
{
  std::string description;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> variables;
  std::string key_file_content;  // empty: no key file at all
  std::string expected;
};

const std::string PX4_SIM = "[updates]\nflight_stack=--px4-sitl\n";
const std::string APM_SIM = "[updates]\nflight_stack=--apm-sitl\n";
// Contains "docker", which is all the run-environment probe looks for.
const std::string DOCKER_CGROUP = "12:pids:/docker/4f1e2d\n0::/\n";
const std::string PLAIN_CGROUP = "0::/init.scope\n";

std::map<std::string, std::string> odroid_with_gpio(const std::string& a, const std::string& b, const std::string& c,
                                                    const std::string& d)
{
  // Each level gets a trailing newline, as a sysfs value file has.
  return {{boardid::CPUINFO_PATH, ODROID_CPUINFO},
          {GPIO[0], a + "\n"},
          {GPIO[1], b + "\n"},
          {GPIO[2], c + "\n"},
          {GPIO[3], d + "\n"}};
}

std::map<std::string, std::string> x86(const std::string& model, const std::string& cgroup = PLAIN_CGROUP)
{
  return {{boardid::CPUINFO_PATH, x86_cpuinfo(model)}, {boardid::INIT_CGROUP_PATH, cgroup}};
}

std::map<std::string, std::string> tegra(const std::string& chip_id)
{
  return {{boardid::CPUINFO_PATH, ARM_CPUINFO}, {boardid::TEGRA_CHIP_ID_PATH, chip_id}};
}

const std::string AERO = "Intel(R) Atom(TM) x7-Z8750  CPU @ 1.60GHz";
const std::string DESKTOP = "AMD Ryzen 7 5800X 8-Core Processor";

// Each case is a whole machine; where several probes could answer, the expected string shows which
// one wins, for example the BCM2835 case also carries Tegra chip id 64, and the last case's
// simulator key file does not help because unreadable processor information ends detection first.
const std::vector<BoardCase> BOARDS = {
    {"flight computer GPIO pattern", odroid_with_gpio("1", "0", "0", "1"), {}, "", "ZarlPODv1.0"},
    {"odroid with another GPIO pattern", odroid_with_gpio("1", "1", "0", "1"), {}, "", "ODROID-XU3"},
    {"odroid without gpio23", {{boardid::CPUINFO_PATH, ODROID_CPUINFO}}, {}, "", "ODROID-XU3"},
    {"other board named by its Hardware line",
     {{boardid::CPUINFO_PATH, "Hardware\t: BCM2835 rev 2\n"}, {boardid::TEGRA_CHIP_ID_PATH, "64"}},
     {},
     "",
     "BCM2835"},
    {"tegra 64", tegra("64\n"), {}, "", "Nvidia TK1"},
    {"tegra 24", tegra("24\n"), {}, "", "Nvidia TX2"},
    {"tegra 33", tegra("33\n"), {}, "", "Nvidia TX1"},
    {"unknown tegra id stays raw", tegra("25\n"), {}, "", "25"},
    {"empty tegra file falls through", tegra(""), {}, "", "laptop"},
    {"edison (three blanks)", x86("Genuine Intel(R) CPU   4000  @  500MHz"), {}, "", "Intel Edison"},
    {"edison atom", x86("Intel(R) Atom(TM) CPU  U1000  @  500MHz"), {}, "", "Intel Edison"},
    {"aero", x86(AERO), {}, "", "Intel Aero"},
    {"aero name with single blanks is no aero", x86("Intel(R) Atom(TM) x7-Z8750 CPU @ 1.60GHz"), {}, "", "laptop"},
    {"joule", x86("Intel(R) Atom(TM) Processor T5700 @ 1.70GHz"), {}, "", "Intel Joule"},
    {"docker simulator on windows",
     x86(DESKTOP, DOCKER_CGROUP),
     {{"HOSTOS", "Windows"}},
     PX4_SIM,
     "docker-zarlsim-windows"},
    {"docker simulator on mac", x86(DESKTOP, DOCKER_CGROUP), {{"HOSTOS", "MAC"}}, APM_SIM, "docker-zarlsim-mac"},
    {"docker simulator, HOSTOS unset", x86(DESKTOP, DOCKER_CGROUP), {}, PX4_SIM, "docker-zarlsim-linux"},
    {"docker simulator, other HOSTOS",
     x86(DESKTOP, DOCKER_CGROUP),
     {{"HOSTOS", "linux"}},
     PX4_SIM,
     "docker-zarlsim-linux"},
    {"docker without simulator", x86(DESKTOP, DOCKER_CGROUP), {}, "", "docker-zarlos"},
    {"native simulator", x86(DESKTOP), {}, APM_SIM, "native-zarlsim"},
    {"key file without flight_stack", x86(DESKTOP), {}, "[updates]\nchannel=stable\n", "laptop"},
    {"flight_stack that is no simulator", x86(DESKTOP), {}, "[updates]\nflight_stack=--px4\n", "laptop"},
    {"malformed key file", x86(DESKTOP), {}, "flight_stack=--px4-sitl\n", "laptop"},
    {"no model name (ARM container) still tells its run environment",
     {{boardid::CPUINFO_PATH, ARM_CPUINFO}, {boardid::INIT_CGROUP_PATH, DOCKER_CGROUP}},
     {},
     "",
     "docker-zarlos"},
    {"unreadable processor information detects nothing", {}, {}, PX4_SIM, ""},
};

TEST(BoardDetection, EachFakeMachineGivesItsDeviceType)
{
  for (const auto& board : BOARDS)
  {
    FakeMachine machine;
    machine.files = board.files;
    machine.variables = board.variables;
    // Declared inside the loop, so the key file lives through detection and is deleted before the
    // next case.
    std::unique_ptr<TemporaryKeyFile> key_file;
    // Empty content means no key file, so the fake keeps its nonexistent default path.
    if (!board.key_file_content.empty())
    {
      key_file = std::make_unique<TemporaryKeyFile>(board.key_file_content);
      machine.key_file = key_file->path();
    }
    EXPECT_EQ(board.expected, boardid::detect_device_type(machine)) << board.description;
  }
}

// Collects what the library logs.
class LogRecorder : public ros::console::LogAppender
{
 public:
  // Registered on construction and removed on destruction, so only lines logged during this test's
  // lifetime are recorded.
  LogRecorder() { ros::console::register_appender(this); }
  ~LogRecorder() override { ros::console::deregister_appender(this); }
  void log(ros::console::Level level, const char* str, const char*, const char*, int) override
  {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(level, str);
  }
  std::mutex lock;
  std::vector<std::pair<ros::console::Level, std::string>> lines;
};

TEST(DeviceTypeCache, FailedDetectionIsLoggedAndRetriedWhileSuccessIsKept)
{
  LogRecorder log;
  // With no files at all, read_file returns nullopt for the processor information, so detection
  // gives "".
  FakeMachine machine;  // processor information unreadable: detection fails
  std::string cache;
  std::mutex lock;

  EXPECT_EQ("", boardid::cached_device_type(cache, lock, machine));
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_EQ(ros::console::levels::Error, log.lines[0].first);
  EXPECT_EQ("Failed fetching Device Type", log.lines[0].second);

  // The cache stayed empty after the failure, so this call detects again and finds the Aero model
  // name.
  machine.files = x86(AERO);
  EXPECT_EQ("Intel Aero", boardid::cached_device_type(cache, lock, machine));
  const int reads_after_success = machine.cpuinfo_reads;

  // The machine now looks like a flight computer, but the cached answer comes back without
  // probing.
  machine.files = odroid_with_gpio("1", "0", "0", "1");
  EXPECT_EQ("Intel Aero", boardid::cached_device_type(cache, lock, machine));
  EXPECT_EQ(reads_after_success, machine.cpuinfo_reads) << "a cached answer must not probe again";
  // Still one line, because a success is not logged.
  EXPECT_EQ(1u, log.lines.size());
}

TEST(DeviceTypeCache, ConcurrentFirstCallsShareOneCompleteAnswer)
{
  FakeMachine machine;
  machine.files = odroid_with_gpio("1", "0", "0", "1");
  std::string cache;
  std::mutex lock;
  // Eight callers race on an empty cache, and each writes only its own slot.
  std::vector<std::string> answers(8);
  std::vector<std::thread> callers;
  for (auto& answer : answers)
    callers.emplace_back([&] { answer = boardid::cached_device_type(cache, lock, machine); });
  for (auto& caller : callers)
    caller.join();
  for (const auto& answer : answers)
    EXPECT_EQ("ZarlPODv1.0", answer);
  // One read in total: the first caller detects under the lock, and the others find the cache
  // filled.
  EXPECT_EQ(1, machine.cpuinfo_reads);
}

TEST(ExportedFunctions, PresetDeviceTypeIsAnsweredWithoutProbing)
{
  // Sets the library's global cache, so get_device_type returns it without probing; it stays set
  // for later tests in this process.
  device_type = "ZarlPODv1.0";
  EXPECT_EQ("ZarlPODv1.0", get_device_type());
  EXPECT_EQ(DEVICE_TYPE_FOUND, find_device_type());
}

TEST(ExportedFunctions, RealMachineReadsThroughTheSystemEnvironment)
{
  boardid::SystemProbeEnvironment system;
  // Reads the real machine, so this test relies on a Linux /proc.
  const auto cpuinfo = system.read_file("/proc/cpuinfo");
  ASSERT_TRUE(cpuinfo.has_value());
  EXPECT_NE(std::string::npos, cpuinfo->find("processor"));
  EXPECT_FALSE(system.read_file("/nonexistent/board/file").has_value());
  // Reading a folder fails, so read_file gives nullopt rather than empty content.
  EXPECT_FALSE(system.read_file("/proc").has_value());  // a folder is no file
  EXPECT_FALSE(system.file_exists("/nonexistent/board/file"));
  EXPECT_EQ("/zarl/config/zarl.config", system.key_file_path());
}

}  // namespace

// No ros::init: the tests use console logging and fake machines, not nodes or topics.
int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
