// An onboard app that leaves starting ROS to the library, against a recording
// double of helmsman's and knobkeeper's services: the node and namespace the
// library picks, what each command sends and returns, failures, telemetry
// and user data delivery, and destroying a Navigation while a Param lives on.
//
// Runs in the namespace "abc", read from a core_api package whose namespace
// file says "abc \r" (see the .test file). Its last test destroys the
// Navigation, so the tests run in file order.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <cpp_api/navigation.h>
#include <cpp_api/param.h>
#include <vehicle_sim/test_support.h>

#include "service_doubles.h"

using cpp_api_test::ServiceDoubles;

// Where the app's functions (plain function pointers, as an app writes
// them) put what they receive, and how a test waits for it.
template <class Message>
using Inbox = vehicle_sim::MessageLog<Message>;

namespace
{

// The library objects and the service doubles live at file scope so that main can create them
// before any test runs and every test body can reach them; the Lifecycle test resets nav, and
// every test that uses it must run before that.
std::unique_ptr<Navigation> nav;
// Param methods report the opposite way to Navigation commands: false on success and true on
// failure, as the Params and NoServer tests check.
std::unique_ptr<Param> param;
// Resetting this removes every service, which is how the NoServer test makes them unreachable; the
// Lifecycle test creates a new set before destroying the Navigation.
std::unique_ptr<ServiceDoubles> doubles;
// Points at the recorder that main owns while RUN_ALL_TESTS runs, and is null outside that span,
// so tests may only use it from inside a test body.
vehicle_sim::LogRecorder* logs = nullptr;

// Seconds each wait in this file allows, large enough for a loaded machine; talker data gets a
// longer wait of its own.
const double kWait_s = 10.0;

// --- the app's functions ---------------------------------------------------
Inbox<mavros_msgs::State> states_f, states_g;
// Filled only by quat_fn and euler_fn, so the attitude test can compare whole messages against
// what the library forwarded.
Inbox<sensor_msgs::Imu> quats;
Inbox<geometry_msgs::TwistStamped> eulers;
// Collects the names announced on the parameter update topic, whether latched or published live.
Inbox<std_msgs::String> param_names;
// Each user data topic in the tests has its own inbox, so a message delivered to the wrong
// function shows up as a nonzero size somewhere else.
Inbox<cpp_api::UserData> chat, chat_absolute, twice, talker, clash;

// The library hands the function a void pointer to the received message; the cast must name the
// message type of the registered kind, so state_f may only be registered for vehicle_state.
void state_f(void* m)
{
  // The message is copied into the inbox, so the test never keeps the library's pointer after the
  // function returns.
  states_f.put(*static_cast<mavros_msgs::State*>(m));
}
// A second vehicle_state function, used to see that registering again replaces the first rather
// than adding to it.
void state_g(void* m)
{
  states_g.put(*static_cast<mavros_msgs::State*>(m));
}
void quat_fn(void* m)
{
  quats.put(*static_cast<sensor_msgs::Imu*>(m));
}
void euler_fn(void* m)
{
  eulers.put(*static_cast<geometry_msgs::TwistStamped*>(m));
}
void param_fn(void* m)
{
  param_names.put(*static_cast<std_msgs::String*>(m));
}
void chat_fn(void* m)
{
  chat.put(*static_cast<cpp_api::UserData*>(m));
}
void chat_absolute_fn(void* m)
{
  chat_absolute.put(*static_cast<cpp_api::UserData*>(m));
}
void twice_fn(void* m)
{
  twice.put(*static_cast<cpp_api::UserData*>(m));
}
void talker_fn(void* m)
{
  talker.put(*static_cast<cpp_api::UserData*>(m));
}
void clash_fn(void* m)
{
  clash.put(*static_cast<cpp_api::UserData*>(m));
}

// The second string and second number are fixed, so a comparison of the whole message also checks
// that both arrays arrive with their length and order intact.
cpp_api::UserData user_data(const std::string& text, double number)
{
  cpp_api::UserData data;
  data.header.frame_id = "app";
  data.data_string = {text, "second"};
  data.data_double = {number, -0.5};
  return data;
}

// The texts of the ERROR (and worse) lines recorded since the last clear.
std::vector<std::string> errors_logged()
{
  // Every line at Error or above counts, so Fatal lines are included as well.
  std::vector<std::string> errors;
  for (const auto& line : logs->lines())
    if (line.level >= ros::console::levels::Error)
      errors.push_back(line.text);
  return errors;
}

// Waits until `publisher` has `count` subscribers.
bool wait_subscribers(const ros::Publisher& publisher, uint32_t count)
{
  // Waits for exactly count subscribers rather than at least count, so a second subscription made
  // by the library for the same topic would make the wait fail.
  return vehicle_sim::wait_until([&] { return publisher.getNumSubscribers() == count; }, kWait_s);
}

// --- start-up ----------------------------------------------------------------

TEST(LibraryStartsRos, AsTheAnonymousOnboardScriptNodeInTheFilesNamespace)
{
  // find returns 0 only when the node name begins with that prefix, so the anonymous suffix after
  // it can be anything.
  EXPECT_EQ(0u, ros::this_node::getName().find("/abc/onboard_script_")) << ros::this_node::getName();
  EXPECT_EQ("/abc", ros::this_node::getNamespace());
  EXPECT_STREQ("abc", getenv("ROS_NAMESPACE"));
}

// --- commands ----------------------------------------------------------------

struct MappingCase
{
  // Shown by SCOPED_TRACE, so a failing check names the command it came from.
  const char* name;
  // Returns the command's result; commands that return nothing are wrapped to return 0.
  std::function<int()> command;
  // Reads the first request the double recorded, which works because each command here is that
  // service's first call in the run; at(0) throws and fails the test if nothing was sent.
  std::function<void()> check_sent;
};

TEST(Commands, SendTheirArgumentsAsTheRequestFields)
{
  // Comparing against the widened float rather than the double literal matters: 0.1f widened to
  // double is not equal to 0.1.
  const float k32 = 0.1f;  // float32 values, widened without change
  const MappingCase cases[] = {
      {"position_set: relative comes before async",
       [] { return nav->position_set(1, 2, -3, 0.5f, 0.2f, true, false, false, true); },
       [] {
         // The call passed relative true, async false, yaw valid false, body frame true, so the
         // four flags after tolerance are relative, async, yaw_valid, body_frame in that order.
         const auto r = doubles->position_set.requests().at(0);
         EXPECT_EQ(1.0f, r.x);
         EXPECT_EQ(2.0f, r.y);
         EXPECT_EQ(-3.0f, r.z);
         EXPECT_EQ(0.5f, r.yaw);
         EXPECT_EQ(0.2f, r.tolerance);
         EXPECT_FALSE(r.async);
         EXPECT_TRUE(r.relative);
         EXPECT_FALSE(r.yaw_valid);
         EXPECT_TRUE(r.body_frame);
         EXPECT_EQ(geometry_msgs::TwistStamped(), r.twist);  // the older setpoint form stays zero
       }},
      {"velocity_set: relative comes before async",
       [] { return nav->velocity_set(0.5f, -1, 2, 0.3f, 0.1f, false, true, true, false); },
       [] {
         // The flags here were false, true, true, false, the mirror of position_set, so a swap of
         // any two neighbouring flags would fail one of the two cases.
         const auto r = doubles->velocity_set.requests().at(0);
         EXPECT_EQ(0.5f, r.vx);
         EXPECT_EQ(-1.0f, r.vy);
         EXPECT_EQ(2.0f, r.vz);
         EXPECT_EQ(0.3f, r.yaw_rate);
         EXPECT_EQ(0.1f, r.tolerance);
         EXPECT_TRUE(r.async);
         EXPECT_FALSE(r.relative);
         EXPECT_TRUE(r.yaw_rate_valid);
         EXPECT_FALSE(r.body_frame);
         EXPECT_EQ(geometry_msgs::TwistStamped(), r.twist);
       }},
      {"position_set_global: flags in request order",
       [] { return nav->position_set_global(47.5f, 8.5f, 10, 1, 0.5f, true, false); },
       [] {
         // Only two flags follow tolerance here: true lands in async and false in yaw_valid.
         const auto r = doubles->position_set_global.requests().at(0);
         EXPECT_EQ(47.5f, r.lat_x);
         EXPECT_EQ(8.5f, r.long_y);
         EXPECT_EQ(10.0f, r.rel_alt_z);
         EXPECT_EQ(1.0f, r.yaw);
         EXPECT_EQ(0.5f, r.tolerance);
         EXPECT_TRUE(r.async);
         EXPECT_FALSE(r.yaw_valid);
         EXPECT_EQ(geometry_msgs::TwistStamped(), r.twist);
       }},
      {"attitude_set: floats widened into the angular twist, thrust beside",
       [] { return nav->attitude_set(0.1f, 0.2f, 0.3f, 0.6f); },
       [k32] {
         // The three angles go into the angular part of the twist while the linear part and the
         // header stay default, and thrust is kept as a float beside the pose.
         const auto r = doubles->attitude_set.requests().at(0);
         EXPECT_EQ(static_cast<double>(k32), r.pose.twist.angular.x);
         EXPECT_EQ(static_cast<double>(0.2f), r.pose.twist.angular.y);
         EXPECT_EQ(static_cast<double>(0.3f), r.pose.twist.angular.z);
         EXPECT_EQ(geometry_msgs::Vector3(), r.pose.twist.linear);
         EXPECT_EQ(std_msgs::Header(), r.pose.header);
         EXPECT_EQ(0.6f, r.thrust);
       }},
      {"take_off: the height", [] { return nav->take_off(4.5f); },
       [] { EXPECT_EQ(4.5f, doubles->take_off.requests().at(0).takeoff_alt); }},
      {"land: async", [] { return nav->land(true); }, [] { EXPECT_TRUE(doubles->land.requests().at(0).async); }},
      {"waypoint_set_current: the index", [] { return nav->waypoint_set_current(65535); },
       [] { EXPECT_EQ(65535, doubles->waypoint_set_current.requests().at(0).wp_seq); }},
      {"user_mode_name_set_reset: the name",
       [] {
         // user_mode_name_set_reset returns nothing, so the lambda returns 0 to fit the case
         // table.
         nav->user_mode_name_set_reset("SURVEY");
         return 0;
       },
       [] { EXPECT_EQ("SURVEY", doubles->user_mode_name_set_reset.requests().at(0).mode_name); }},
  };
  // Each case runs its command and then checks what was sent, under its own trace name.
  for (const MappingCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, c.command());
    c.check_sent();
  }
}

