// blobseer side by side with a minimal node doing the same OpenCV steps, on
// the same frame stream: CPU of each process and frames each one processed.
//
// The benchmark publishes 640x480 frames (a red disc moving on a small
// circle) at 30 frames/s on "/<ns>/zarlcam/image_capture", starts the real
// blobseer program and this program as the minimal node (`--reference`) as
// child processes, selects the disc, and samples each child's CPU time from
// /proc once a second: first on a quiet machine, then with one busy thread per
// core. Prints per-second CPU (median, p95, max, in % of one core), frames per
// second, and the ratio of blobseer's median CPU to the minimal node's. It
// stands in for the autopilot bridge with a vehicle holding still 3 m up
// (latched local position and attitude), so blobseer has what it needs; the
// two nodes' own output goes to blobseer_benchmark_nodes.log in the ROS log
// folder, so the report stands alone.
//
//   roscore &   # a master of its own: the benchmark sets "/global_namespace"
//   rosrun vision_apps blobseer_benchmark [seconds per phase, default 20]
//
// The minimal node: frames in through a plain subscription (queue 1), shared
// with the message, BGR->HSV, colour range, dilate/erode twice, opening, 5x5
// blur, outer contours and their moments, one small message out per frame;
// OpenCV on the calling thread, buffers reused. Following stays off, and no
// one subscribes to blobseer's images.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <geometry_msgs/TwistStamped.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <ros/file_log.h>
#include <ros/ros.h>
#include <sensor_msgs/Image.h>
#include <std_msgs/Float32MultiArray.h>
#include <std_msgs/Int32MultiArray.h>
#include <std_msgs/UInt32.h>

namespace
{

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kRate_hz = 30.0;
constexpr int kStreamFrames = 90;
const char* kNamespace = "zarl_bench";
constexpr double kHoverHeight_m = 3.0;
const char* kNodeLogName = "blobseer_benchmark_nodes.log";
const cv::Scalar kGround(90, 120, 100);
const cv::Scalar kTarget(0, 0, 220);

std::string topic(const std::string& suffix)
{
  return std::string("/") + kNamespace + suffix;
}

cv::Point targetCentre(int frame)
{
  const double a = frame * 2.0 * M_PI / kStreamFrames;
  return cv::Point(kWidth / 2 + 60 + static_cast<int>(20 * std::cos(a)),
                   kHeight / 2 + static_cast<int>(20 * std::sin(a)));
}

// ---- the minimal node --------------------------------------------------------------

class ReferenceNode
{
 public:
  ReferenceNode()
  {
    done_ = nh_.advertise<std_msgs::UInt32>(topic("/bench/reference_done"), 10);
    frames_ = nh_.subscribe(topic("/zarlcam/image_capture"), 1, &ReferenceNode::imageCb, this);
    open_ = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    small_ = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3), cv::Point(1, 1));
  }

 private:
  void imageCb(const sensor_msgs::ImageConstPtr& msg)
  {
    const cv::Mat frame = cv_bridge::toCvShare(msg, "bgr8")->image;
    cv::cvtColor(frame, hsv_, cv::COLOR_BGR2HSV);
    cv::inRange(hsv_, cv::Scalar(0, 150, 150), cv::Scalar(10, 255, 255), mask_);
    cv::dilate(mask_, mask_, small_);
    cv::erode(mask_, mask_, small_);
    cv::dilate(mask_, mask_, small_);
    cv::erode(mask_, mask_, small_);
    cv::morphologyEx(mask_, mask_, cv::MORPH_OPEN, open_);
    cv::GaussianBlur(mask_, mask_, cv::Size(5, 5), 0, 0);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask_, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    double area = 0.0;
    for (const auto& c : contours)
    {
      area += cv::moments(c).m00;
    }
    std_msgs::UInt32 out;
    out.data = static_cast<uint32_t>(area);
    done_.publish(out);
  }

  ros::NodeHandle nh_;
  ros::Publisher done_;
  ros::Subscriber frames_;
  cv::Mat hsv_, mask_, open_, small_;
};

// ---- measuring ---------------------------------------------------------------------

