// blobseer's image pipeline on synthetic frames: coloured shapes on a plain
// background, frame by frame, without ROS.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vision_apps/object_tracking/object_tracker.h"

namespace vision_apps
{
namespace
{

// Every synthetic frame starts as this single plain colour, so the only pixels that can match a
// sampled red range are those the shapes paint.
const cv::Scalar kBackground(90, 120, 100);
// The channels are in OpenCV's BGR order, so only the last value is red.
const cv::Scalar kRed(0, 0, 220);  // HSV (0, 255, 220)

// One filled shape to paint in kRed; disc picks a circle, otherwise an axis-aligned square.
struct Shape
{
  bool disc;
  cv::Point centre;
  int half_size;  // half side (square) or radius (disc), pixels
};

// Paints the shapes in order onto a fresh background frame, later ones over earlier ones. The
// default 320 x 240 size puts the image centre at (160, 120), which the pixel offsets asserted
// below are measured from.
cv::Mat frameWith(const std::vector<Shape>& shapes, cv::Size size = cv::Size(320, 240))
{
  cv::Mat frame(size, CV_8UC3, kBackground);
  for (const Shape& s : shapes)
  {
    if (s.disc)
    {
      cv::circle(frame, s.centre, s.half_size, kRed, cv::FILLED, cv::LINE_8);
    }
    else
    {
      // Both corners are inclusive, so a half size of 20 gives a 41 px side: square(200, 120)
      // covers x 180..220 and y 100..140.
      cv::rectangle(frame, s.centre - cv::Point(s.half_size, s.half_size),
                    s.centre + cv::Point(s.half_size, s.half_size), kRed, cv::FILLED);
    }
  }
  return frame;
}

Shape square(int x, int y, int half = 20)
{
  return Shape{false, {x, y}, half};
}

Shape disc(int x, int y, int radius)
{
  return Shape{true, {x, y}, radius};
}

// Yaw zero and a known height, so accepted frames come out located unless a test resets height_m.
FrameContext level(float height_m = 3.0f)
{
  FrameContext context;
  context.yaw_rad = 0.0f;
  context.height_m = height_m;
  return context;
}

// Feeds a frame as the node does: the clean copy first, then the pipeline.
FrameResult feed(ObjectTracker& tracker, const cv::Mat& clean, const TrackerTunables& tunables,
                 const FrameContext& context = level())
{
  // Annotations go into this copy, never into clean, so the frame the tracker remembered for
  // colour sampling stays unmarked.
  cv::Mat drawing = clean.clone();
  tracker.rememberFrame(clean);
  return tracker.process(clean, context, tunables, &drawing);
}

// The box is 2 * half + 1 pixels wide, so it is centred exactly on centre. For the default half of
// 10 it spans centre ± 10.
void selectAround(ObjectTracker& tracker, const TrackerTunables& tunables, cv::Point centre, int half = 10)
{
  std::string problem;
  const SelectionCheck check =
      tracker.select({centre.x - half, centre.y - half, 2 * half + 1, 2 * half + 1}, tunables, problem);
  ASSERT_EQ(SelectionKind::Valid, check.kind) << problem;
}

// With no selection, process runs no detection. The mask is still sized to the frame but stays all
// zero.
TEST(ObjectTracker, IdleRunsNothingAndKeepsTheMask)
{
  ObjectTracker tracker;
  const FrameResult result = feed(tracker, frameWith({square(200, 120)}), TrackerTunables());
  EXPECT_EQ(FrameOutcome::Idle, result.outcome);
  ASSERT_EQ(cv::Size(320, 240), tracker.mask().size());
  EXPECT_EQ(0, cv::countNonZero(tracker.mask()));
}

// The selection sits on the square's centre, so the very first accepted frame already lands on it.
// The offset is 260 - 160 = 100 px across and 120 - 120 = 0 down. filter_started is true on that
// first frame only.
TEST(ObjectTracker, AStillObjectIsExactFromTheFirstFrame)
{
  TrackerTunables tunables;
  ObjectTracker tracker;
  const cv::Mat frame = frameWith({square(260, 120)});
  tracker.rememberFrame(frame);
  selectAround(tracker, tunables, {260, 120});
  for (int i = 0; i < 5; ++i)
  {
    const FrameResult result = feed(tracker, frame, tunables);
    ASSERT_EQ(FrameOutcome::Accepted, result.outcome) << "frame " << i;
    EXPECT_EQ(i == 0, result.filter_started);
    EXPECT_EQ(cv::Point(260, 120), tracker.lastPoint()) << "frame " << i;
    EXPECT_FLOAT_EQ(100.0f, result.offset.ex_px);
    EXPECT_FLOAT_EQ(0.0f, result.offset.ey_px);
    EXPECT_TRUE(result.located);
  }
  EXPECT_EQ(TrackState::Tracking, tracker.state());
}

TEST(ObjectTracker, CircleModeTakesOneStepWithTheCircleNearestThePrediction)
{
  TrackerTunables tunables;
  tunables.mode = kModeCircle;
  // The selected disc alone, and with a smaller one far off that the circle
  // transform lists after it: the far disc must not move the filter, so both
  // runs give the same estimates, on the selected disc (within the circle
  // transform's own pixel or two).
  std::vector<std::vector<cv::Point>> runs;
  // The selected disc has radius 28 at (100, 120). The extra disc has radius 15 at (230, 130),
  // well away from the selection.
  for (bool with_far_disc : {false, true})
  {
    ObjectTracker tracker;
    std::vector<Shape> shapes = {disc(100, 120, 28)};
    if (with_far_disc)
    {
      shapes.push_back(disc(230, 130, 15));
    }
    const cv::Mat frame = frameWith(shapes);
    tracker.rememberFrame(frame);
    selectAround(tracker, tunables, {100, 120});
    runs.emplace_back();
    for (int i = 0; i < 6; ++i)
    {
      const FrameResult result = feed(tracker, frame, tunables);
      ASSERT_EQ(FrameOutcome::Accepted, result.outcome) << "frame " << i;
      EXPECT_NEAR(100, tracker.lastPoint().x, 2) << "frame " << i << (with_far_disc ? ", far disc" : "");
      EXPECT_NEAR(120, tracker.lastPoint().y, 2) << "frame " << i << (with_far_disc ? ", far disc" : "");
      runs.back().push_back(tracker.lastPoint());
    }
  }
  // Whole sequences must be equal, not just close, so the far disc may not shift any estimate by
  // even a pixel.
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(ObjectTracker, ChoosesTheLargestContourUnlessASmallerOneIsCloserByMore)
{
  // Four corners of an axis-aligned square with side 2 * half, so half 5 gives area 100 and half
  // 10 gives area 400. The distances noted beside each contour are sums of |dx| + |dy| from last:
  // (300, 300) is 200 + 200 = 400 away.
  auto squareContour = [](cv::Point centre, int half) {
    return std::vector<cv::Point>{centre + cv::Point(-half, -half), centre + cv::Point(half, -half),
                                  centre + cv::Point(half, half), centre + cv::Point(-half, half)};
  };
  const cv::Point last(100, 100);
  const auto small_here = squareContour(last, 5);                        // area 100, distance 0
  const auto large_near = squareContour(last + cv::Point(200, 0), 10);   // area 400, distance 200
  const auto large_far = squareContour(last + cv::Point(200, 200), 10);  // area 400, distance 400
  const std::vector<cv::Point> single_point = {{10, 10}};
  const std::vector<cv::Point> line = {{10, 10}, {50, 10}, {90, 10}};

  struct Case
  {
    const char* what;
    std::vector<std::vector<cv::Point>> contours;
    bool found;
    size_t index;
  };
  // Area and distance are weighed in the same units here. A 300 larger area wins over a contour
  // 200 closer, but loses to one 400 closer. The single point and the straight line have no area,
  // so they can never be chosen, and with nothing else present the result is empty.
  const Case cases[] = {
      {"larger by 300, farther by 200: the larger", {small_here, large_near}, true, 1},
      {"larger by 300, farther by 400: the closer", {small_here, large_far}, true, 0},
      {"contours without area moment are passed over", {single_point, line, large_far}, true, 2},
      {"only such contours: nothing", {single_point, line}, false, 0},
      {"no contour", {}, false, 0},
  };
  for (const Case& c : cases)
  {
    const std::optional<ContourChoice> choice = chooseContour(c.contours, last);
    ASSERT_EQ(c.found, choice.has_value()) << c.what;
    if (choice)
    {
      EXPECT_EQ(c.index, choice->index) << c.what;
      EXPECT_TRUE(std::isfinite(choice->centroid.x) && std::isfinite(choice->centroid.y)) << c.what;
    }
  }
}

// The square jumps 200 px, which is 200 / 560 ≈ 0.357 in normalised terms. That value lies above
// the 0.3375 gate but below 0.50625, so the tenth frame is the first one accepted.
TEST(ObjectTracker, AJumpIsGatedUntilTheGateHasWidenedThenReacquired)
{
  TrackerTunables tunables;
  ObjectTracker tracker;
  const cv::Mat before = frameWith({square(80, 120)});
  const cv::Mat after = frameWith({square(280, 120)});  // 200 px to the right
  tracker.rememberFrame(before);
  selectAround(tracker, tunables, {80, 120});
  for (int i = 0; i < 3; ++i)
  {
    ASSERT_EQ(FrameOutcome::Accepted, feed(tracker, before, tunables).outcome);
  }

  // Rejected while the gate (0.1, widened by half after the sixth rejection)
  // is below the filtered jump; the first accepted frame ends the run.
  std::vector<double> gates;
  FrameOutcome outcome = FrameOutcome::Rejected;
  int frames = 0;
  while (outcome == FrameOutcome::Rejected && frames < 30)
  {
    outcome = feed(tracker, after, tunables).outcome;
    // The gate is read after each frame, so it shows the value that frame was judged against.
    gates.push_back(tracker.jumpGate());
    ++frames;
  }
  ASSERT_EQ(FrameOutcome::Accepted, outcome);
  const std::vector<double> expected_gates = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.15, 0.225, 0.3375, 0.50625};
  ASSERT_EQ(expected_gates.size(), gates.size()) << "frames until re-acquired";
  for (size_t i = 0; i < gates.size(); ++i)
  {
    EXPECT_NEAR(expected_gates[i], gates[i], 1e-9) << "frame " << i;
  }
  // An acceptance clears the run of rejections.
  EXPECT_EQ(0, tracker.lostCount());
  // 80 + 0.3375 * 560 ≈ 269, so the accepted point lies past anything the previous gate allowed.
  // It may be no more than 50 px beyond the new square's centre.
  EXPECT_GT(tracker.lastPoint().x, 80 + 0.3375 * 560);
  EXPECT_LE(tracker.lastPoint().x, 280 + 50);
}

// process draws a white rectangle into the annotated copy along the square's top row (y 100). The
// one-row selection below covers exactly that row. Because the sampled colour is red (lower S 185,
// lower V 150, upper H 0 + 10), the sample must come from the remembered clean frame and not from
// the drawing.
TEST(ObjectTracker, SelectionTakesItsColourFromTheUnannotatedFrame)
{
  TrackerTunables tunables;
  ObjectTracker tracker;
  const cv::Mat clean = frameWith({square(200, 120)});  // spans 180..220
  tracker.rememberFrame(clean);
  selectAround(tracker, tunables, {200, 120});
  const cv::Mat next = clean.clone();
  cv::Mat annotated = clean.clone();
  tracker.rememberFrame(next);
  ASSERT_EQ(FrameOutcome::Accepted, tracker.process(next, level(), tunables, &annotated).outcome);
  // The white detection rectangle now lies over the square's top row.
  ASSERT_EQ(cv::Vec3b(255, 255, 255), annotated.at<cv::Vec3b>(100, 200));

  std::string problem;
  ASSERT_EQ(SelectionKind::Valid, tracker.select({185, 100, 30, 1}, tunables, problem).kind) << problem;
  // Red: H 0, S 255, V 220.
  EXPECT_DOUBLE_EQ(255 - 70, tracker.bounds().lower[1]);
  EXPECT_DOUBLE_EQ(220 - 70, tracker.bounds().lower[2]);
  EXPECT_DOUBLE_EQ(10, tracker.bounds().upper[0]);
}

TEST(ObjectTracker, SelectionsThatCannotBeTakenChangeNothing)
{
  TrackerTunables tunables;
  ObjectTracker tracker;
  std::string problem;
  // Before any frame, a colour cannot be sampled.
  EXPECT_EQ(SelectionKind::Refused, tracker.select({10, 10, 20, 20}, tunables, problem).kind);
  EXPECT_EQ(TrackState::Idle, tracker.state());
  // In box mode no colour is needed.
  tunables.mode = kModeBox;
  EXPECT_EQ(SelectionKind::Valid, tracker.select({10, 10, 20, 20}, tunables, problem).kind);
  EXPECT_EQ(TrackState::Selected, tracker.state());
  EXPECT_EQ(0.0, tracker.bounds().upper[0]) << "box mode leaves the colour range alone";

  tunables.mode = kModeContour;
  tracker.rememberFrame(frameWith({square(200, 120)}));
  selectAround(tracker, tunables, {200, 120});
  const HsvBounds before = tracker.bounds();
  // The first box lies wholly outside the 320 px width, and the second has only two values. Both
  // are refused and leave the state, the colour range and the last point as they were.
  EXPECT_EQ(SelectionKind::Refused, tracker.select({500, 10, 20, 20}, tunables, problem).kind);
  EXPECT_EQ(SelectionKind::Refused, tracker.select({1, 2}, tunables, problem).kind);
  EXPECT_EQ(TrackState::Selected, tracker.state());
  EXPECT_EQ(before.lower, tracker.bounds().lower);
  EXPECT_EQ(cv::Point(200, 120), tracker.lastPoint());

  // A zero-sized selection is the way to end tracking: it returns the tracker to Idle.
  EXPECT_EQ(SelectionKind::Empty, tracker.select({1, 2, 0, 0}, tunables, problem).kind);
  EXPECT_EQ(TrackState::Idle, tracker.state());
}

TEST(ObjectTracker, BoxModeTakesTheBoxCentre)
{
  TrackerTunables tunables;
  tunables.mode = kModeBox;
  ObjectTracker tracker;
  // Only the first call reports a start; after that the tracker is already tracking.
  EXPECT_TRUE(tracker.boxArrived());
  EXPECT_FALSE(tracker.boxArrived()) << "already tracking";
  const cv::Mat frame = frameWith({});

  FrameContext context = level();
  // Corners (10, 20) and (50, 60) give centre (30, 40), so the offsets are 30 - 160 = -130 and 40
  // - 120 = -80.
  context.box_corners = cv::Vec4d(10, 20, 50, 60);
  for (int i = 0; i < 3; ++i)
  {
    const FrameResult result = feed(tracker, frame, tunables, context);
    ASSERT_EQ(FrameOutcome::Accepted, result.outcome);
    EXPECT_EQ(cv::Point(30, 40), tracker.lastPoint());
    EXPECT_FLOAT_EQ(30 - 160, result.offset.ex_px);
    EXPECT_FLOAT_EQ(40 - 120, result.offset.ey_px);
  }

  struct Case
  {
    const char* what;
    std::optional<cv::Vec4d> corners;
  };
  // Each case loses the object on its own frame: no box came in, the midpoint (0.5, 0.5) is below
  // 1, the centre (410, 15) is right of the frame, or a corner is not a number. Every loss carries
  // a problem text.
  const Case lost[] = {
      {"no fresh box", std::nullopt},
      {"centre below 1", cv::Vec4d(0, 0, 1, 1)},
      {"centre outside", cv::Vec4d(400, 10, 420, 20)},
      {"not finite", cv::Vec4d(NAN, 20, 50, 60)},
  };
  for (const Case& c : lost)
  {
    context.box_corners = c.corners;
    const FrameResult result = feed(tracker, frame, tunables, context);
    EXPECT_EQ(FrameOutcome::Lost, result.outcome) << c.what;
    EXPECT_FALSE(result.problem.empty()) << c.what;
  }
}

TEST(ObjectTracker, WithoutAHeightTheObjectIsTrackedButNotLocated)
{
  TrackerTunables tunables;
  ObjectTracker tracker;
  const cv::Mat frame = frameWith({square(200, 120)});
  tracker.rememberFrame(frame);
  selectAround(tracker, tunables, {200, 120});
  const FrameResult result = feed(tracker, frame, tunables, level());
  ASSERT_EQ(FrameOutcome::Accepted, result.outcome);
  EXPECT_TRUE(result.located);
  FrameContext no_height = level();
  // Without a height, pixels cannot be turned into metres. The frame is still accepted, but
  // located is false.
  no_height.height_m.reset();
  const FrameResult unlocated = feed(tracker, frame, tunables, no_height);
  ASSERT_EQ(FrameOutcome::Accepted, unlocated.outcome);
  EXPECT_FALSE(unlocated.located);
}

TEST(ObjectTracker, LostWhenTheColourIsGone)
{
  TrackerTunables tunables;
  ObjectTracker tracker;
  tracker.rememberFrame(frameWith({square(200, 120)}));
  selectAround(tracker, tunables, {200, 120});
  EXPECT_EQ(FrameOutcome::Lost, feed(tracker, frameWith({}), tunables).outcome);
  // lostCount counts gate rejections only, so a frame with no matching colour leaves it at zero.
  EXPECT_EQ(0, tracker.lostCount()) << "a lost object is no gate rejection";
}

}  // namespace
}  // namespace vision_apps
