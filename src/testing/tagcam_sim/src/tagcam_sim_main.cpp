// tagcam_sim: two simulated tag cameras on pseudo-terminals, optionally with
// the program that reads them.
//
//   tagcam_sim [--rate HZ] [--marker-length N] [-- PROGRAM [ARGS...]]
//
// Camera 1 sends the detailed 3-D line of ArUco tag 42, which circles the
// image centre at 500 camera units; camera 2 the normal 3-D line (no
// orientation) of ArUco tag 7, still at 800. Both send HZ lines a second (30)
// and report the marker width they are set to (N, 150 at start), which
// "setpar markerlen N" changes; see demoAnswer for the commands answered.
// With a PROGRAM, it is started with "_uart_port:=<camera 1>" and
// "_uart_port_2:=<camera 2>" added to its arguments (so a ROS node such as
// tagwatch reads the cameras), gets SIGINT and SIGTERM passed on, and its
// exit status is this program's. Without one, the cameras' device names are
// printed and they run until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tagcam_sim/simulated_tag_camera.h"

namespace
{

std::atomic<int> g_stop_signal{0};
std::atomic<int> g_stop_signals{0};  // how many came

void onStopSignal(int signal)
{
  g_stop_signal = signal;
  ++g_stop_signals;
}

struct Options
{
  double rate_hz = 30.0;
  int marker_length = 150;
  std::vector<std::string> program;
};

bool parseOptions(int argc, char** argv, Options& options)
{
  int i = 1;
  for (; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--")
    {
      ++i;
      break;
    }
    if ((arg == "--rate" || arg == "--marker-length") && i + 1 < argc)
    {
      char* end = nullptr;
      const double value = std::strtod(argv[++i], &end);
      if (*end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 1000.0)
        return false;
      if (arg == "--rate")
        options.rate_hz = value;
      else
        options.marker_length = static_cast<int>(value);
      continue;
    }
    if (arg.compare(0, 2, "--") == 0)
      return false;
    break;  // the program
  }
  for (; i < argc; ++i)
    options.program.push_back(argv[i]);
  return true;
}

std::string number(double value)
{
  std::ostringstream text;
  text.precision(6);
  text << value;
  return text.str();
}

// Tag 42 circling the image centre, turning about the camera axis as it goes.
std::string circlingTagLine(double t_s, int width)
{
  const double angle_rad = 0.5 * t_s;
  const double half = angle_rad / 2.0;
  return "D3 U42 " + number(100.0 * std::cos(angle_rad)) + " " + number(100.0 * std::sin(angle_rad)) + " 500 " +
         std::to_string(width) + " " + std::to_string(width) + " 1 " + number(std::cos(half)) + " 0 0 " +
         number(std::sin(half));
}

std::string stillTagLine(int width)
{
  return "N3 U7 -50 20 800 " + std::to_string(width) + " " + std::to_string(width) + " 1";
}

// Starts the program from an argument vector (no shell); it ends with this
// process, however this one ends.
pid_t startProgram(std::vector<std::string> argv)
{
  std::vector<char*> args;
  for (std::string& arg : argv)
    args.push_back(&arg[0]);
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0)
  {
    std::cerr << "tagcam_sim: cannot start " << argv[0] << ": " << std::strerror(errno) << std::endl;
    return -1;
  }
  if (pid == 0)
  {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(1);
    execvp(args[0], args.data());
    std::cerr << "tagcam_sim: cannot start " << argv[0] << ": " << std::strerror(errno) << std::endl;
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv)
{
  Options options;
  if (!parseOptions(argc, argv, options))
  {
    std::cerr << "usage: tagcam_sim [--rate HZ] [--marker-length N] [-- PROGRAM [ARGS...]]" << std::endl;
    return 2;
  }
  struct sigaction action
  {};
  action.sa_handler = onStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  tagcam_sim::SimulatedTagCamera camera1;
  tagcam_sim::SimulatedTagCamera camera2;
  std::atomic<int> width1{options.marker_length};
  std::atomic<int> width2{options.marker_length};
  camera1.answerBy([&width1](const std::string& command) { return tagcam_sim::demoAnswer(command, width1); });
  camera2.answerBy([&width2](const std::string& command) { return tagcam_sim::demoAnswer(command, width2); });

  pid_t child = -1;
  if (options.program.empty())
  {
    std::cout << "tagcam_sim: camera 1 on " << camera1.device() << ", camera 2 on " << camera2.device() << std::endl;
  }
  else
  {
    std::vector<std::string> program = options.program;
    program.push_back("_uart_port:=" + camera1.device());
    program.push_back("_uart_port_2:=" + camera2.device());
    child = startProgram(program);
    if (child < 0)
      return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / options.rate_hz));
  auto next = start;
  int exit_code = 0;
  int passed_on = 0;  // stop signals passed on to the program
  while (true)
  {
    if (child > 0)
    {
      int status = 0;
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child)
      {
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (g_stop_signals > passed_on)
      {
        passed_on = g_stop_signals;
        kill(child, g_stop_signal);  // then wait for it to end
      }
    }
    else if (g_stop_signal != 0)
    {
      break;
    }

    const double t_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try
    {
      camera1.send(circlingTagLine(t_s, width1));
      camera2.send(stillTagLine(width2));
    }
    catch (const std::exception& fault)
    {
      std::cerr << "tagcam_sim: " << fault.what() << std::endl;
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  return exit_code;
}