TEST(Commands, ReturnZeroOnSuccessAndOneWithHelmsmansTextLoggedOnRefusal)
{
  // Clearing first limits the checks to lines logged by the calls below.
  logs->clear();
  EXPECT_EQ(0, nav->arm());
  EXPECT_EQ(0, nav->disarm());
  EXPECT_TRUE(logs->contains(ros::console::levels::Info, "Arming robot"));
  EXPECT_TRUE(logs->contains(ros::console::levels::Info, "DisArming robot"));

  const std::string refusal = "[ERROR] System NOT ARMED!!! Rejecting Position Set command";
  // From here every double replies with success false and this message text, until answer_with is
  // called again at the end of the test.
  doubles->answer_with(false, refusal);
  logs->clear();
  EXPECT_EQ(1, nav->arm());
  EXPECT_EQ(1, nav->position_set(1, 1, -2, 0, 0.5f, false, false, false, false));
  EXPECT_EQ(1, nav->waypoint_execute());
  // Returns nothing, so only its logged error line shows the refusal.
  nav->user_mode_name_set_reset("SURVEY");
  // One ERROR line per refusal, with helmsman's text.
  const std::vector<std::string> expected = {
      "Arming robot failed: Service /abc/navigation/arm refused: " + refusal,
      "Service /abc/navigation/position_set refused: " + refusal,
      "wp: Cannot execute waypoints ..try again: Service /abc/navigation/waypoint_execute refused: " + refusal,
      "Setting UserMode to \tSURVEY failed: Service /abc/navigation/user_mode_name_set_reset refused: " + refusal,
  };
  // The comparison is of the whole list, so an extra error line, a second line per call, or lines
  // in another order all fail it; note the tab in the user mode line.
  EXPECT_EQ(expected, errors_logged());
  // A refused arm logs only its error, not the Info line a successful arm logs.
  EXPECT_FALSE(logs->contains(ros::console::levels::Info, "Arming robot"));
  // Restores success replies for the tests that follow, since the doubles are shared across the
  // run.
  doubles->answer_with(true, "[INFO] done");
}

