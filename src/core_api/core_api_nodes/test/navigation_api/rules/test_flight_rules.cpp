// Flight command rules of helmsman as tables of cases: number checks, the
// legacy twist fallback, take-off and its end, landing, frames, ArduPilot
// heading and altitude, velocity goals and the answer texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rules/flight_rules.h"

namespace fr = flight_rules;

namespace
{

// Checks the pure helpers of flight_rules as tables of cases, each called directly with plain
// values: number checks and conversions, take-off, landing, position and velocity goals, and
// answer texts. For the end of a take-off, Track describes a stream of noisy height reports.
// reports_of turns it into HeightReport values, which fly feeds whole into a ClimbWindow before
// judging once, while first_settled_s judges after every report. For request bounds, each
// BoundCase pairs a NumberCheck call with the field and range its refusal must name, and
// expect_bounds checks the start and end of the refusal text.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double PI = 3.141592653589793;

// NaN never equals itself, so two NaNs are counted as the same; otherwise plain equality applies,
// under which 0.0 and -0.0 also match.
bool same_float(float expected, float actual)
{
  return (std::isnan(expected) && std::isnan(actual)) || expected == actual;
}

// ---------------------------------------------------------------- numbers ---

TEST(LegacyTwistFallback, ReplacesOnlyFieldsWithinFloatEpsilonOfZero)
{
  // The cut is float epsilon, about 1.19e-7. So 1e-8 and -1e-7 count as zero and take the twist,
  // while 1.2e-7 lies just above the cut and is kept. A NaN field is near no value, so it stays
  // NaN.
  struct Case
  {
    const char* name;
    float value;
    double legacy;
    float expected;
  } cases[] = {
      {"zero takes the twist", 0.0f, 5.0, 5.0f},
      {"1e-8 takes the twist", 1e-8f, 5.0, 5.0f},
      {"-1e-7 takes the twist", -1e-7f, 3.0, 3.0f},
      {"1.2e-7 is a value", 1.2e-7f, 3.0, 1.2e-7f},
      {"0.001 ignores the twist", 0.001f, 5.0, 0.001f},
      {"twist narrowed to float32", 0.0f, 47.123456789, static_cast<float>(47.123456789)},
      {"NaN field is kept (and refused later)", NaNf, 5.0, NaNf},
      {"zero field with NaN twist becomes NaN", 0.0f, NaN, NaNf},
  };
  // The second call, inside the message, runs only when the expectation fails.
  for (const Case& c : cases)
    EXPECT_TRUE(same_float(c.expected, fr::legacy_fallback(c.value, c.legacy)))
        << c.name << ": got " << fr::legacy_fallback(c.value, c.legacy);
}

TEST(NumberCheck, RefusesTheFirstBadNumberWithAClearText)
{
  fr::NumberCheck fine("Position Set");
  // Each check returns the same NumberCheck, so calls chain. With every value fine, ok() is true
  // and error() is empty.
  fine.finite("x", 1.0).finite("yaw", -3.0).within("lat_x", 90.0, -90.0, 90.0, "degrees").computed("target", 0.0);
  EXPECT_TRUE(fine.ok());
  EXPECT_EQ("", fine.error());

  // A value given to within() that is not finite gets the not-a-finite-number text rather than the
  // range text. computed() words its text for values derived from the request and the vehicle's
  // data.
  struct Case
  {
    const char* name;
    double x;
    double lat;
    double computed;
    std::string expected;
  } cases[] = {
      {"NaN x", NaN, 0.0, 0.0,
       "Position Set service failed as x is not a finite number. Nothing was sent to the vehicle"},
      {"infinite x", -INF, 0.0, 0.0,
       "Position Set service failed as x is not a finite number. Nothing was sent to the vehicle"},
      {"first failure wins", NaN, 91.0, NaN,
       "Position Set service failed as x is not a finite number. Nothing was sent to the vehicle"},
      {"latitude above 90", 0.0, 90.5, 0.0,
       "Position Set service failed as lat_x 90.5 is outside [-90, 90] degrees. Nothing was sent to the vehicle"},
      {"latitude NaN", 0.0, NaN, 0.0,
       "Position Set service failed as lat_x is not a finite number. Nothing was sent to the vehicle"},
      {"computed value NaN", 0.0, 0.0, NaN,
       "Position Set service failed as the target position is not a finite number (check the request and the "
       "vehicle's position data). Nothing was sent to the vehicle"},
  };
  for (const Case& c : cases)
  {
    fr::NumberCheck check("Position Set");
    // The order of the chain decides which failure is reported. x comes before lat_x and the
    // computed value, so in the row where all three are bad only x is named.
    check.finite("x", c.x).within("lat_x", c.lat, -90.0, 90.0, "degrees").computed("target position", c.computed);
    EXPECT_FALSE(check.ok()) << c.name;
    EXPECT_EQ(c.expected, check.error()) << c.name;
  }
}

TEST(CommandIntCoordinates, DegreesTimes1e7TruncateTowardZeroAndNeverOverflow)
{
  // degrees_to_e7 multiplies by 1e7 and truncates toward zero, e.g. -8.12345678 gives -81234567.8,
  // kept as -81234567. 214.7483648 degrees is 2147483648, one past the int32 maximum, and
  // -214.7483649 is one below the minimum, so both give no value, like NaN and infinity.
  struct Case
  {
    const char* name;
    double degrees;
    std::optional<int32_t> expected;
  } cases[] = {
      {"47.5", 47.5, 475000000},
      {"-180 fits", -180.0, -1800000000},
      {"180 fits", 180.0, 1800000000},
      {"truncates toward zero (negative)", -8.12345678, -81234567},
      {"truncates toward zero (positive)", 8.12345678, 81234567},
      {"above int32", 214.7483648, std::nullopt},
      {"below int32", -214.7483649, std::nullopt},
      {"NaN", NaN, std::nullopt},
      {"infinity", INF, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, fr::degrees_to_e7(c.degrees)) << c.name;
}

// ------------------------------------------------------------- take-off ---

TEST(TakeoffRules, HeightFloorToleranceGoalAndParameterText)
{
  // Heights up to and including 1.5 m are raised to 1.5 and flagged. The tolerance is half the
  // height capped at 2 m (3 gives 1.5, 4 gives 2, 10 still 2), and 0.5 m on DJI. The goal z is the
  // current z minus the height, -0.2 - 1.5 = -1.7, but on DJI it is 1 m above the current z, -1.2,
  // whatever the height. The parameter text is the height minus 0.5 m with six decimals.
  struct Case
  {
    const char* name;
    float requested;
    bool is_dji;
    float height;
    bool raised;
    float tolerance;
    double goal_z;  // from a current z of -0.2
    const char* mis_takeoff_alt;
  } cases[] = {
      {"0 becomes 1.5", 0.0f, false, 1.5f, true, 0.75f, -1.7, "1.000000"},
      {"-3 becomes 1.5", -3.0f, false, 1.5f, true, 0.75f, -1.7, "1.000000"},
      {"1.5 itself is raised (logged)", 1.5f, false, 1.5f, true, 0.75f, -1.7, "1.000000"},
      {"1.6 is kept", 1.6f, false, 1.6f, false, 0.8f, -0.2 - 1.6f, "1.100000"},
      {"3: tolerance 1.5", 3.0f, false, 3.0f, false, 1.5f, -3.2, "2.500000"},
      {"4: last half-height tolerance", 4.0f, false, 4.0f, false, 2.0f, -4.2, "3.500000"},
      {"10: tolerance capped at 2", 10.0f, false, 10.0f, false, 2.0f, -10.2, "9.500000"},
      {"DJI: 1 m above, tolerance 0.5", 10.0f, true, 10.0f, false, 0.5f, -1.2, "9.500000"},
  };
  for (const Case& c : cases)
  {
    const fr::TakeoffHeight h = fr::takeoff_height(c.requested);
    EXPECT_EQ(c.height, h.height_m) << c.name;
    EXPECT_EQ(c.raised, h.raised) << c.name;
    EXPECT_EQ(c.tolerance, fr::takeoff_tolerance(h.height_m, c.is_dji)) << c.name;
    // The 1.6 row writes its goal as -0.2 - 1.6f because the height is a float and 1.6f is not
    // exactly 1.6; the 1e-9 margin absorbs the rest.
    EXPECT_NEAR(c.goal_z, fr::takeoff_goal_z(-0.2, h.height_m, c.is_dji), 1e-9) << c.name;
    EXPECT_EQ(c.mis_takeoff_alt, fr::mis_takeoff_alt_text(h.height_m)) << c.name;
  }
}

TEST(TakeoffRules, CommandAltitudeIsRelativeOnArduPilotAndAbsoluteElsewhere)
{
  // On ArduPilot the command altitude is the height above the relative altitude, 0.2 + 5 = 5.2,
  // and falls back to the fix altitude, 480 + 5 = 485, before any relative altitude has arrived.
  // PX4 always adds the height to the fix altitude.
  struct Case
  {
    const char* name;
    uint8_t autopilot;
    std::optional<double> rel_alt;
    double fix_alt;
    double expected;
  } cases[] = {
      {"ArduPilot with relative altitude", fr::AUTOPILOT_ARDUPILOT, 0.2, 480.0, 5.2},
      {"ArduPilot before any relative altitude", fr::AUTOPILOT_ARDUPILOT, std::nullopt, 480.0, 485.0},
      {"PX4 ignores the relative altitude", fr::AUTOPILOT_PX4, 0.2, 480.0, 485.0},
      {"NaN fix altitude stays NaN (refused by the handler)", fr::AUTOPILOT_PX4, std::nullopt, NaN, NaN},
  };
  for (const Case& c : cases)
  {
    const double got = fr::takeoff_command_altitude(5.0f, c.autopilot, c.rel_alt, c.fix_alt);
    // NaN compares unequal to everything, so the NaN row is checked with isnan.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(got)) << c.name;
    else
      EXPECT_NEAR(c.expected, got, 1e-9) << c.name;
  }
}

TEST(TakeoffRules, FrameIdAndFinalHold)
{
  EXPECT_EQ("takeoff_rostful", fr::takeoff_frame_id(true));
  EXPECT_EQ("takeoff", fr::takeoff_frame_id(false));
  // Every end state but PREEMPTED is followed by a hold.
  for (const char* state : {"SUCCEEDED", "ABORTED", "LOST", "RECALLED", "REJECTED"})
    EXPECT_TRUE(fr::takeoff_holds_after(state)) << state;
  EXPECT_FALSE(fr::takeoff_holds_after("PREEMPTED"));
}

// ------------------------------------------------ the end of a take-off ---

TEST(TakeoffEnd, ClimbIsOverOnlyOnceAStateAfterTheCommandSaysSo)
{
  const fr::TakeoffClimb px4{navigation_api::MODE_TAKEOFF, true};
  const fr::TakeoffClimb ardupilot{navigation_api::MODE_API, false};
  // No climb is over without a state reported since the command. With the PX4 setting, the climb
  // ends once the vehicle has left the climb mode, provided it was seen in that mode or is settled
  // at the height; while still in the mode, even at the height, the climb goes on. With the
  // ArduPilot setting, it ends when the vehicle is settled at the height or has left the mode.
  struct Case
  {
    const char* name;
    fr::TakeoffClimb climb;
    bool state_since_command;
    bool in_climb_mode;
    bool climb_mode_seen;
    bool settled_near_height;
    bool over;
  } cases[] = {
      {"PX4, settled at the height, no state since the command", px4, false, false, false, true, false},
      {"PX4 climbing, settled at the height: it ends the climb itself", px4, true, true, true, true, false},
      {"PX4 seen climbing, out of it below the height", px4, true, false, true, false, true},
      {"PX4 never seen climbing, out of it, settled at the height", px4, true, false, false, true, true},
      {"PX4 never seen climbing, out of it, not settled at the height", px4, true, false, false, false, false},
      {"ArduPilot in GUIDED, not settled at the height", ardupilot, true, true, true, false, false},
      {"ArduPilot in GUIDED, settled at the height", ardupilot, true, true, true, true, true},
      {"ArduPilot settled at the height, no state since the command", ardupilot, false, true, true, true, false},
      {"ArduPilot taken out of GUIDED below the height", ardupilot, true, false, true, false, true},
  };
  for (const Case& c : cases)
  {
    fr::ClimbView view;
    view.state_since_command = c.state_since_command;
    view.in_climb_mode = c.in_climb_mode;
    view.climb_mode_seen = c.climb_mode_seen;
    view.settled_near_height = c.settled_near_height;
    EXPECT_EQ(c.over, fr::takeoff_climb_over(c.climb, view)) << c.name;
  }
}

// Local position reports of a take-off, as a bridge sends them: `rate_hz`
// reports a second for `duration_s`, the NED z and vertical speed from the
// profile, each with Gaussian noise (`sigma` in metres on z, the same number
// in m/s on the speed, as an estimator gives), reproducible by its seed.
struct Track
{
  // Reports per second; 20 unless changed by reports_every.
  double rate_hz = 20.0;
  double duration_s = 0.0;
  std::function<double(double)> z;   // t (s since the command) -> NED z (m)
  std::function<double(double)> vz;  // t -> reported NED vertical speed (m/s)
  // Zero by default, so a track is free of noise unless noise() is applied.
  double sigma = 0.0;
  unsigned seed = 1;
};

// The reports of a track, in ROS time of today (large numbers).
std::vector<fr::HeightReport> reports_of(const Track& track)
{
  // A fresh generator on each call, so the same track always yields the same reports.
  std::mt19937 random(track.seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<fr::HeightReport> reports;
  // 1.7e9 s puts the times at the size of present-day epoch seconds, so the window is exercised
  // with large absolute times.
  const double t0 = 1.7e9;
  // Reports run from t = 0 to the duration inclusive. The 1e-9 keeps the last report when i / rate
  // rounds just above the duration; e.g. 20 Hz over 3 s gives 61 reports.
  for (int i = 0; i / track.rate_hz <= track.duration_s + 1e-9; ++i)
  {
    const double t = i / track.rate_hz;
    const double z = track.z(t) + track.sigma * noise(random);
    // Two draws per report, z first, so the noise depends only on the seed and the report count.
    const double vz = track.vz(t) + track.sigma * noise(random);
    reports.push_back({t0 + t, z, vz});
  }
  return reports;
}

fr::ClimbWindow fly(const Track& track)
{
  // Judges only once every report is in, unlike first_settled_s.
  fr::ClimbWindow window;
  for (const fr::HeightReport& report : reports_of(track))
    window.add(report);
  return window;
}

// Judged after every report, as a take-off judges it: when (s since the track
// began) the window first counted as settled near `target_z`; empty if never.
std::optional<double> first_settled_s(const Track& track, double target_z)
{
  fr::ClimbWindow window;
  const std::vector<fr::HeightReport> reports = reports_of(track);
  for (const fr::HeightReport& report : reports)
  {
    window.add(report);
    // The time returned is counted from the first report, not from t0.
    if (window.settled_near(target_z))
      return report.t_s - reports.front().t_s;
  }
  return std::nullopt;
}

// From z 0 up at `climb_mps` to `stop_z`, then a hover as long as the window.
Track climb_to(double stop_z, double climb_mps)
{
  Track track;
  // NED z is negative upward, so max stops the climb at stop_z. At 2 m/s towards -3, it reads -2
  // at 1 s and -3 from 1.5 s on.
  track.z = [=](double t) { return std::max(stop_z, -climb_mps * t); };
  // The reported speed drops to zero at the same instant the height stops.
  track.vz = [=](double t) { return -climb_mps * t > stop_z ? -climb_mps : 0.0; };
  // Climb time plus one window: for -3 at 2 m/s, 1.5 s up, then TAKEOFF_WINDOW_S at the height.
  track.duration_s = -stop_z / climb_mps + fr::TAKEOFF_WINDOW_S;
  return track;
}

// At z `z` all along.
Track hovering(double z, double duration_s)
{
  Track track;
  track.z = [=](double) { return z; };
  track.vz = [](double) { return 0.0; };
  track.duration_s = duration_s;
  return track;
}

// Copies the track and applies one change; noise, lasting and reports_every build such changes so
// they can be nested.
Track with(Track track, const std::function<void(Track&)>& change)
{
  change(track);
  return track;
}

std::function<void(Track&)> noise(double sigma, unsigned seed)
{
  return [=](Track& t) {
    t.sigma = sigma;
    t.seed = seed;
  };
}

std::function<void(Track&)> lasting(double duration_s)
{
  return [=](Track& t) { t.duration_s = duration_s; };
}

std::function<void(Track&)> reports_every(double period_s)
{
  // A period of 0.375 s gives about 2.67 reports a second.
  return [=](Track& t) { t.rate_hz = 1.0 / period_s; };
}

TEST(TakeoffEnd, ClimbCountsAsSettledNearTheHeightOnlyOnAWindowOfReports)
{
  // The take-off height is at z -3; the vehicle climbs at 2 m/s.
  constexpr double TARGET_Z = -3.0;
  const Track at_height = climb_to(TARGET_Z, 2.0);  // up in 1.5 s, then 1.5 s at the height
  // Rows probe each limit on its own. Stopped 0.45 m below settles, 0.55 m below does not, and 0.4
  // m above does. A steady climb of 0.25 m/s near the height never settles, but 0.15 m/s does.
  // Four reports over 1.5 s are too few, while five suffice even when the oldest lies outside the
  // 1.5 s. At 20 Hz, reports over 0.95 s do not settle, but reports over 1.0 s do. Reports whose z
  // is NaN are skipped.
  struct Case
  {
    const char* name;
    Track track;
    bool settled;
  } cases[] = {
      {"at the height for a window", at_height, true},
      {"at the height for 1.2 s, the climb still in the window", with(at_height, lasting(2.7)), false},
      {"climbing at 2 m/s through the height", with(climb_to(-10.0, 2.0), lasting(3.0)), false},
      {"noise 0.1 m, seed 1", with(at_height, noise(0.1, 1)), true},
      {"noise 0.1 m, seed 2", with(at_height, noise(0.1, 2)), true},
      {"noise 0.1 m, seed 3", with(at_height, noise(0.1, 3)), true},
      {"noise 0.1 m, 10 reports a second", with(with(at_height, noise(0.1, 4)), reports_every(0.1)), true},
      {"barometric height 0.3 m off: stopped 0.3 m below, noise 0.1 m",
       with(climb_to(TARGET_Z + 0.3, 2.0), noise(0.1, 5)), true},
      {"stopped 0.45 m below", climb_to(TARGET_Z + 0.45, 2.0), true},
      {"stopped 0.55 m below", climb_to(TARGET_Z + 0.55, 2.0), false},
      {"stopped halfway up", climb_to(TARGET_Z / 2.0, 2.0), false},
      {"stopped 0.4 m above", climb_to(TARGET_Z - 0.4, 2.0), true},
      {"slow climb at 0.3 m/s near the height, noise 0.1 m",
       with(with(climb_to(-10.0, 0.3), lasting(9.5)), noise(0.1, 6)), false},
      {"slow climb at 0.25 m/s near the height", with(climb_to(-10.0, 0.25), lasting(11.5)), false},
      {"creeping up at 0.15 m/s near the height", with(climb_to(-10.0, 0.15), lasting(19.5)), true},
      {"a pause of 1 s at 2.7 m, then climbing again",
       with(at_height,
            [](Track& t) {
              t.z = [](double s) {
                // Climbs at 2 m/s to -2.7 at 1.35 s, holds there for 1 s, then climbs again. The
                // track ends at 2.4 s, 0.05 s into the second climb.
                return s < 1.35 ? -2.0 * s : s < 2.35 ? -2.7 : std::max(-3.0, -2.7 - 2.0 * (s - 2.35));
              };
              // The speed shows the restart from 2.35 s, so the last reports read -2 m/s while the
              // heights have barely moved.
              t.vz = [](double s) { return s < 1.35 || (s >= 2.35 && s < 2.5) ? -2.0 : 0.0; };
              t.duration_s = 2.4;
            }),
       false},
      {"heights at rest, speeds still climbing", with(at_height, [](Track& t) { t.vz = [](double) { return -0.5; }; }),
       false},
      {"heights still rising, no speeds reported",
       with(with(climb_to(-10.0, 0.5), lasting(6.0)), [](Track& t) { t.vz = [](double) { return 0.0; }; }), false},
      {"four reports in all, over 1.5 s at the height", with(hovering(TARGET_Z, 1.5), reports_every(0.5)), false},
      {"five reports in the window", with(at_height, reports_every(0.375)), true},
      {"five reports over 2 s at the height, the oldest out of the 1.5 s",
       with(hovering(TARGET_Z, 2.0), reports_every(0.5)), true},
      {"at the height, reports over 0.95 s", hovering(TARGET_Z, 0.95), false},
      {"at the height, reports over 1.0 s", hovering(TARGET_Z, 1.0), true},
      {"climbing at 0.3 m/s, five reports at 2 Hz whose noise makes the heights fit 0.15 m/s, 0.1 m off it, and "
       "the speeds read 0.15 m/s",
       with(hovering(TARGET_Z, 2.0),
            [](Track& t) {
              t.rate_hz = 2.0;
              // Sampled at 2 Hz, cos(2πs) alternates between +1 and -1, so the heights read -2.6,
              // -2.875, -2.75, -3.025 and -2.9 at 0, 0.5, 1, 1.5 and 2 s.
              t.z = [](double s) { return -2.7 - 0.3 * s + 0.15 * s + 0.1 * std::cos(2.0 * PI * s); };
              t.vz = [](double) { return -0.15; };
            }),
       false},
      {"a not finite report now and then is left out",
       with(
           at_height,
           [](Track& t) { t.z = [](double s) { return std::fmod(s, 0.25) < 0.01 ? NaN : std::max(-3.0, -2.0 * s); }; }),
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.settled, fly(c.track).settled_near(TARGET_Z)) << c.name;
}

// A radio link streams positions at 1-2 Hz, a wired one at 20 Hz; real ones
// are noisy. Judged after every report, as a take-off judges: a climb still
// under way and a vehicle stopped 0.6 m below the height never count as
// settled near it; one stopped within 0.5 m does, once the window's
// reports have all come since it stopped (the 1.5 s window at 20 Hz may
// still hold the last few climbing reports), and long before the 30 s wait.
TEST(TakeoffEnd, SlowAndFastNoisyStreamsCountAClimbAsSettledOnlyNearTheHeightAndStopped)
{
  constexpr double TARGET_Z = -3.0;
  struct Profile
  {
    const char* name;
    Track track;
    std::optional<double> stopped_s;  // when it stopped near the height; empty: it never does
  } profiles[] = {
      {"climbing at 1 m/s through the height", with(climb_to(-40.0, 1.0), lasting(35.0)), std::nullopt},
      {"climbing at 0.3 m/s through the height", with(climb_to(-12.0, 0.3), lasting(35.0)), std::nullopt},
      {"stopped 0.6 m below", with(climb_to(TARGET_Z + 0.6, 2.0), lasting(30.0)), std::nullopt},
      {"stopped at the height", with(climb_to(TARGET_Z, 2.0), lasting(30.0)), 1.5},
      {"stopped 0.3 m below", with(climb_to(TARGET_Z + 0.3, 2.0), lasting(30.0)), 1.35},
  };
  // stopped_s is the climb time at 2 m/s: 3 / 2 = 1.5 s to the height, and 2.7 / 2 = 1.35 s to 0.3
  // m below it.
  for (const Profile& p : profiles)
  {
    for (const double rate_hz : {1.0, 2.0, 20.0})
    {
      const double spacing_s = 1.0 / rate_hz;
      // The window's span: its 1.5 s, or its minimum count of reports on a
      // slow stream, which must all have come since the stop.
      const double span_s = (fr::TAKEOFF_WINDOW_MIN_REPORTS - 1) * spacing_s;
      const bool slow = span_s > fr::TAKEOFF_WINDOW_S;
      for (const double sigma : {0.05, 0.1})
      {
        for (const unsigned seed : {1u, 2u, 3u})
        {
          const Track track = with(with(p.track, reports_every(spacing_s)), noise(sigma, seed));
          const std::optional<double> settled_s = first_settled_s(track, TARGET_Z);
          const std::string name = std::string(p.name) + ", " + std::to_string(rate_hz) + " Hz, noise " +
                                   std::to_string(sigma) + " m, seed " + std::to_string(seed);
          if (!p.stopped_s)
          {
            // The message is streamed only when the expectation fails, that is when settled_s
            // holds a value, so the dereference there is defined.
            EXPECT_FALSE(settled_s) << name << ": settled at " << *settled_s << " s";
            continue;
          }
          ASSERT_TRUE(settled_s) << name;
          if (slow)
          {
            // At 1 Hz, for instance, each report of the minimum count is 1 s apart, so the first
            // settled time cannot come before the stop plus that whole span.
            EXPECT_GE(*settled_s, *p.stopped_s + span_s) << name;
          }
          EXPECT_LE(*settled_s, *p.stopped_s + 10.0) << name << ": not long before the 30 s wait";
        }
      }
    }
  }
}

TEST(TakeoffEnd, GoalClimbNewerCommandDisarmAndWaitDecideTheEnd)
{
  using Kind = fr::TakeoffEndKind;
  // An empty goal_state stands for a goal that has not ended.
  const std::optional<std::string> running;
  struct Case
  {
    const char* name;
    std::optional<std::string> goal_state;
    bool newer_command;
    bool disarmed;
    bool climb_over;
    bool wait_over;
    std::optional<Kind> expected;
  } cases[] = {
      {"goal running", running, false, false, false, false, std::nullopt},
      {"goal reached halfway, climb goes on", "SUCCEEDED", false, false, false, false, std::nullopt},
      {"goal reached, climb over", "SUCCEEDED", false, false, true, false, Kind::Climbed},
      {"aborted goal waits for the climb as well", "ABORTED", false, false, false, false, std::nullopt},
      {"aborted goal, climb over", "ABORTED", false, false, true, false, Kind::Climbed},
      {"preempted by a newer command", "PREEMPTED", true, false, false, false, Kind::GoalEnded},
      {"newer command after the goal was reached", "SUCCEEDED", true, false, false, false, Kind::GoalEnded},
      {"newer command, goal not ended yet", running, true, false, false, false, std::nullopt},
      {"disarmed vehicle", running, false, true, false, false, Kind::Disarmed},
      {"disarmed after the goal was reached", "SUCCEEDED", false, true, false, false, Kind::Disarmed},
      {"preempted, then disarmed", "PREEMPTED", true, true, false, false, Kind::GoalEnded},
      {"wait over after the goal was reached", "SUCCEEDED", false, false, false, true, Kind::Climbed},
      {"wait over, goal running", running, false, false, false, true, Kind::TimedOut},
      {"wait over, disarmed", running, false, true, false, true, Kind::Disarmed},
  };
  // Disarming ends the take-off first unless a newer command has preempted the goal. A newer
  // command ends it only once the goal has an end state. A reached or aborted goal still waits for
  // climb_over. When the wait is over, a reached goal counts as climbed and a running one as timed
  // out.
  for (const Case& c : cases)
  {
    fr::TakeoffProgress progress;
    progress.goal_state = c.goal_state;
    progress.newer_command = c.newer_command;
    progress.disarmed = c.disarmed;
    progress.climb_over = c.climb_over;
    progress.wait_over = c.wait_over;
    const std::optional<fr::TakeoffEnd> end = fr::takeoff_end(progress);
    ASSERT_EQ(c.expected.has_value(), end.has_value()) << c.name;
    if (end)
    {
      EXPECT_EQ(*c.expected, end->kind) << c.name;
      // The end carries the goal's state, or an empty text when the goal never ended.
      EXPECT_EQ(c.goal_state.value_or(""), end->goal_state) << c.name;
    }
  }
}

// -------------------------------------------------------------- landing ---

TEST(LandingWait, KindIsChosenFromWhatHasArrived)
{
  // A landed state seen so far picks LandedState on any autopilot. Without one, ArduPilot falls
  // back to the system status, and PX4 or an unknown autopilot to the on-ground flag.
  EXPECT_EQ(fr::LandWait::LandedState, fr::land_wait_kind(true, fr::AUTOPILOT_ARDUPILOT));
  EXPECT_EQ(fr::LandWait::LandedState, fr::land_wait_kind(true, fr::AUTOPILOT_PX4));
  EXPECT_EQ(fr::LandWait::SystemStatus, fr::land_wait_kind(false, fr::AUTOPILOT_ARDUPILOT));
  EXPECT_EQ(fr::LandWait::OnGroundFlag, fr::land_wait_kind(false, fr::AUTOPILOT_PX4));
  EXPECT_EQ(fr::LandWait::OnGroundFlag, fr::land_wait_kind(false, 0));
}

// The landed state and the vehicle state come with the heartbeat: the last
// report when the land command was answered shows the vehicle as it was
// before (on the ground still, for a landing just after a take-off began).
TEST(LandingWait, OnlyALandingReportedAfterTheCommandOrTheLimitEndsTheWait)
{
  using W = fr::LandWait;
  // By the row names, landed_state 1 is on ground, 2 in air, 4 landing and 0 undefined, and
  // sys_status 3 is standby. LandedState ends only on an on-ground state reported since the
  // command, and SystemStatus only on standby reported since the command; both time out at tick
  // 120, not at 119. The flag has no limit, so 500 ticks still wait. land_in_progress false ends
  // the wait at once, with no time-out.
  struct Case
  {
    const char* name;
    W kind;
    // ticks, land_in_progress, landed_state_since_command, landed_state,
    // state_since_command, sys_status, on_ground
    fr::LandWaitView view;
    bool continues;
    bool timed_out;
  } cases[] = {
      {"in air", W::LandedState, {0, true, true, 2, true, 4, false}, true, false},
      {"on ground ends", W::LandedState, {10, true, true, 1, true, 4, false}, false, false},
      {"on ground before the command", W::LandedState, {10, true, false, 1, true, 3, false}, true, false},
      {"standby is no landed state", W::LandedState, {10, true, true, 2, true, 3, false}, true, false},
      {"undefined landed state is not landed", W::LandedState, {10, true, true, 0, true, 4, false}, true, false},
      {"landing state keeps waiting", W::LandedState, {10, true, true, 4, true, 4, false}, true, false},
      {"tick 119 still waits", W::LandedState, {119, true, true, 2, true, 4, false}, true, false},
      {"tick 120 is the limit", W::LandedState, {120, true, true, 2, true, 4, false}, false, true},
      {"none since the command: limit", W::LandedState, {120, true, false, 1, true, 4, false}, false, true},
      {"override ends", W::LandedState, {3, false, true, 2, true, 4, false}, false, false},
      {"ArduPilot active", W::SystemStatus, {5, true, false, 0, true, 4, false}, true, false},
      {"ArduPilot standby ends", W::SystemStatus, {5, true, false, 0, true, 3, false}, false, false},
      {"ArduPilot standby before", W::SystemStatus, {5, true, false, 0, false, 3, false}, true, false},
      {"ArduPilot limit", W::SystemStatus, {120, true, false, 0, true, 4, false}, false, true},
      {"ArduPilot none since: limit", W::SystemStatus, {120, true, false, 0, false, 3, false}, false, true},
      {"flag: airborne waits past any limit", W::OnGroundFlag, {500, true, false, 0, false, 0, false}, true, false},
      {"flag: on ground ends", W::OnGroundFlag, {500, true, false, 0, false, 0, true}, false, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(c.continues, fr::land_wait_continues(c.kind, c.view)) << c.name;
    // The time-out is judged from the kind and the tick count alone.
    EXPECT_EQ(c.timed_out, fr::land_wait_timed_out(c.kind, c.view.ticks)) << c.name;
  }
}

TEST(LandingWait, SuccessTextNamesTheAutopilotsDisarmParameter)
{
  // The hint names DISARM_DELAY on ArduPilot, COM_DISARM_LAND on PX4, and both on an unknown
  // autopilot. It is left off entirely when the first argument is true.
  EXPECT_EQ("Vehicle Landed successfully. To enable AUTO-DISARM on land in APM set DISARM_DELAY parameter",
            fr::land_success_text(false, fr::AUTOPILOT_ARDUPILOT));
  EXPECT_EQ("Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND parameter",
            fr::land_success_text(false, fr::AUTOPILOT_PX4));
  EXPECT_EQ(
      "Vehicle Landed successfully. To enable AUTO-DISARM on land in PX4 set COM_DISARM_LAND or in APM set "
      "DISARM_DELAY parameter",
      fr::land_success_text(false, 0));
  EXPECT_EQ("Vehicle Landed successfully.", fr::land_success_text(true, 0));
}

// ---------------------------------------------------- position set-point ---

TEST(CommandOrder, AnOverriddenCommandAnswersInTheLandingsWords)
{
  // Land becomes Vehicle Land only at the start of the text; other names are used as given.
  EXPECT_EQ("Vehicle Land override called. Received a navigation request from user. Aborting Land.",
            fr::override_text("Land"));
  EXPECT_EQ("Position Set override called. Received a navigation request from user. Aborting Position Set.",
            fr::override_text("Position Set"));
}

TEST(PositionTarget, AbsoluteRelativeAndBodyFrame)
{
  // Relative adds the setpoint to the current pose and the yaw to the current 0.5 rad. Body frame
  // wins over relative: it adds the already turned setpoint_ned, (0, -1, 0) giving y 4, and still
  // adds the yaw, 0.5 + 0.1 = 0.6. With yaw not valid, the current heading is kept while the
  // position is still offset. Sums are not wrapped, so 0.5 + 3.0 gives 3.5.
  const fr::Vec3 current{10.0, 5.0, -3.0};
  const double current_yaw = 0.5;
  struct Case
  {
    const char* name;
    bool relative;
    bool body_frame;
    bool yaw_valid;
    fr::Vec3 setpoint;
    double yaw;
    fr::Vec3 setpoint_ned;  // what bodyToNED would give
    fr::Vec3 position;
    double target_yaw;
  } cases[] = {
      {"absolute zero", false, false, true, {0, 0, 0}, 0.0, {0, 0, 0}, {0, 0, 0}, 0.0},
      {"relative zero is the current pose", true, false, true, {0, 0, 0}, 0.0, {0, 0, 0}, {10, 5, -3}, 0.5},
      {"relative offset", true, false, true, {1, 0, -2}, 0.25, {9, 9, 9}, {11, 5, -5}, 0.75},
      {"body frame turns the offset", false, true, true, {1, 0, 0}, 0.0, {0, 1, 0}, {10, 6, -3}, 0.5},
      {"body frame wins over relative", true, true, true, {1, 0, 0}, 0.1, {0, -1, 0}, {10, 4, -3}, 0.6},
      {"yaw not valid keeps the heading (absolute)", false, false, false, {1, 2, 3}, 2.0, {0, 0, 0}, {1, 2, 3}, 0.5},
      {"yaw not valid keeps the heading (relative)", true, false, false, {1, 2, 3}, 2.0, {0, 0, 0}, {11, 7, 0}, 0.5},
      {"heading is not wrapped", true, false, true, {0, 0, 0}, 3.0, {0, 0, 0}, {10, 5, -3}, 3.5},
  };
  for (const Case& c : cases)
  {
    const fr::PoseTarget t = fr::position_target(fr::frame_mode(c.relative, c.body_frame), c.setpoint, c.yaw,
                                                 c.yaw_valid, c.setpoint_ned, current, current_yaw);
    EXPECT_DOUBLE_EQ(c.position.x, t.position.x) << c.name;
    EXPECT_DOUBLE_EQ(c.position.y, t.position.y) << c.name;
    EXPECT_DOUBLE_EQ(c.position.z, t.position.z) << c.name;
    EXPECT_DOUBLE_EQ(c.target_yaw, t.yaw_rad) << c.name;
  }
}

TEST(ArduPilotRules, HeadingCommandDegrees)
{
  // yaw_readback wraps the heading by whole turns, so 3π/2 becomes -π/2 and 2π becomes 0.
  // apm_yaw_param_deg turns the result into degrees, with north as 360 rather than 0 and -π/2 as
  // 270.
  struct Case
  {
    const char* name;
    double heading;
    double readback;
    double param1;
  } cases[] = {
      {"north is 360", 0.0, 0.0, 360.0},
      {"west is 270", -PI / 2, -PI / 2, 270.0},
      {"east is 90", PI / 2, PI / 2, 90.0},
      {"unwrapped 3pi/2 reads back as west", 3 * PI / 2, -PI / 2, 270.0},
      {"2pi reads back as north", 2 * PI, 0.0, 360.0},
  };
  for (const Case& c : cases)
  {
    const double readback = fr::yaw_readback(c.heading);
    EXPECT_NEAR(c.readback, readback, 1e-9) << c.name;
    EXPECT_NEAR(c.param1, fr::apm_yaw_param_deg(readback), 1e-6) << c.name;
  }
}

TEST(PositionGoal, ToleranceDefaultsAndOnlySucceededIsSuccess)
{
  struct Case
  {
    float requested;
    bool is_dji;
    float expected;
  } cases[] = {{0.0f, false, 2.0f}, {-1.0f, false, 2.0f}, {0.0f, true, 0.5f},  {-1.0f, true, 0.5f},
               {0.3f, false, 0.3f}, {0.3f, true, 0.3f},   {1e-8f, false, 2.0f}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, fr::position_tolerance(c.requested, c.is_dji)) << c.requested << " dji " << c.is_dji;

  EXPECT_TRUE(fr::motion_goal_succeeded("SUCCEEDED"));
  // PENDING and ACTIVE are not end states, yet they return false as well.
  for (const char* state : {"PREEMPTED", "ABORTED", "LOST", "RECALLED", "REJECTED", "PENDING", "ACTIVE"})
    EXPECT_FALSE(fr::motion_goal_succeeded(state)) << state;
}

TEST(StreamedSetpoint, TakeoffFrameIdsBecomeWorld)
{
  // Both take-off frame ids map to world; other ids, the empty one included, pass through.
  EXPECT_EQ("world", fr::streamed_goal_frame_id("takeoff"));
  EXPECT_EQ("world", fr::streamed_goal_frame_id("takeoff_rostful"));
  EXPECT_EQ("world", fr::streamed_goal_frame_id("world"));
  EXPECT_EQ("map", fr::streamed_goal_frame_id("map"));
  EXPECT_EQ("", fr::streamed_goal_frame_id(""));
}

TEST(AnswerTexts, NumbersAreFixedWithSixDecimalsInAnswersAndDefaultInLogs)
{
  // Fixed6 prints six decimals, as answers do. Stream uses the default stream format, so 1.570796
  // shows as 1.5708 and 1.0 as 1.
  EXPECT_EQ(
      "Position Set service initiated successfully. async=true: Not waiting for the vehicle to reach position "
      "setpoints in NED Frame as x: 1.000000m, y: -0.500000m, z: -10.000000m, yaw: 1.570796rad",
      fr::position_started_text(true, {1.0, -0.5, -10.0}, PI / 2, fr::NumberStyle::Fixed6));
  EXPECT_EQ(
      "Position Set service initiated successfully. async=false: Waiting for the vehicle to reach position "
      "setpoints in NED Frame as x: 1m, y: -0.5m, z: -10m, yaw: 1.5708rad",
      fr::position_started_text(false, {1.0, -0.5, -10.0}, PI / 2, fr::NumberStyle::Stream));
  // Request echoes print bools as 0 and 1, and keep the spacing and commas of the log line
  // exactly.
  EXPECT_EQ(
      "Set Position Setpoint received x:1 m, y:0 m, z:-2.5 m, yaw:0 rad, yaw_valid:1 ,tolerance:0 ,async:0 "
      ",relative:1 ,body_frame:0",
      fr::position_request_text(1.0f, 0.0f, -2.5f, 0.0f, true, 0.0f, false, true, false));
  EXPECT_EQ(
      "Set Global Position Setpoint received lat:47.5 , lon:8 , rel alt:10 yaw:0rad yaw_valid:0 ,tolerance:1 "
      ",async:1",
      fr::global_request_text(47.5f, 8.0f, 10.0f, 0.0f, false, 1.0f, true));
  EXPECT_EQ("Position Set command set to autopilot with setpoints in NED Frame as x: 1m, y: 2m, z: -3m, yaw: 0.5rad",
            fr::streamed_setpoint_text({1, 2, -3}, 0.5));
  EXPECT_EQ("2.500000", fr::fixed6(2.5));
  // The sign of negative zero survives the formatting.
  EXPECT_EQ("-0.000000", fr::fixed6(-0.0));
}

// ----------------------------------------------- global position set-point ---

TEST(GlobalPositionSet, RelativeSetpointAndFixedWingAltitude)
{
  // 111.19 m north of the fix, target 10 m above the local origin, vehicle
  // at z -4 heading 0.5 rad, requested heading 1.0 rad.
  const fr::GlobalRelativeSetpoint sp = fr::global_relative_setpoint(111.19f, 0.0f, 10.0f, -4.0, 1.0f, 0.5);
  // x and y pass through unchanged, and the yaw of 0.5 is the turn from the vehicle's 0.5 rad to
  // the requested 1.0 rad.
  EXPECT_FLOAT_EQ(111.19f, sp.x);
  EXPECT_FLOAT_EQ(0.0f, sp.y);
  EXPECT_FLOAT_EQ(-6.0f, sp.z);  // -(10 + -4): 6 m further up
  EXPECT_FLOAT_EQ(0.5f, sp.yaw);

  // Target at the current height above the origin: no vertical move.
  EXPECT_FLOAT_EQ(0.0f, fr::global_relative_setpoint(0.0f, 0.0f, 4.0f, -4.0, 0.0f, 0.0).z);

  // Fixed wing: rel_alt_z + fix altitude - relative altitude, float32.
  EXPECT_FLOAT_EQ(530.0f, static_cast<float>(fr::fixed_wing_altitude_amsl(50.0f, 500.0, 20.0)));
  // A NaN fix altitude carries through to the result.
  EXPECT_TRUE(std::isnan(fr::fixed_wing_altitude_amsl(50.0f, NaN, 20.0)));
}

// ---------------------------------------------------- velocity set-point ---

TEST(VelocityGoal, FramesYawRateAltitudeHoldAndTolerance)
{
  struct Case
  {
    const char* name;
    fr::VelocityRequest request;
    fr::VelocityContext context;
    fr::Vec3 linear;
    double yaw_rate;
    bool alt_hold;
    const char* frame_id;
    float tolerance;
    bool force_async;
    bool apm_dropped;
  };
  fr::VelocityContext px4;
  px4.autopilot = fr::AUTOPILOT_PX4;
  px4.current_z = -7.0;
  px4.current_velocity = {0.5, -0.5, 0.05};
  px4.current_yaw_rate = 0.2;
  // Stands for the bodyToNED result, which only the body-frame row uses.
  px4.velocity_ned = {0.0, 1.0, 0.0};

  fr::VelocityContext px4_held = px4;
  // A previously held altitude, which the next altitude hold keeps in place of the current z.
  px4_held.held_altitude = -9.5f;

  fr::VelocityContext px4_climbing = px4;
  // 0.3 m/s vertical: large enough to survive the drop of small vertical speeds in relative mode.
  px4_climbing.current_velocity = {0.0, 0.0, 0.3};

  fr::VelocityContext apm = px4;
  apm.autopilot = fr::AUTOPILOT_ARDUPILOT;

  fr::VelocityContext dji = px4;
  dji.autopilot = 0;
  dji.is_dji = true;

  // Argument order: vx, vy, vz, yaw rate, tolerance, relative, yaw_rate_valid, body_frame.
  auto req = [](double vx, double vy, double vz, double rate, float tol, bool rel, bool rate_valid, bool body) {
    fr::VelocityRequest r;
    r.velocity = {vx, vy, vz};
    r.yaw_rate = rate;
    r.tolerance = tol;
    r.relative = rel;
    r.yaw_rate_valid = rate_valid;
    r.body_frame = body;
    return r;
  };

  // One row per case.
  // clang-format off
  const Case cases[] = {
      {"PX4 vz 0 holds the current altitude", req(1, 0, 0, 0, 0, false, false, false), px4, {1, 0, -7}, 0.0, true,
       "world_alt_rate_invalid", 1.0f, false, false},
      {"PX4 vz 0 keeps the previous held altitude", req(1, 0, 0, 0, 0, false, false, false), px4_held,
       {1, 0, -9.5}, 0.0, true, "world_alt_rate_invalid", 1.0f, false, false},
      {"PX4 vz 1 is a climb rate", req(1, 0, 1, 0.3, 0.5f, false, true, false), px4, {1, 0, 1}, 0.3, false, "world",
       0.5f, false, false},
      {"ArduPilot vz 0 is a zero climb rate", req(1, 0, 0, 0, 0, false, false, false), apm, {1, 0, 0}, 0.0, false,
       "world", 1.0f, false, false},
      {"ArduPilot drops the yaw rate", req(1, 0, 1, 0.3, 0, false, true, false), apm, {1, 0, 1}, 0.0, false,
       "world", 1.0f, false, true},
      {"relative: small vertical speed is dropped (PX4 holds)", req(1, 0, 0, 0.1, 0, true, true, false), px4,
       {1.5, -0.5, -7}, 0.30000000000000004, true, "world_alt_rate_invalid", 1.0f, false, false},
      {"relative: 0.3 m/s vertical speed is kept", req(1, 0, 0, 0, 0, true, false, false), px4_climbing,
       {1, 0, 0.3}, 0.0, false, "world", 1.0f, false, false},
      {"body frame uses the turned vector", req(1, 0, 0, 0.2, 0, false, true, true), apm, {0, 1, 0}, 0.0, false,
       "world", 1.0f, false, true},
      {"yaw rate not valid is 0", req(0, 1, 1, 0.7, 0, false, false, false), px4, {0, 1, 1}, 0.0, false, "world",
       1.0f, false, false},
      {"negative tolerance defaults to 1", req(0, 1, 1, 0, -2.0f, false, false, false), px4, {0, 1, 1}, 0.0, false,
       "world", 1.0f, false, false},
      {"DJI: never reached, always asynchronous", req(1, 0, 1, 0, 0.5f, false, false, false), dji, {1, 0, 1}, 0.0,
       false, "world", -1.0f, true, false},
  };
  // clang-format on
  for (const Case& c : cases)
  {
    // On PX4, a zero vz becomes an altitude hold at the held altitude, or else the current z, with
    // frame world_alt_rate_invalid. ArduPilot sends it as a zero climb rate and drops any yaw
    // rate. Relative rows add the current velocity and yaw rate: (1 + 0.5, 0 - 0.5, 0 + 0.05),
    // with the 0.05 vz dropped into a hold, and 0.1 + 0.2 giving 0.30000000000000004 in double. A
    // tolerance of 0 or below defaults to 1, while DJI plans -1 and forces async.
    const fr::VelocityGoalPlan plan = fr::plan_velocity_goal(c.request, c.context);
    EXPECT_DOUBLE_EQ(c.linear.x, plan.linear.x) << c.name;
    EXPECT_DOUBLE_EQ(c.linear.y, plan.linear.y) << c.name;
    EXPECT_DOUBLE_EQ(c.linear.z, plan.linear.z) << c.name;
    EXPECT_DOUBLE_EQ(c.yaw_rate, plan.yaw_rate) << c.name;
    EXPECT_EQ(c.alt_hold, plan.alt_hold) << c.name;
    EXPECT_EQ(c.frame_id, plan.frame_id) << c.name;
    EXPECT_EQ(c.tolerance, plan.tolerance) << c.name;
    EXPECT_EQ(c.force_async, plan.force_async) << c.name;
    EXPECT_EQ(c.apm_dropped, plan.apm_yaw_rate_dropped) << c.name;
  }
}

TEST(VelocityGoal, StartedTextNamesAltitudeOrClimbRate)
{
  // With alt_hold the third value is named z, in metres; otherwise it is vz, in m/s.
  fr::VelocityGoalPlan hold;
  hold.linear = {1.0, 0.0, -7.0};
  hold.alt_hold = true;
  EXPECT_EQ(
      "Velocity Set service initiated successfully. async=true: Not waiting for the vehicle to reach velocity "
      "setpoints in NED Frame as vx: 1.000000m/s, vy: 0.000000m/s, z: -7.000000m, yaw_rate: 0.000000rad/s",
      fr::velocity_started_text(true, hold, fr::NumberStyle::Fixed6));

  fr::VelocityGoalPlan climb;
  climb.linear = {0.0, 2.0, -1.0};
  climb.yaw_rate = 0.25;
  EXPECT_EQ(
      "Velocity Set service initiated successfully. async=false: Waiting for the vehicle to reach velocity "
      "setpoints in NED Frame as vx: 0m/s, vy: 2m/s, vz: -1m/s, yaw_rate: 0.25rad/s",
      fr::velocity_started_text(false, climb, fr::NumberStyle::Stream));
  EXPECT_EQ(
      "Set Velocity Setpoint received vx:1 m/s, vy:0 m/s, vz:0 m/s, yaw_rate:0 rad/s, yaw_rate_valid:0 "
      ",tolerance:0 ,async:1 ,relative:0 ,body_frame:1",
      fr::velocity_request_text(1.0f, 0.0f, 0.0f, 0.0f, false, 0.0f, true, false, true));
}

// ------------------------------------------------ bounds of request numbers ---

// A request field as it arrives: float32, widened.
double f32(double value)
{
  // Narrowed to float and widened back, so a bound such as 10000.001 is checked at the float value
  // that a request field can actually carry.
  return static_cast<float>(value);
}

// One side of a bound: the check passes (field nullptr), or refuses naming
// the field and the allowed range.
struct BoundCase
{
  std::string name;
  std::function<void(fr::NumberCheck&)> check;
  const char* field;
  const char* range;
};

void expect_bounds(const std::vector<BoundCase>& cases)
{
  for (const BoundCase& c : cases)
  {
    fr::NumberCheck numbers("Some");
    c.check(numbers);
    if (c.field == nullptr)
    {
      EXPECT_TRUE(numbers.ok()) << c.name << ": " << numbers.error();
      continue;
    }
    const std::string& text = numbers.error();
    // rfind from position 0 can only match at the start, so a result of 0 means the text begins
    // with the prefix. The space after the field keeps a longer field name from matching.
    EXPECT_EQ(0u, text.rfind(std::string("Some service failed as ") + c.field + " ", 0)) << c.name << ": " << text;
    const std::string tail = std::string(" is outside ") + c.range + ". Nothing was sent to the vehicle";
    // The size check keeps compare inside the text. Only the field and the range are fixed; the
    // value printed between them is not checked.
    EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << c.name << ": " << text;
  }
}

// Each field of a vector at +-bound (passes) and a hair beyond (refused).
void add_field_sides(std::vector<BoundCase>& cases, const std::string& what,
                     const std::function<void(fr::NumberCheck&, const fr::Vec3&)>& check,
                     const char* const (&fields)[3], double bound, double beyond, const char* range)
{
  // Twelve cases per call: three axes, two signs, and for each a passing case at the bound and a
  // refused one beyond it.
  for (int axis = 0; axis < 3; ++axis)
  {
    for (double sign : {1.0, -1.0})
    {
      fr::Vec3 inside;
      fr::Vec3 outside;
      // Pointers to the components let the loop set one axis by its index.
      double* in_axis[3] = {&inside.x, &inside.y, &inside.z};
      double* out_axis[3] = {&outside.x, &outside.y, &outside.z};
      *in_axis[axis] = sign * bound;
      *out_axis[axis] = sign * beyond;
      const std::string label = what + " " + fields[axis] + (sign > 0 ? " +" : " -");
      // The lambdas capture check and the vector by value, since the cases run after this function
      // has returned.
      cases.push_back({label + "bound", [check, inside](fr::NumberCheck& n) { check(n, inside); }, nullptr, ""});
      cases.push_back(
          {label + "beyond", [check, outside](fr::NumberCheck& n) { check(n, outside); }, fields[axis], range});
    }
  }
}

TEST(RequestBounds, TakeOffHeight)
{
  auto takeoff = [](double height) {
    return [height](fr::NumberCheck& n) { fr::check_takeoff_request(n, static_cast<float>(height)); };
  };
  // -3 passes the bound check; raising it to the 1.5 m floor is a separate rule.
  expect_bounds({
      {"500 m", takeoff(500.0), nullptr, ""},
      {"the floor's cases stay", takeoff(-3.0), nullptr, ""},
      {"3000 m", takeoff(3000.0), nullptr, ""},
      {"-3000 m", takeoff(-3000.0), nullptr, ""},
      {"just above 3000 m", takeoff(3000.001), "takeoff_alt", "[-3000, 3000] m"},
      {"just below -3000 m", takeoff(-3000.001), "takeoff_alt", "[-3000, 3000] m"},
  });
}

TEST(RequestBounds, PositionSetAndStreamedSetpoint)
{
  static const char* const xyz[3] = {"x", "y", "z"};
  auto request = [](const fr::Vec3& point, double tolerance) {
    return [point, tolerance](fr::NumberCheck& n) { fr::check_position_request(n, point, 0.5, tolerance); };
  };
  // The position is bounded per axis by ±10000 m and by its length of 10 km. (6000, 8000, 0) is
  // exactly 10000 and passes, while 9000 on every axis is within each axis but about 15.6 km long.
  // The tolerance may be negative, within ±10000.
  std::vector<BoundCase> cases = {
      {"2 km away", request({2000.0, 0.0, 0.0}, 0.0), nullptr, ""},
      {"a step of 2 km up", request({0.0, 0.0, -2000.0}, 0.0), nullptr, ""},
      {"length exactly 10 km", request({6000.0, 8000.0, 0.0}, 0.0), nullptr, ""},
      {"length just beyond 10 km", request({6000.0, f32(8000.01), 0.0}, 0.0), "the length of (x, y, z)",
       "[0, 10000] m"},
      {"every axis 9 km: 15.6 km", request({9000.0, 9000.0, -9000.0}, 0.0), "the length of (x, y, z)", "[0, 10000] m"},
      {"zero tolerance", request({}, 0.0), nullptr, ""},
      {"negative tolerance", request({}, -1.0), nullptr, ""},
      {"tolerance +bound", request({}, 10000.0), nullptr, ""},
      {"tolerance -bound", request({}, -10000.0), nullptr, ""},
      {"tolerance +beyond", request({}, f32(10000.001)), "tolerance", "[-10000, 10000] m"},
      {"tolerance -beyond", request({}, f32(-10000.001)), "tolerance", "[-10000, 10000] m"},
  };
  add_field_sides(
      cases, "position set",
      [](fr::NumberCheck& n, const fr::Vec3& point) { fr::check_position_request(n, point, 0.0, 0.0); }, xyz, 10000.0,
      f32(10000.001), "[-10000, 10000] m");
  // Here the value beyond the bound is passed as a double, not narrowed through f32.
  add_field_sides(
      cases, "streamed", [](fr::NumberCheck& n, const fr::Vec3& point) { fr::check_local_point(n, point); }, xyz,
      10000.0, 10000.001, "[-10000, 10000] m");
  expect_bounds(cases);
}

TEST(RequestBounds, TargetWithinTenKilometresOfTheVehicle)
{
  // The distance is taken from the vehicle, not the origin. A hold 12 km out passes at distance 0,
  // and a target at x -1001 seen from a vehicle at 9000 is 10001 m away.
  auto target = [](const fr::Vec3& to, const fr::Vec3& vehicle) {
    return [to, vehicle](fr::NumberCheck& n) { fr::check_target_distance(n, to, vehicle); };
  };
  expect_bounds({
      {"a hold far from the origin", target({12000.0, 3000.0, -50.0}, {12000.0, 3000.0, -50.0}), nullptr, ""},
      {"10 km away", target({3000.0, 10000.0, -20.0}, {3000.0, 0.0, -20.0}), nullptr, ""},
      {"just beyond 10 km", target({3000.0, 10000.001, -20.0}, {3000.0, 0.0, -20.0}), "the distance to the target",
       "[0, 10000] m"},
      {"absolute target across the origin", target({-1001.0, 0.0, -10.0}, {9000.0, 0.0, -10.0}),
       "the distance to the target", "[0, 10000] m"},
  });
}

TEST(RequestBounds, GlobalPositionSetAndReposition)
{
  auto global = [](double lat, double lon, double rel_alt, double tolerance) {
    return [=](fr::NumberCheck& n) { fr::check_global_request(n, lat, lon, rel_alt, 0.0, tolerance); };
  };
  auto reposition = [](double altitude) {
    return [altitude](fr::NumberCheck& n) { fr::check_reposition_altitude(n, altitude); };
  };
  // Latitude must lie within ±90 and longitude within ±180 degrees; rel_alt_z and tolerance within
  // ±10000 m; and a reposition altitude within -500 to 10000 m.
  expect_bounds({
      {"a real target", global(47.4, 8.5, 120.0, 0.0), nullptr, ""},
      {"latitude 90", global(90.0, 8.5, 0.0, 0.0), nullptr, ""},
      {"latitude beyond 90", global(f32(90.00001), 8.5, 0.0, 0.0), "lat_x", "[-90, 90] degrees"},
      {"longitude -180", global(47.4, -180.0, 0.0, 0.0), nullptr, ""},
      {"longitude beyond -180", global(47.4, f32(-180.00002), 0.0, 0.0), "long_y", "[-180, 180] degrees"},
      {"rel_alt_z +bound", global(47.4, 8.5, 10000.0, 0.0), nullptr, ""},
      {"rel_alt_z -bound", global(47.4, 8.5, -10000.0, 0.0), nullptr, ""},
      {"rel_alt_z +beyond", global(47.4, 8.5, f32(10000.001), 0.0), "rel_alt_z", "[-10000, 10000] m"},
      {"rel_alt_z -beyond", global(47.4, 8.5, f32(-10000.001), 0.0), "rel_alt_z", "[-10000, 10000] m"},
      {"tolerance +bound", global(47.4, 8.5, 0.0, 10000.0), nullptr, ""},
      {"tolerance -bound", global(47.4, 8.5, 0.0, -10000.0), nullptr, ""},
      {"tolerance +beyond", global(47.4, 8.5, 0.0, f32(10000.001)), "tolerance", "[-10000, 10000] m"},
      {"tolerance -beyond", global(47.4, 8.5, 0.0, f32(-10000.001)), "tolerance", "[-10000, 10000] m"},
      {"reposition 400 m below sea level", reposition(-400.0), nullptr, ""},
      {"reposition at the lowest", reposition(-500.0), nullptr, ""},
      {"reposition below the lowest", reposition(-500.001), "the reposition altitude", "[-500, 10000] m"},
      {"reposition at the highest", reposition(10000.0), nullptr, ""},
      {"reposition above the highest", reposition(10000.001), "the reposition altitude", "[-500, 10000] m"},
  });
}

TEST(RequestBounds, VelocitySetRequest)
{
  static const char* const v_xyz[3] = {"vx", "vy", "vz"};
  auto request = [](const fr::Vec3& velocity, double yaw_rate, double tolerance) {
    return [=](fr::NumberCheck& n) { fr::check_velocity_request(n, velocity, yaw_rate, tolerance); };
  };
  // The speed is the length of the velocity, at most 100 m/s, with (60, 0, 80) exactly 100.
  // yaw_rate must lie within ±20 rad/s and tolerance within ±100 m/s, negatives allowed.
  std::vector<BoundCase> cases = {
      {"15 m/s", request({15.0, 0.0, 0.0}, 0.0, 0.0), nullptr, ""},
      {"speed exactly 100 m/s", request({60.0, 0.0, 80.0}, 0.0, 0.0), nullptr, ""},
      {"speed just beyond 100 m/s", request({60.0, 0.0, f32(80.001)}, 0.0, 0.0), "the length of (vx, vy, vz)",
       "[0, 100] m/s"},
      {"yaw_rate +bound", request({}, 20.0, 0.0), nullptr, ""},
      {"yaw_rate -bound", request({}, -20.0, 0.0), nullptr, ""},
      {"yaw_rate +beyond", request({}, f32(20.001), 0.0), "yaw_rate", "[-20, 20] rad/s"},
      {"yaw_rate -beyond", request({}, f32(-20.001), 0.0), "yaw_rate", "[-20, 20] rad/s"},
      {"negative tolerance", request({}, 0.0, -1.0), nullptr, ""},
      {"tolerance +bound", request({}, 0.0, 100.0), nullptr, ""},
      {"tolerance -bound", request({}, 0.0, -100.0), nullptr, ""},
      {"tolerance +beyond", request({}, 0.0, f32(100.001)), "tolerance", "[-100, 100] m/s"},
      {"tolerance -beyond", request({}, 0.0, f32(-100.001)), "tolerance", "[-100, 100] m/s"},
  };
  add_field_sides(
      cases, "velocity set",
      [](fr::NumberCheck& n, const fr::Vec3& velocity) { fr::check_velocity_request(n, velocity, 0.0, 0.0); }, v_xyz,
      100.0, f32(100.001), "[-100, 100] m/s");
  expect_bounds(cases);
}

TEST(RequestBounds, VelocityGoalWorkedOutFromTheRequest)
{
  auto goal = [](const fr::Vec3& linear, bool alt_hold, double yaw_rate) {
    return [=](fr::NumberCheck& n) {
      fr::VelocityGoalPlan plan;
      plan.linear = linear;
      plan.alt_hold = alt_hold;
      plan.yaw_rate = yaw_rate;
      fr::check_velocity_plan(n, plan);
    };
  };
  static const char* const names[3] = {"the velocity x", "the velocity y", "the velocity z"};
  // With alt_hold, z is an altitude bounded by ±10000 m and only x and y count towards the speed,
  // so (60, 80, -10000) passes at exactly 100 m/s horizontal.
  std::vector<BoundCase> cases = {
      {"15 m/s", goal({15.0, 0.0, -1.0}, false, 0.5), nullptr, ""},
      {"speed exactly 100 m/s", goal({0.0, 60.0, 80.0}, false, 0.0), nullptr, ""},
      {"speed just beyond 100 m/s", goal({0.0, 60.0, 80.001}, false, 0.0), "the speed", "[0, 100] m/s"},
      {"holding 10 km up", goal({60.0, 80.0, -10000.0}, true, 0.0), nullptr, ""},
      {"holding just beyond 10 km", goal({0.0, 0.0, -10000.001}, true, 0.0), "the altitude to hold",
       "[-10000, 10000] m"},
      {"holding: horizontal speed just beyond 100 m/s", goal({60.0, 80.001, -5.0}, true, 0.0), "the speed",
       "[0, 100] m/s"},
      {"yaw rate +bound", goal({}, false, 20.0), nullptr, ""},
      {"yaw rate -bound", goal({}, false, -20.0), nullptr, ""},
      {"yaw rate +beyond", goal({}, false, 20.001), "the yaw rate", "[-20, 20] rad/s"},
      {"yaw rate -beyond", goal({}, false, -20.001), "the yaw rate", "[-20, 20] rad/s"},
  };
  add_field_sides(
      cases, "velocity goal", [goal](fr::NumberCheck& n, const fr::Vec3& linear) { goal(linear, false, 0.0)(n); },
      names, 100.0, 100.001, "[-100, 100] m/s");
  expect_bounds(cases);
}

// Every real heading passes, unwrapped over a few turns too; an absurd one
// is refused, by the position set, the global position set and the streamed
// set-point alike.
TEST(RequestBounds, YawOfEveryPositionRequest)
{
  using YawCheck = std::function<void(fr::NumberCheck&, double)>;
  const std::pair<const char*, YawCheck> requests[] = {
      {"position set", [](fr::NumberCheck& n, double yaw) { fr::check_position_request(n, {}, yaw, 0.0); }},
      {"global position set",
       [](fr::NumberCheck& n, double yaw) { fr::check_global_request(n, 47.4, 8.5, 50.0, yaw, 0.0); }},
      {"streamed", [](fr::NumberCheck& n, double yaw) { fr::check_streamed_setpoint(n, {}, yaw); }},
  };
  struct Side
  {
    const char* name;
    double yaw_rad;
    bool passes;
  };
  // 8π, about 25.1 rad, passes, since the bound is ±100 rad for all three requests. Large float
  // values such as -3.4e38 are still finite, so they are refused by the range, not as non-finite.
  const Side sides[] = {
      {"1 rad", 1.0, true},
      {"-3 rad", -3.0, true},
      {"6 rad", 6.0, true},
      {"four turns unwrapped", 8.0 * PI, true},
      {"-four turns unwrapped", -8.0 * PI, true},
      {"+bound", 100.0, true},
      {"-bound", -100.0, true},
      {"+beyond", f32(100.00001), false},
      {"-beyond", f32(-100.00001), false},
      {"1e30", f32(1e30), false},
      {"-3.4e38", f32(-3.4e38), false},
  };
  std::vector<BoundCase> cases;
  for (const auto& [request, check] : requests)
  {
    for (const Side& side : sides)
    {
      // Lambdas cannot capture structured bindings in C++17, so check is copied into an
      // init-capture.
      cases.push_back({std::string(request) + " yaw " + side.name,
                       [check = check, yaw = side.yaw_rad](fr::NumberCheck& n) { check(n, yaw); },
                       side.passes ? nullptr : "yaw", "[-100, 100] rad"});
    }
  }
  expect_bounds(cases);
}

// A heading worked out from the request and the vehicle's heading (relative
// and body requests, the global set's turn).
TEST(RequestBounds, HeadingWorkedOutFromTheRequest)
{
  auto heading = [](double yaw_rad) {
    return [yaw_rad](fr::NumberCheck& n) { fr::check_heading(n, "target heading", yaw_rad); };
  };
  // The refusal puts "the" before the given name. 100.5, a request at the bound plus a current
  // heading of 0.5, is refused.
  expect_bounds({
      {"a turn from pi", heading(PI + 6.0), nullptr, ""},
      {"+bound", heading(100.0), nullptr, ""},
      {"-bound", heading(-100.0), nullptr, ""},
      {"+beyond", heading(100.00001), "the target heading", "[-100, 100] rad"},
      {"-beyond", heading(-100.00001), "the target heading", "[-100, 100] rad"},
      {"a request at the bound plus the current heading", heading(100.0 + 0.5), "the target heading",
       "[-100, 100] rad"},
  });
}

TEST(RequestBounds, RefusalsNameTheFieldTheValueAndTheRange)
{
  fr::NumberCheck takeoff("Takeoff");
  fr::check_takeoff_request(takeoff, 3e38f);
  // Values print in the default stream format, so 3e38 shows as 3e+38 and 1e7 as 1e+07.
  EXPECT_EQ("Takeoff service failed as takeoff_alt 3e+38 is outside [-3000, 3000] m. Nothing was sent to the vehicle",
            takeoff.error());

  fr::NumberCheck position("Position Set");
  fr::check_position_request(position, {1e7, 0.0, 0.0}, 0.0, 0.0);
  EXPECT_EQ("Position Set service failed as x 1e+07 is outside [-10000, 10000] m. Nothing was sent to the vehicle",
            position.error());

  fr::NumberCheck velocity("Velocity Set");
  fr::check_velocity_request(velocity, {0.0, 0.0, 0.0}, 0.0, -3e38);
  EXPECT_EQ(
      "Velocity Set service failed as tolerance -3e+38 is outside [-100, 100] m/s. Nothing was sent to the vehicle",
      velocity.error());

  fr::NumberCheck yaw("Position Set");
  fr::check_streamed_setpoint(yaw, {}, 1e30f);
  EXPECT_EQ("Position Set service failed as yaw 1e+30 is outside [-100, 100] rad. Nothing was sent to the vehicle",
            yaw.error());

  // A non-finite computed value keeps its own text.
  fr::NumberCheck heading("Position Set");
  // A NaN heading or distance gets the not-finite text, pointing to the request and the vehicle's
  // position data, rather than the range text.
  fr::check_heading(heading, "target heading", NaN);
  EXPECT_EQ(
      "Position Set service failed as the target heading is not a finite number (check the request and the "
      "vehicle's position data). Nothing was sent to the vehicle",
      heading.error());
  fr::NumberCheck target("Position Set");
  fr::check_target_distance(target, {NaN, 0.0, 0.0}, {});
  EXPECT_EQ(
      "Position Set service failed as the distance to the target is not a finite number (check the request and the "
      "vehicle's position data). Nothing was sent to the vehicle",
      target.error());
}

}  // namespace
