// An answer's success and text, and the log line that goes with it: same
// text, the node's prefix, the level the answer form asks for.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <ros/console.h>

#include "zarl_common/answer.h"

using zarl_common::Level;

namespace
{

// Stands in for a service response with only the two fields the answer helpers write and these
// tests read back: success and message.
struct Response
{
  bool success = false;
  std::string message;
};

// One captured log call: the level the appender was handed and the formatted text, compared with
// what each helper should have logged.
struct Line
{
  ros::console::Level level;
  std::string text;
};

// Every line logged while it is registered.
class Lines : public ros::console::LogAppender
{
 public:
  // Lowers the default logger to Debug before registering, so the Debug lines the tests expect are
  // not filtered out before they reach log(). The notify call makes the new level apply to log
  // statements that were already set up.
  Lines()
  {
    ros::console::set_logger_level(ROSCONSOLE_DEFAULT_NAME, ros::console::levels::Debug);
    ros::console::notifyLoggerLevelsChanged();
    ros::console::register_appender(this);
  }
  // Deregistering when each loop pass ends keeps one pass's appender from collecting the next
  // pass's lines, and keeps it from being called after it is destroyed.
  ~Lines() override { ros::console::deregister_appender(this); }
  // Only the level and the text are kept; the name, file and line arguments are ignored. The lock
  // is there because an appender is called from whichever thread logs.
  void log(ros::console::Level level, const char* str, const char*, const char*, int) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, str});
  }
  // Returns a copy made under the lock, so the test reads a stable list even if logging goes on.
  std::vector<Line> lines()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;  // guards lines_
  std::vector<Line> lines_;
};

}  // namespace

TEST(Answer, TheTaggedAnswerAndItsLogLineCarryTheSameText)
{
  // Each Level with the tag its answer message must start with and the rosconsole level its log
  // line must reach. In the call below, only INFO counts as success.
  const struct
  {
    Level level;
    const char* tag;
    ros::console::Level logged;
  } cases[] = {
      {Level::DEBUG, "[DEBUG] ", ros::console::levels::Debug}, {Level::INFO, "[INFO] ", ros::console::levels::Info},
      {Level::WARN, "[WARN] ", ros::console::levels::Warn},    {Level::ERROR, "[ERROR] ", ros::console::levels::Error},
      {Level::FATAL, "[FATAL] ", ros::console::levels::Fatal},
  };
  for (const auto& c : cases)
  {
    // A fresh appender for each case, so logged holds only this case's line.
    Lines lines;
    Response res;
    // The same level is passed for the tag and for the log. The log line keeps the prefix and
    // drops the tag, for example "Nav: take-off refused" where the message is "[WARN] take-off
    // refused".
    zarl_common::tagged_answer(res, c.level == Level::INFO, c.level, c.level, "Nav: ", "take-off refused");
    EXPECT_EQ(c.level == Level::INFO, res.success);
    EXPECT_EQ(std::string(c.tag) + "take-off refused", res.message);
    const std::vector<Line> logged = lines.lines();
    ASSERT_EQ(1u, logged.size()) << c.tag;
    EXPECT_EQ(c.logged, logged[0].level) << c.tag;
    EXPECT_EQ("Nav: take-off refused", logged[0].text);
  }
}

TEST(Answer, InformationIsLoggedAtDebugAndErrorsAtError)
{
  // Information is tagged [INFO] but logged at Debug, while an error is tagged [ERROR] and logged
  // at Error. The prefix goes into the log line only, never into the message.
  const struct
  {
    bool is_error;
    const char* message;
    ros::console::Level logged;
  } cases[] = {
      {false, "[INFO] done", ros::console::levels::Debug},
      {true, "[ERROR] done", ros::console::levels::Error},
  };
  for (const auto& c : cases)
  {
    Lines lines;
    Response res;
    zarl_common::error_or_info_answer(res, !c.is_error, c.is_error, "[SETUP API] ", "done");
    EXPECT_EQ(!c.is_error, res.success);
    EXPECT_EQ(c.message, res.message);
    const std::vector<Line> logged = lines.lines();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(c.logged, logged[0].level);
    EXPECT_EQ("[SETUP API] done", logged[0].text);
  }
}

TEST(Answer, AnAnswerMayLogAnotherTextThanItAnswers)
{
  Lines lines;
  Response res;
  res.success = true;
  // Success is set to true beforehand, so the check below shows the helper overwrites it. The
  // double space and the tab show that neither the answered text nor the logged text is rewritten.
  zarl_common::answer_and_log(res, false, "a  b", Level::ERROR, "[PARAM API] a\tb");
  EXPECT_FALSE(res.success);
  EXPECT_EQ("a  b", res.message);
  const std::vector<Line> logged = lines.lines();
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ(ros::console::levels::Error, logged[0].level);
  EXPECT_EQ("[PARAM API] a\tb", logged[0].text);
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