// Starts a program with its output (stdout and stderr) into `output_fd`, line
// by line and without colour codes.
pid_t spawn(const std::vector<std::string>& args, int output_fd)
{
  const pid_t pid = fork();
  if (pid == 0)
  {
    std::vector<char*> argv;
    for (const std::string& a : args)
    {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    setenv("ROSCONSOLE_STDOUT_LINE_BUFFERED", "1", 1);  // whole lines, in order
    setenv("NO_COLOR", "1", 1);                         // a file: no colour codes
    execv(argv[0], argv.data());
    std::perror("execv");
    _exit(127);
  }
  return pid;
}

// User + system CPU time of a process, seconds.
double cpuSeconds(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos)
  {
    return 0.0;
  }
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
  {
    if (i == 14)
    {
      utime = std::stoul(field);
    }
    else if (i == 15)
    {
      stime = std::stoul(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Figures
{
  double median, p95, max;
};

Figures figuresOf(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {v[n / 2], v[std::min(n - 1, n * 95 / 100)], v.back()};
}

struct Counter
{
  std::atomic<size_t> count{0};
};

void runPhase(const char* name, int seconds, pid_t blobseer, pid_t reference, std::atomic<size_t>& blobseer_frames,
              std::atomic<size_t>& reference_frames)
{
  std::vector<double> cpu_b, cpu_r, fps_b, fps_r;
  double last_b = cpuSeconds(blobseer), last_r = cpuSeconds(reference);
  size_t frames_b = blobseer_frames, frames_r = reference_frames;
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < seconds && ros::ok(); ++i)
  {
    std::this_thread::sleep_until(last + std::chrono::seconds(1));
    const auto now = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(now - last).count();
    const double b = cpuSeconds(blobseer), r = cpuSeconds(reference);
    const size_t nb = blobseer_frames, nr = reference_frames;
    cpu_b.push_back(100.0 * (b - last_b) / wall);
    cpu_r.push_back(100.0 * (r - last_r) / wall);
    fps_b.push_back((nb - frames_b) / wall);
    fps_r.push_back((nr - frames_r) / wall);
    last_b = b, last_r = r, frames_b = nb, frames_r = nr, last = now;
  }
  const Figures cb = figuresOf(cpu_b), cr = figuresOf(cpu_r), fb = figuresOf(fps_b), fr = figuresOf(fps_r);
  std::printf("%s (%zu one-second samples)\n", name, cpu_b.size());
  std::printf("  %-9s CPU %% median %6.1f  p95 %6.1f  max %6.1f   frames/s median %5.1f  min %5.1f\n", "blobseer",
              cb.median, cb.p95, cb.max, fb.median, *std::min_element(fps_b.begin(), fps_b.end()));
  std::printf("  %-9s CPU %% median %6.1f  p95 %6.1f  max %6.1f   frames/s median %5.1f  min %5.1f\n", "minimal",
              cr.median, cr.p95, cr.max, fr.median, *std::min_element(fps_r.begin(), fps_r.end()));
  std::printf("  ratio blobseer/minimal CPU (medians) %.2f\n", cb.median / std::max(cr.median, 1e-6));
  std::fflush(stdout);
}

// What the autopilot bridge would publish for a vehicle holding still above
// the ground: latched, so blobseer gets it whenever it subscribes.
struct HoveringVehicle
{
  explicit HoveringVehicle(ros::NodeHandle& nh)
  {
    position = nh.advertise<geometry_msgs::TwistStamped>(topic("/mavros/local_position/local"), 1, true);
    attitude = nh.advertise<geometry_msgs::TwistStamped>(topic("/mavros/imu/data_euler"), 1, true);
    geometry_msgs::TwistStamped local;  // NED: up is negative z
    local.header.stamp = ros::Time::now();
    local.twist.linear.z = -kHoverHeight_m;
    position.publish(local);
    geometry_msgs::TwistStamped level;  // roll, pitch, yaw all zero
    level.header.stamp = local.header.stamp;
    attitude.publish(level);
  }
  ros::Publisher position;
  ros::Publisher attitude;
};

// Frames prepared beforehand: the stream costs the benchmark little.
std::vector<sensor_msgs::ImagePtr> makeStream()
{
  std::vector<sensor_msgs::ImagePtr> stream;
  for (int i = 0; i < kStreamFrames; ++i)
  {
    cv::Mat image(kHeight, kWidth, CV_8UC3, kGround);
    cv::circle(image, targetCentre(i), 30, kTarget, cv::FILLED, cv::LINE_8);
    stream.push_back(cv_bridge::CvImage(std_msgs::Header(), "bgr8", image).toImageMsg());
  }
  return stream;
}

// Both listening, then the selection on the disc (blobseer needs a frame
// first, so it is repeated until centroids come). False after 30 s.
bool selectWhenListening(const ros::Publisher& frames, const ros::Publisher& select, const Counter& blobseer_count)
{
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (frames.getNumSubscribers() < 2 || select.getNumSubscribers() < 1)
  {
    if (std::chrono::steady_clock::now() > limit)
    {
      std::fprintf(stderr, "blobseer or the minimal node did not subscribe within 30 s\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  while (blobseer_count.count == 0 && std::chrono::steady_clock::now() < limit)
  {
    std_msgs::Int32MultiArray rect;
    const cv::Point c = targetCentre(0);
    rect.data = {c.x - 10, c.y - 10, 21, 21};
    select.publish(rect);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return true;
}

// The same phase with one busy thread per core beside the two nodes.
void runLoadedPhase(int seconds, pid_t blobseer, pid_t reference, Counter& blobseer_count, Counter& reference_count)
{
  std::atomic<bool> loading{true};
  std::vector<std::thread> load;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i)
  {
    load.emplace_back([&] {
      volatile double x = 0.0;
      while (loading)
      {
        x = x + 1.0;
      }
    });
  }
  char loaded_name[64];
  std::snprintf(loaded_name, sizeof(loaded_name), "loaded machine (%u busy threads)", cores);
  runPhase(loaded_name, seconds, blobseer, reference, blobseer_count.count, reference_count.count);
  loading = false;
  for (std::thread& t : load)
  {
    t.join();
  }
}

void stopNodes(std::initializer_list<pid_t> pids)
{
  for (pid_t pid : pids)
  {
    kill(pid, SIGINT);
  }
  for (pid_t pid : pids)
  {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == "--reference")
  {
    ros::init(argc, argv, "blobseer_bench_reference");
    cv::setNumThreads(0);
    ReferenceNode node;
    ros::spin();
    return 0;
  }
  ros::init(argc, argv, "blobseer_benchmark", ros::init_options::AnonymousName);
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
  if (!ros::master::check())
  {
    std::fprintf(stderr, "No ROS master: start one of its own (roscore) first\n");
    return 1;
  }
  ros::NodeHandle nh;
  ros::param::set("/global_namespace", std::string(kNamespace));
  ros::param::del(std::string("/") + kNamespace + "/parameters/zarl");

  const std::vector<sensor_msgs::ImagePtr> stream = makeStream();
  ros::Publisher frames = nh.advertise<sensor_msgs::Image>(topic("/zarlcam/image_capture"), 1);
  ros::Publisher select = nh.advertise<std_msgs::Int32MultiArray>(topic("/object/obj_select"), 1);
  Counter blobseer_count, reference_count;
  ros::Subscriber centroids = nh.subscribe<std_msgs::Float32MultiArray>(topic("/object/centroid"), 100,
                                                                        [&](const auto&) { ++blobseer_count.count; });
  ros::Subscriber done = nh.subscribe<std_msgs::UInt32>(topic("/bench/reference_done"), 100,
                                                        [&](const auto&) { ++reference_count.count; });
  ros::AsyncSpinner spinner(2);
  spinner.start();

  const HoveringVehicle vehicle(nh);
  const std::string node_log = ros::file_log::getLogDirectory() + "/" + kNodeLogName;
  const int node_output = open(node_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (node_output < 0)
  {
    std::perror(node_log.c_str());
    return 1;
  }
  char exe[4096] = {0};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  const std::string me(exe, n > 0 ? static_cast<size_t>(n) : 0);
  const std::string dir = me.substr(0, me.rfind('/'));
  const pid_t blobseer =
      spawn({dir + "/blobseer", "__name:=blobseer_bench", std::string("__ns:=/") + kNamespace}, node_output);
  const pid_t reference = spawn({me, "--reference"}, node_output);
  close(node_output);

  std::atomic<bool> streaming{true};
  std::thread publisher([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; streaming; ++i)
    {
      sensor_msgs::ImagePtr msg = stream[i % kStreamFrames];
      msg->header.seq = static_cast<uint32_t>(i);
      msg->header.stamp = ros::Time::now();
      frames.publish(msg);
      next += std::chrono::microseconds(static_cast<int64_t>(1e6 / kRate_hz));
      std::this_thread::sleep_until(next);
    }
  });

  const bool selected = selectWhenListening(frames, select, blobseer_count);
  if (selected)
  {
    std::printf(
        "blobseer vs. a minimal node with the same OpenCV steps, %dx%d at %.0f frames/s, OpenCV %s\n"
        "(the nodes' output: %s)\n",
        kWidth, kHeight, kRate_hz, CV_VERSION, node_log.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
    runPhase("quiet machine", seconds, blobseer, reference, blobseer_count.count, reference_count.count);
    runLoadedPhase(seconds, blobseer, reference, blobseer_count, reference_count);
  }

  streaming = false;
  publisher.join();
  stopNodes({blobseer, reference});
  spinner.stop();
  return selected ? 0 : 1;
}