// A server that fails the call itself (knobkeeper does for a value it cannot
// read as a number) is there: it is not reported as unreachable, and no
// empty server text is logged.
TEST(Commands, ACallTheServerFailedIsLoggedOnceAsThat)
{
  // The doubles now fail the call itself instead of replying with a refusal.
  doubles->fail_calls();
  logs->clear();
  EXPECT_EQ(1, nav->arm());
  // Param returns true for failure, so this expects the failed call to be reported as a failure.
  EXPECT_TRUE(param->param_set("MPC_XY_VEL_MAX", "abc"));
  EXPECT_TRUE(param->param_save());
  const std::vector<std::string> expected = {
      "Arming robot failed: Service /abc/navigation/arm failed the call",
      "SU: Service /abc/param/param_set failed the call",
      "SU: Cannot Save Parameters ..try again\tService /abc/param/param_save failed the call",
  };
  EXPECT_EQ(expected, errors_logged());
  // The text "abc" still reached the server unchanged; the library does not check that the value
  // reads as a number.
  EXPECT_EQ("abc", doubles->param_set.requests().back().param_info.param_value);
  doubles->answer_with(true, "[INFO] done");
}

TEST(Commands, WaypointGetReplacesTheListOnlyOnSuccess)
{
  mavros_msgs::Waypoint item;
  item.x_lat = 47.1;
  // fill_with sets what the double puts into each successful reply, here two copies of one
  // waypoint.
  doubles->waypoint_get.fill_with([item](core_api::WaypointGet::Response& r) { r.waypoints = {item, item}; });
  std::vector<mavros_msgs::Waypoint> list;
  EXPECT_EQ(0, nav->waypoint_get(list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(47.1, list[1].x_lat);

  // A one-element list that differs from the reply lets the test see whether a failed call touched
  // it.
  const std::vector<mavros_msgs::Waypoint> before = {mavros_msgs::Waypoint()};
  list = before;
  doubles->answer_with(false, "[ERROR] Could not get waypoints");
  EXPECT_EQ(1, nav->waypoint_get(list));
  EXPECT_EQ(before, list);
  doubles->answer_with(true, "[INFO] done");
}

TEST(Commands, WaypointIndexThatDoesNotFitIsRefusedBeforeSending)
{
  // Clearing the recorded requests first means the empty check below covers only the out-of-range
  // indices.
  doubles->waypoint_set_current.clear();
  logs->clear();
  // 65536 and 70000 are above 65535, the largest index sent in the mapping test, and -1 is below
  // zero; each must be refused before any request is made.
  for (const int index : {65536, 70000, -1})
    EXPECT_EQ(1, nav->waypoint_set_current(index)) << index;
  EXPECT_TRUE(doubles->waypoint_set_current.requests().empty());
  // Three indices give three error lines, each naming the service.
  EXPECT_EQ(3u, logs->count(ros::console::levels::Error, "navigation/waypoint_set_current"));
}

// --- parameters ----------------------------------------------------------------

TEST(Params, GetSetsTheValueOnSuccessAndLeavesItOnFailure)
{
  // The reply value is a string, so the test compares text, not numbers.
  doubles->param_get.fill_with([](core_api::ParamGet::Response& r) { r.param_info.param_value = "2.500000"; });
  std::string value = "old";
  // false here means success, and the value is overwritten with the reply.
  EXPECT_FALSE(param->param_get("MIS_TAKEOFF_ALT", value));
  EXPECT_EQ("2.500000", value);
  EXPECT_EQ("MIS_TAKEOFF_ALT", doubles->param_get.requests().back().param_id);

  doubles->answer_with(false, "Parameter NOPE not found");
  logs->clear();
  value = "old";
  // On a refusal the call returns true, the value keeps "old", and the server's text is logged
  // after the "SU: " prefix.
  EXPECT_TRUE(param->param_get("NOPE", value));
  EXPECT_EQ("old", value);
  EXPECT_TRUE(logs->contains(ros::console::levels::Error, "SU: Parameter NOPE not found"));
  doubles->answer_with(true, "[INFO] done");
}

TEST(Params, GetAllAsksForEveryParameterAndReplacesTheList)
{
  core_api::ParamInfo info;
  info.param_id = "A";
  info.param_value = "1";
  doubles->param_get_all.fill_with([info](core_api::ParamGetAll::Response& r) { r.param_list = {info}; });
  // Starting with three entries shows that the call replaces the list rather than appending to it
  // or merging with it.
  std::vector<core_api::ParamInfo> list(3);
  // The refresh argument is passed through in both settings, while autopilot_only is false each
  // time.
  for (const bool refresh : {true, false})
  {
    EXPECT_FALSE(param->param_get_all(list, refresh));
    const auto sent = doubles->param_get_all.requests().back();
    EXPECT_EQ(refresh, static_cast<bool>(sent.refresh));
    EXPECT_FALSE(sent.autopilot_only);
  }
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("A", list[0].param_id);
}

// --- telemetry -----------------------------------------------------------------

TEST(Telemetry, VehicleStateArrivesWholeAndRegisteringAgainReplacesTheFunction)
{
  ros::NodeHandle nh;
  // A queue of one is enough because each publish below waits for delivery before the next.
  ros::Publisher publisher = nh.advertise<mavros_msgs::State>("mavros/state", 1);
  mavros_msgs::State state;
  state.mode = "OFFBOARD";
  state.armed = true;
  state.mav_type = 2;
  state.mav_autopilot = 12;
  state.mav_sys_status = 4;

  nav->sysSubscribe(Navigation::vehicle_state, state_f);
  // Publishing before the library's subscription connects would lose the message, so the test
  // waits for the link first.
  ASSERT_TRUE(wait_subscribers(publisher, 1));
  publisher.publish(state);
  ASSERT_TRUE(states_f.wait_for_count(1, kWait_s));
  EXPECT_EQ(state, states_f.messages().at(0));  // the three trailing bytes included

  nav->sysSubscribe(Navigation::vehicle_state, state_g);
  // Still exactly one subscriber after registering again: the library reuses its subscription and
  // only swaps the function.
  ASSERT_TRUE(wait_subscribers(publisher, 1));
  // Cleared after the swap so any later delivery to state_f would show as a nonzero size.
  states_f.clear();
  state.mode = "AUTO.LOITER";
  publisher.publish(state);
  ASSERT_TRUE(states_g.wait_for([](const mavros_msgs::State& s) { return s.mode == "AUTO.LOITER"; }, kWait_s));
  EXPECT_EQ(0u, states_f.size());
  // Checked again after a delivery to make sure no second subscription appeared meanwhile.
  EXPECT_EQ(1u, publisher.getNumSubscribers());

  // A kind outside 0..9 is refused with the list of names and changes nothing.
  logs->clear();
  // kTelemetryKinds is one past the last kind, as the loop in the per-kind test shows, so it and
  // -1 fall on either side of the valid range.
  nav->sysSubscribe(Navigation::kTelemetryKinds, state_f);
  nav->sysSubscribe(-1, state_f);
  // Each refused call logs one error line starting with the name list, two in all.
  EXPECT_EQ(2u, logs->count(ros::console::levels::Error,
                            "[Nav bridge] check enum name, available names are Navigation::local_position|"));
  state.mode = "AUTO.RTL";
  publisher.publish(state);
  // state_g still receives, which shows the refused calls left the existing registration in place.
  ASSERT_TRUE(states_g.wait_for([](const mavros_msgs::State& s) { return s.mode == "AUTO.RTL"; }, kWait_s));
  EXPECT_EQ(0u, states_f.size());
}

TEST(Telemetry, AttitudeKindsCarryOnlyTheirAttitude)
{
  ros::NodeHandle nh;
  ros::Publisher imu_publisher = nh.advertise<sensor_msgs::Imu>("mavros/imu/data", 1);
  ros::Publisher euler_publisher = nh.advertise<geometry_msgs::TwistStamped>("mavros/imu/data_euler", 1);
  nav->sysSubscribe(Navigation::vehicle_attitude_quat, quat_fn);
  nav->sysSubscribe(Navigation::vehicle_attitude_euler, euler_fn);
  // Both publishers wait for their subscriber before anything is published, for the same reason as
  // the vehicle state test.
  ASSERT_TRUE(wait_subscribers(imu_publisher, 1));
  ASSERT_TRUE(wait_subscribers(euler_publisher, 1));

  sensor_msgs::Imu imu;
  imu.header.frame_id = "base_link";
  imu.header.stamp = ros::Time(5.0);
  imu.orientation.z = std::sqrt(0.5);
  imu.orientation.w = std::sqrt(0.5);
  imu.angular_velocity.z = 0.3;
  imu.linear_acceleration.z = -9.8;
  // Header, angular velocity, acceleration and covariance are filled in only so the test can see
  // that they are dropped.
  imu.orientation_covariance[0] = 1.0;
  imu_publisher.publish(imu);
  geometry_msgs::TwistStamped euler;
  euler.header.frame_id = "base_link";
  euler.twist.linear.z = 1.57;
  euler.twist.angular.z = 0.1;
  euler_publisher.publish(euler);

  ASSERT_TRUE(quats.wait_for_count(1, kWait_s));
  sensor_msgs::Imu expected_imu;
  expected_imu.orientation = imu.orientation;
  // The expected message is default apart from its orientation, so the forwarded Imu carries the
  // orientation and nothing else.
  EXPECT_EQ(expected_imu, quats.messages().at(0));
  ASSERT_TRUE(eulers.wait_for_count(1, kWait_s));
  geometry_msgs::TwistStamped expected_euler;
  expected_euler.twist = euler.twist;
  // The euler message keeps its twist but loses its header, as the expected value has a default
  // header.
  EXPECT_EQ(expected_euler, eulers.messages().at(0));
}

TEST(Telemetry, LatchedParameterAnnouncementArrivesAtOnce)
{
  ros::NodeHandle nh;
  // The third argument latches the publisher, so the message published before the library
  // subscribes still reaches it once it connects.
  ros::Publisher announcer = nh.advertise<std_msgs::String>("parameter_updated", 10, true);
  std_msgs::String name;
  name.data = "RC1_MIN";
  announcer.publish(name);
  nav->sysSubscribe(Navigation::param_updated, param_fn);
  EXPECT_TRUE(param_names.wait_for([](const std_msgs::String& s) { return s.data == "RC1_MIN"; }, kWait_s));
}

TEST(Telemetry, WaypointListIsPrintedOnceOneArrived)
{
  logs->clear();
  // Before any waypoint list has arrived, printing logs an error instead of a list.
  nav->print_all_waypoints();
  EXPECT_TRUE(logs->contains(ros::console::levels::Error, "no waypoint recieved"));

  ros::NodeHandle nh;
  // Latched, so the library gets the list whenever its subscription connects.
  ros::Publisher publisher = nh.advertise<mavros_msgs::WaypointList>("mavros/mission/waypoints", 1, true);
  mavros_msgs::WaypointList list;
  list.waypoints.resize(2);
  list.waypoints[1].x_lat = 47.25;
  publisher.publish(list);
  // The test polls every 0.05 s, clearing the log and printing again, until the Info header line
  // appears; this covers the time before the latched list arrives.
  ASSERT_TRUE(vehicle_sim::wait_until(
      [] {
        logs->clear();
        nav->print_all_waypoints();
        return logs->contains(ros::console::levels::Info, "list of waypoints \n");
      },
      kWait_s, 0.05));
  // Relies on the printed list being the last line recorded by the final print call.
  const std::string printed = logs->lines().back().text;
  EXPECT_NE(std::string::npos, printed.find("waypoints[]")) << printed;
  EXPECT_NE(std::string::npos, printed.find("  waypoints[1]: ")) << printed;
  EXPECT_NE(std::string::npos, printed.find("x_lat: 47.25")) << printed;
}

// Each kind's function gets exactly the messages of that kind's topic. Every
// message carries a mark (100 + the kind whose topic it goes out on), and
// every function records its own kind beside the mark it received.
std::pair<int, int> kind_mark(int kind, int mark)
{
  // The pair holds the kind of the function that ran first and the mark read from its message
  // second, so a message delivered to the wrong function gives a pair whose two numbers differ by
  // other than 100.
  return {kind, mark};
}
// Shared by all the kind functions, so its order is the order of delivery across kinds.
vehicle_sim::MessageLog<std::pair<int, int>> kind_arrivals;

int mark_of(const geometry_msgs::TwistStamped& m)
{
  // Each mark_of reads the mark from the field where the test placed it for that message type.
  return static_cast<int>(m.twist.linear.x);
}
int mark_of(const sensor_msgs::NavSatFix& m)
{
  return static_cast<int>(m.latitude);
}
int mark_of(const sensor_msgs::Imu& m)
{
  return static_cast<int>(m.orientation.x);
}
int mark_of(const navigation_util::NavigationPosActionResult& m)
{
  return m.status.status;
}
int mark_of(const navigation_util::NavigationVelActionResult& m)
{
  return m.status.status;
}
int mark_of(const std_msgs::UInt8& m)
{
  return m.data;
}
int mark_of(const mavros_msgs::State& m)
{
  return m.mav_type;
}
int mark_of(const mavros_msgs::RCIn& m)
{
  return m.rssi;
}
int mark_of(const std_msgs::String& m)
{
  // The parameter announcement carries the mark as text, so it is parsed back to a number; stoi
  // throws if the text is not a number.
  return std::stoi(m.data);
}

// One instantiation per kind gives each kind its own plain function pointer, with the kind fixed
// at compile time.
template <int Kind, class Message>
void kind_fn(void* m)
{
  // The cast relies on Message being the type the library delivers for Kind.
  kind_arrivals.put(kind_mark(Kind, mark_of(*static_cast<Message*>(m))));
}

// Subscribes `kind` with its function and publishes one marked message on
// `topic`, once the subscription is connected.
template <class Message>
void publish_for_kind(int kind, const char* topic, Navigation::callback_t function, const Message& message)
{
  // Names the topic in any failure raised inside this helper.
  SCOPED_TRACE(topic);
  ros::NodeHandle nh;
  // The publisher lives only until the helper returns, after its message has been delivered.
  ros::Publisher publisher = nh.advertise<Message>(topic, 1);
  nav->sysSubscribe(kind, function);
  // A failed ASSERT here returns from this helper only, and the calling test goes on to its final
  // comparison.
  ASSERT_TRUE(wait_subscribers(publisher, 1));
  publisher.publish(message);
  // Waiting for this kind's arrival before the next publish keeps the order of arrivals fixed,
  // which the final comparison depends on.
  ASSERT_TRUE(kind_arrivals.wait_for([kind](const std::pair<int, int>& a) { return a.first == kind; }, kWait_s));
}

TEST(Telemetry, EachKindReceivesExactlyItsOwnTopic)
{
  // Cleared so only this test's arrivals enter the comparison.
  kind_arrivals.clear();
  geometry_msgs::TwistStamped local;
  // The mark is 100 plus the kind, here kind local_position giving 100.
  local.twist.linear.x = 100;
  publish_for_kind(Navigation::local_position, "mavros/local_position/local",
                   kind_fn<Navigation::local_position, geometry_msgs::TwistStamped>, local);
  sensor_msgs::NavSatFix fix;
  fix.latitude = 101;
  publish_for_kind(Navigation::global_position, "mavros/global_position/global",
                   kind_fn<Navigation::global_position, sensor_msgs::NavSatFix>, fix);
  sensor_msgs::Imu imu;
  imu.orientation.x = 102;
  publish_for_kind(Navigation::vehicle_attitude_quat, "mavros/imu/data",
                   kind_fn<Navigation::vehicle_attitude_quat, sensor_msgs::Imu>, imu);
  geometry_msgs::TwistStamped euler;
  euler.twist.linear.x = 103;
  publish_for_kind(Navigation::vehicle_attitude_euler, "mavros/imu/data_euler",
                   kind_fn<Navigation::vehicle_attitude_euler, geometry_msgs::TwistStamped>, euler);
  navigation_util::NavigationPosActionResult position_result;
  position_result.status.status = 104;
  publish_for_kind(Navigation::position_set_result, "goalrunner_pos/result",
                   kind_fn<Navigation::position_set_result, navigation_util::NavigationPosActionResult>,
                   position_result);
  navigation_util::NavigationVelActionResult velocity_result;
  velocity_result.status.status = 105;
  publish_for_kind(Navigation::velocity_set_result, "goalrunner_vel/result",
                   kind_fn<Navigation::velocity_set_result, navigation_util::NavigationVelActionResult>,
                   velocity_result);
  std_msgs::UInt8 achieved;
  achieved.data = 106;
  publish_for_kind(Navigation::waypoint_success, "mavros/mission/waypoint_achieved",
                   kind_fn<Navigation::waypoint_success, std_msgs::UInt8>, achieved);
  mavros_msgs::State state;
  state.mav_type = 107;
  publish_for_kind(Navigation::vehicle_state, "mavros/state", kind_fn<Navigation::vehicle_state, mavros_msgs::State>,
                   state);
  mavros_msgs::RCIn rc;
  rc.rssi = 108;
  publish_for_kind(Navigation::rc_channels, "mavros/rc/in", kind_fn<Navigation::rc_channels, mavros_msgs::RCIn>, rc);
  std_msgs::String name;
  name.data = "109";
  publish_for_kind(Navigation::param_updated, "parameter_updated", kind_fn<Navigation::param_updated, std_msgs::String>,
                   name);

  // The expected list has kinds 0 to 9 each with mark 100 plus the kind, which also assumes the
  // kinds are numbered in the order they are published here.
  std::vector<std::pair<int, int>> expected;
  for (int kind = 0; kind < Navigation::kTelemetryKinds; ++kind)
    expected.push_back(kind_mark(kind, 100 + kind));
  // A message delivered twice, to no function, or to a function of another kind changes this list.
  EXPECT_EQ(expected, kind_arrivals.messages());
}

// --- user data ---------------------------------------------------------------

TEST(UserData, AdvertiseReturnsIndicesAndPublishChecksThem)
{
  // Indices count up from 0 in advertise order, and advertising "chat" a second time gives a new
  // index, 2, instead of reusing 0.
  EXPECT_EQ(0, nav->userAdvertise("chat"));
  EXPECT_EQ(1, nav->userAdvertise("/abc/chat_absolute"));
  EXPECT_EQ(2, nav->userAdvertise("chat"));
  // With three topics advertised, 3 is one past the last index; it, 5 and -1 are all refused with
  // std::out_of_range.
  EXPECT_THROW(nav->userPublish(5, user_data("x", 1)), std::out_of_range);
  EXPECT_THROW(nav->userPublish(3, user_data("x", 1)), std::out_of_range);
  EXPECT_THROW(nav->userPublish(-1, user_data("x", 1)), std::out_of_range);
}

TEST(UserData, ArrivesIntactOnRelativeAndAbsoluteTopics)
{
  nav->userSubscribe("chat", chat_fn);
  nav->userSubscribe("/abc/chat_absolute", chat_absolute_fn);
  // Index 0 is the relative "chat" topic and index 1 the absolute one, both inside the namespace
  // "abc".
  const cpp_api::UserData sent = user_data("hello", 2.5);
  // Publishing is repeated every 0.1 s because messages sent before the subscriptions connect are
  // lost; the loop stops once both inboxes have at least one message.
  ASSERT_TRUE(vehicle_sim::wait_until(
      [&] {
        nav->userPublish(0, sent);
        nav->userPublish(1, sent);
        return chat.size() > 0 && chat_absolute.size() > 0;
      },
      kWait_s, 0.1));
  // Equality of the whole message covers the header frame and both arrays.
  EXPECT_EQ(sent, chat.messages().at(0));
  EXPECT_EQ(sent, chat_absolute.messages().at(0));
}

TEST(UserData, FromAnotherProcessOfTheNamespaceArrivesIntact)
{
  nav->userSubscribe("talker_chat", talker_fn);  // user_data_talker publishes there
  // Waits longer than kWait_s because the other process must start and connect first.
  ASSERT_TRUE(talker.wait_for_count(1, 30.0));
  const cpp_api::UserData got = talker.messages().at(0);
  ASSERT_EQ(2u, got.data_string.size());
  EXPECT_EQ("from the talker", got.data_string[0]);
  EXPECT_EQ("second", got.data_string[1]);
  // The second string and number match the ones user_data uses, so the talker's messages are built
  // the same way with other first values.
  EXPECT_EQ((std::vector<double>{42.0, -0.5}), got.data_double);
}

TEST(UserData, ATopicSubscribedTwiceDeliversOnceToTheLastFunction)
{
  ros::NodeHandle nh;
  // A queue of ten keeps both messages published back to back.
  ros::Publisher publisher = nh.advertise<cpp_api::UserData>("twice", 10);
  chat.clear();
  nav->userSubscribe("twice", chat_fn);
  nav->userSubscribe("twice", twice_fn);  // replaces chat_fn
  ASSERT_TRUE(wait_subscribers(publisher, 1));
  // Two distinct messages show that each is delivered once and in order.
  publisher.publish(user_data("one", 1));
  publisher.publish(user_data("two", 2));
  ASSERT_TRUE(twice.wait_for_count(2, kWait_s));
  const std::vector<cpp_api::UserData> got = twice.messages();
  EXPECT_EQ("one", got[0].data_string[0]);
  EXPECT_EQ("two", got[1].data_string[0]);  // not "one" a second time
  // chat_fn was replaced before any message was published, so it must not have received anything.
  EXPECT_EQ(0u, chat.size());
}

TEST(UserData, AnEmptyFunctionDropsTheMessage)
{
  ros::NodeHandle nh;
  ros::Publisher publisher = nh.advertise<cpp_api::UserData>("empty", 10);
  // Uses int as its message type, since only the count of deliveries matters.
  Inbox<int> witness;  // the test's own subscriber sees the messages go by
  ros::Subscriber subscriber =
      nh.subscribe<cpp_api::UserData>("empty", 10, [&witness](const cpp_api::UserData::ConstPtr&) { witness.put(1); });
  // Registers no function; the library must then drop each message instead of calling it.
  nav->userSubscribe("empty", nullptr);
  ASSERT_TRUE(wait_subscribers(publisher, 1));  // one link serves both subscriptions of the process
  chat.clear();
  twice.clear();
  // Five messages, so the witness count below shows delivery to the process happened several
  // times.
  for (int i = 0; i < 5; ++i)
    publisher.publish(user_data("dropped", i));
  // Once the test's own subscriber has seen all five, the library's subscription has had the same
  // messages to handle.
  ASSERT_TRUE(witness.wait_for_count(5, kWait_s));
  // Still here: the library did not call the empty function.
  EXPECT_EQ(0u, chat.size() + twice.size());
}

// roscpp refuses a subscription of a topic that the app already subscribes
// with another type; once the app has dropped its own, the topic can be
// subscribed and delivers.
TEST(UserData, ASubscriptionRoscppRefusedLeavesNothingBehind)
{
  ros::NodeHandle nh;
  {
    // A std_msgs::String subscriber on "clash" takes the topic with a type other than UserData, so
    // roscpp refuses the library's subscription.
    const boost::function<void(const std_msgs::String::ConstPtr&)> ignore = [](const std_msgs::String::ConstPtr&) {};
    ros::Subscriber other_type = nh.subscribe<std_msgs::String>("clash", 10, ignore);
    logs->clear();
    nav->userSubscribe("clash", clash_fn);
    // The refusal is logged as an error and the call returns normally.
    EXPECT_TRUE(logs->contains(ros::console::levels::Error, "[Nav bridge] cannot subscribe user data on 'clash'"));
  }
  // The string subscriber went out of scope at the closing brace, so the topic is free and this
  // subscription succeeds.
  nav->userSubscribe("clash", clash_fn);
  ros::Publisher publisher = nh.advertise<cpp_api::UserData>("clash", 10);
  // Exactly one subscriber shows the refused attempt left no subscription behind.
  ASSERT_TRUE(wait_subscribers(publisher, 1));
  publisher.publish(user_data("after", 3));
  ASSERT_TRUE(clash.wait_for_count(1, kWait_s));
  EXPECT_EQ("after", clash.messages().at(0).data_string.at(0));
}

// Registration from app threads while handlers run on the spinner threads
// (the case to run under ThreadSanitizer).
TEST(Concurrency, RegisteringWhileMessagesFlow)
{
  ros::NodeHandle nh;
  ros::Publisher state_publisher = nh.advertise<mavros_msgs::State>("mavros/state", 1);
  // The index is read once here and used from the feeder thread.
  const int data_index = nav->userAdvertise("flow");
  // Set by the test thread and read by the feeder thread, so it is atomic.
  std::atomic<bool> stop{false};
  // The feeder publishes a vehicle state and a user data message about every millisecond until
  // stopped, so messages arrive while functions are being registered.
  std::thread feeder([&] {
    mavros_msgs::State state;
    state.mode = "FLOW";
    while (!stop)
    {
      state_publisher.publish(state);
      nav->userPublish(data_index, user_data("flow", 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  states_f.clear();
  states_g.clear();
  for (int i = 0; i < 100; ++i)
  {
    // Odd passes register state_f and even passes state_g, so the registration changes on every
    // pass.
    nav->sysSubscribe(Navigation::vehicle_state, i % 2 ? state_f : state_g);
    nav->userSubscribe("flow", i % 2 ? chat_fn : twice_fn);
    // The topic name cycles through three values, so some advertisements repeat a name already
    // advertised.
    nav->userAdvertise("flow_" + std::to_string(i % 3));
    nav->print_all_waypoints();
  }
  // Registers state_f explicitly so that the wait below does not depend on which function the loop
  // left in place.
  nav->sysSubscribe(Navigation::vehicle_state, state_f);
  EXPECT_TRUE(states_f.wait_for([](const mavros_msgs::State& s) { return s.mode == "FLOW"; }, kWait_s));
  // The feeder must be stopped and joined before the test returns, since it uses locals of this
  // test and the shared nav.
  stop = true;
  feeder.join();
}

// --- unreachable services and the end of a Navigation ------------------------

// "At once": a call never waits for its service to appear (that wait would
// last until the service came); the bounds below leave room for a loaded
// machine.
TEST(NoServer, EveryCommandFailsAtOnceNamingTheService)
{
  // Destroying the doubles removes every service, so from here each call finds no server.
  doubles.reset();
  logs->clear();
  // One entry, so a change by the failed waypoint_get would show in its size.
  std::vector<mavros_msgs::Waypoint> list(1);
  const struct
  {
    const char* service;
    std::function<int()> command;
  } cases[] = {
      {"navigation/arm", [] { return nav->arm(); }},
      {"navigation/disarm", [] { return nav->disarm(); }},
      {"navigation/take_off", [] { return nav->take_off(3); }},
      {"navigation/land", [] { return nav->land(false); }},
      {"navigation/position_hold", [] { return nav->position_hold(); }},
      {"navigation/rtl", [] { return nav->rtl(); }},
      {"navigation/position_set", [] { return nav->position_set(1, 2, 3, 0, 1, false, false, false, false); }},
      {"navigation/position_set_global", [] { return nav->position_set_global(47, 8, 5, 0, 1, false, false); }},
      {"navigation/velocity_set", [] { return nav->velocity_set(1, 0, 0, 0, 1, false, false, false, false); }},
      {"navigation/attitude_set", [] { return nav->attitude_set(0, 0, 0, 0.5f); }},
      {"navigation/waypoint_set", [] { return nav->waypoint_set({}); }},
      {"navigation/waypoint_get", [&list] { return nav->waypoint_get(list); }},
      {"navigation/waypoint_clear", [] { return nav->waypoint_clear(); }},
      {"navigation/waypoint_set_current", [] { return nav->waypoint_set_current(2); }},
      {"navigation/waypoint_execute", [] { return nav->waypoint_execute(); }},
      {"navigation/waypoint_pause", [] { return nav->waypoint_pause(); }},
      {"navigation/user_mode_name_set_reset",
       [] {
         // user_mode_name_set_reset returns nothing, so the lambda returns 1 to fit the table's
         // check.
         nav->user_mode_name_set_reset("X");
         return 1;
       }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.service);
    // Cleared per case so each command's own error lines are counted alone.
    logs->clear();
    const ros::WallTime start = ros::WallTime::now();
    EXPECT_EQ(1, c.command());
    // Three seconds bounds each call; a call waiting for the service to appear would not return
    // within it.
    EXPECT_LT((ros::WallTime::now() - start).toSec(), 3.0);
    // Logged once, as unreachable.
    const std::vector<std::string> errors = errors_logged();
    // ASSERT stops the loop on the first case whose line count is wrong, so the index below is
    // only read when exactly one line exists.
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find(std::string("Service /abc/") + c.service + " could not be reached"))
        << errors[0];
    // Checks the prefix a few commands put before the service text, at the very start of the line.
    if (c.service == std::string("navigation/waypoint_set"))
    {
      EXPECT_EQ(0u, errors[0].find("wp: Cannot Send waypoints ..try again")) << errors[0];
    }
    if (c.service == std::string("navigation/arm"))
    {
      EXPECT_EQ(0u, errors[0].find("Arming robot failed")) << errors[0];
    }
  }
  // The failed waypoint_get left the list as it was.
  EXPECT_EQ(1u, list.size());

  logs->clear();
  std::string value = "kept";
  std::vector<core_api::ParamInfo> params(2);
  // One start time for all eight calls, so they share a bound of eight times three seconds.
  const ros::WallTime start = ros::WallTime::now();
  // Each call returns true, which for Param means failure.
  EXPECT_TRUE(param->param_create("A", "1"));
  EXPECT_TRUE(param->param_set("A", "1"));
  EXPECT_TRUE(param->param_get("A", value));
  EXPECT_TRUE(param->param_get_all(params, false));
  EXPECT_TRUE(param->param_save());
  EXPECT_TRUE(param->param_load());
  EXPECT_TRUE(param->param_delete("A"));
  EXPECT_TRUE(param->param_reset());
  EXPECT_LT((ros::WallTime::now() - start).toSec(), 8 * 3.0);
  EXPECT_EQ("kept", value);
  EXPECT_EQ(2u, params.size());
  // One line per call, none of them an empty "SU: ".
  EXPECT_EQ(8u, errors_logged().size());
  EXPECT_EQ(8u, logs->count(ros::console::levels::Error, "could not be reached"));
  // param_save puts its own text and a tab before the service text, while param_get has only the
  // "SU: " prefix.
  EXPECT_TRUE(
      logs->contains(ros::console::levels::Error,
                     "SU: Cannot Save Parameters ..try again\tService /abc/param/param_save could not be reached"));
  EXPECT_TRUE(logs->contains(ros::console::levels::Error, "SU: Service /abc/param/param_get could not be reached"));
}

// Last: destroys the Navigation.
TEST(Lifecycle, DestroyingTheNavigationLeavesRosAndTheParamWorking)
{
  // New doubles are created before the Navigation goes away, so the calls after it find servers
  // again.
  doubles.reset(new ServiceDoubles());
  nav.reset();
  // Destroying the Navigation does not shut ROS down.
  EXPECT_TRUE(ros::ok());
  std::string value;
  doubles->param_get.fill_with([](core_api::ParamGet::Response& r) { r.param_info.param_value = "7"; });
  // The Param still reaches its server after the Navigation is gone; false means the call
  // succeeded.
  EXPECT_FALSE(param->param_get("A", value));
  EXPECT_EQ("7", value);

  // A second Navigation in the same program finds ROS running and works.
  Navigation again;
  // The new Navigation uses the running ROS and reaches the new doubles; it is destroyed at the
  // end of this test.
  EXPECT_EQ(0, again.arm());
}

}  // namespace

int main(int argc, char** argv)
{
  // Google Test removes its own flags from argc and argv before anything else runs.
  testing::InitGoogleTest(&argc, argv);
  // The app does not initialise ROS: the first library object does.
  nav.reset(new Navigation());
  // Created after the Navigation, so it finds ROS already running.
  param.reset(new Param());
  int result = 0;
  {
    // Recording ends before the library objects do.
    vehicle_sim::LogRecorder recorder;
    // The recorder lives only inside this block, so logs is set right after it exists and cleared
    // before it ends.
    logs = &recorder;
    // Created inside the block, so services are up before the first test and removed before
    // recording stops.
    doubles.reset(new ServiceDoubles());
    result = RUN_ALL_TESTS();
    // The doubles go first, while the recorder still exists.
    doubles.reset();
    logs = nullptr;
  }
  // The library objects are destroyed after recording has ended; nav is already null if the
  // Lifecycle test ran.
  param.reset();
  nav.reset();
  return result;
}
