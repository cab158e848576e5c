// knobkeeper's pure logic: value texts, names, checksums and tree listing.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <thread>

#include "core_api_nodes/batch_scheduling.h"
#include "core_api_nodes/param_api/param_logic.h"

using namespace param_api::param_logic;

TEST(AutopilotValueText, IsFixedWithSixDecimals)
{
  const struct
  {
    double value;
    const char* text;
  } cases[] = {
      {5.0, "5.000000"}, {1.0, "1.000000"},       {7.5, "7.500000"},  {-0.1234567, "-0.123457"},
      {0.0, "0.000000"}, {1e6, "1000000.000000"}, {3e-7, "0.000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, formatAutopilotValue(c.value)) << c.value;
}

TEST(SystemValue, OnlyTextsTheParameterServerCarriesAreStored)
{
  const struct
  {
    // std::string rather than const char* is used so that the case with an embedded NUL keeps all
    // three bytes.
    std::string text;
    bool carriable;
  } cases[] = {
      {"", true},
      {"two words", true},
      {"tab\tand\nline feed", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},  // 2-, 3- and 4-byte characters
      {"del\x7f and next line \xc2\x85", true},             // XML carries these
      {"a\x01", false},                                     // control characters
      {"a\x1f", false},
      {"a\rb", false},  // comes back as a line feed
      {std::string("a\0b", 3), false},
      {"a\xff", false},              // not UTF-8
      {"a\xc3", false},              // cut short
      {"a\x80", false},              // stray continuation byte
      {"a\xc0\xaf", false},          // overlong
      {"a\xed\xa0\x80", false},      // a surrogate
      {"a\xef\xbf\xbe", false},      // U+FFFE
      {"a\xf4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.carriable, isCarriableText(c.text)) << '"' << c.text << '"';
}

// According to these cases, a plain parameter name starts with a letter and then has only letters,
// digits and underscores. The empty name is refused.
TEST(Names, OnlyPlainParameterNamesAreAccepted)
{
  const struct
  {
    const char* name;
    bool plain;
  } cases[] = {
      {"COM_AUTOS_PAR", true},
      {"ob_track_h_min", true},
      {"a", true},
      {"RC1_MIN2", true},
      {"", false},
      {"1abc", false},
      {"_x", false},
      {"a/b", false},
      {"/abs", false},
      {"~priv", false},
      {"a b", false},
      {"a;b", false},
      {"a-b", false},
      {"a.b", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.plain, isPlainParamName(c.name)) << '"' << c.name << '"';
}

// An empty namespace is accepted. Slash-separated parts are accepted, but a leading, trailing or
// doubled slash is refused, as are spaces, shell characters, a newline and "..".
TEST(Names, OnlyPlainNamespacesAreAccepted)
{
  const struct
  {
    const char* ns;
    bool plain;
  } cases[] = {
      {"", true},        {"zns", true},    {"fleet/zarl_1", true}, {"zns;touch X", false}, {"$(touch X)", false},
      {"`id`", false},   {"/zns", false},  {"zns/", false},        {"a//b", false},        {"zns x", false},
      {"../etc", false}, {"zns\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.plain, isPlainNamespace(c.ns)) << '"' << c.ns << '"';
}

TEST(Names, ParametersRootHasNoDoubledSlash)
{
  // Both with and without a namespace there is exactly one leading slash, so "" gives
  // "/parameters" and not "//parameters".
  EXPECT_EQ("/zns/parameters", parametersRoot("zns"));
  EXPECT_EQ("/parameters", parametersRoot(""));
}

TEST(Answers, FieldsAreJoinedByTheGivenSeparator)
{
  // The separator appears only between fields, so a single field gets none and a trailing empty
  // field leaves the separator at the end.
  EXPECT_EQ("Parameter Get Successful  a  1", joinFields({"Parameter Get Successful", "a", "1"}, "  "));
  EXPECT_EQ("Parameter Get Successful\ta\t1", joinFields({"Parameter Get Successful", "a", "1"}, "\t"));
  EXPECT_EQ("only", joinFields({"only"}, "\t"));
  EXPECT_EQ("ZarlOS namespace is\t", joinFields({"ZarlOS namespace is", ""}, "\t"));
}

TEST(AutopilotKind, NoStateYetCountsAsPx4)
{
  // With no state yet, the answer is true whatever the second value is. With state, only 12 among
  // the values tried gives true.
  EXPECT_TRUE(countsAsPx4(false, 0));
  EXPECT_TRUE(countsAsPx4(true, 12));
  EXPECT_FALSE(countsAsPx4(true, 3));
  EXPECT_FALSE(countsAsPx4(true, 0));
}

TEST(Checksum, LineHasMd5sumForm)
{
  // This is the same layout md5sum prints: the digest, two spaces, the path and a newline. The
  // file test compares against it byte for byte.
  EXPECT_EQ("0123456789abcdef0123456789abcdef  /p/zarl_params.yaml\n",
            checksumLine("0123456789abcdef0123456789abcdef", "/p/zarl_params.yaml"));
}

TEST(Checksum, DigestIsReadFromTheStartOfTheText)
{
  const std::string hex = "0123456789abcdef0123456789abcdef";
  const struct
  {
    std::string text;
    // An empty optional means the text is refused.
    std::optional<std::string> digest;
  } cases[] = {
      {hex + "  /p/zarl_params.yaml\n", hex},
      {hex + "\n", hex},
      {hex, hex},
      {"0123456789ABCDEF0123456789ABCDEF  x", hex},  // upper case read as lower case
      {"\\" + hex + "  /p/a\\nb", hex},              // md5sum's escaped-name form
      {hex.substr(0, 31) + "  x", {}},               // too short
      {hex + "0  x", {}},                            // too long
      {"g123456789abcdef0123456789abcdef  x", {}},   // not hex
      {"", {}},
      {"  " + hex, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.digest, parseChecksum(c.text)) << '"' << c.text << '"';
}

namespace
{
// This builds the two-element list [first, 0] that autopilot entries use, with the element under
// test first.
XmlRpc::XmlRpcValue list(XmlRpc::XmlRpcValue first)
{
  XmlRpc::XmlRpcValue v;
  v[0] = first;
  v[1] = 0;
  return v;
}
}  // namespace

// Only lists whose first element is a number are listed, and an integer is formatted like a
// double. Entries come out sorted by name, and the refused names are reported in sorted order as
// well.
TEST(Trees, AutopilotEntriesAreSortedAndMalformedOnesSkipped)
{
  XmlRpc::XmlRpcValue tree;
  tree["MPC_XY_VEL"] = list(7.5);
  tree["COM_AUTOS_PAR"] = list(1.0);
  tree["INT_ENTRY"] = list(5);  // an integer is a number too
  tree["NOT_A_LIST"] = 5.0;
  tree["TEXT_FIRST"] = list(std::string("5"));
  XmlRpc::XmlRpcValue empty_list;
  empty_list.setSize(0);
  tree["EMPTY_LIST"] = empty_list;

  std::vector<std::string> malformed;
  const auto entries = autopilotEntries(tree, &malformed);
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("COM_AUTOS_PAR", entries[0].name);
  EXPECT_EQ("1.000000", entries[0].value);
  EXPECT_EQ("INT_ENTRY", entries[1].name);
  EXPECT_EQ("5.000000", entries[1].value);
  EXPECT_EQ("MPC_XY_VEL", entries[2].name);
  EXPECT_EQ("7.500000", entries[2].value);
  EXPECT_EQ((std::vector<std::string>{"EMPTY_LIST", "NOT_A_LIST", "TEXT_FIRST"}), malformed);
}

// Only string values are listed. Numbers and nested structs go to malformed instead.
TEST(Trees, SystemEntriesAreTheSortedTextValues)
{
  XmlRpc::XmlRpcValue tree;
  tree["zeta"] = std::string("z");
  tree["alpha"] = std::string("1.5");
  tree["number"] = 3;
  tree["nested"]["inner"] = std::string("x");

  std::vector<std::string> malformed;
  const auto entries = systemEntries(tree, &malformed);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("alpha", entries[0].name);
  EXPECT_EQ("1.5", entries[0].value);
  EXPECT_EQ("zeta", entries[1].name);
  EXPECT_EQ((std::vector<std::string>{"nested", "number"}), malformed);
}

// A tree that is not a struct gives no entries and adds nothing to malformed.
TEST(Trees, ATreeThatIsNotAStructListsNothing)
{
  std::vector<std::string> malformed;
  EXPECT_TRUE(autopilotEntries(XmlRpc::XmlRpcValue(), &malformed).empty());
  EXPECT_TRUE(systemEntries(XmlRpc::XmlRpcValue(5), &malformed).empty());
  EXPECT_TRUE(malformed.empty());
}

// ---- one look at both stores ----------------------------------------------------

namespace
{

// This builds the master's [code, status text, value] triple for one call.
XmlRpc::XmlRpcValue masterAnswer(int code, const XmlRpc::XmlRpcValue& value)
{
  XmlRpc::XmlRpcValue answer;
  answer[0] = code;
  answer[1] = std::string("status");
  answer[2] = value;
  return answer;
}

// One call's part of a multicall answer: [answer].
XmlRpc::XmlRpcValue returned(const XmlRpc::XmlRpcValue& answer)
{
  XmlRpc::XmlRpcValue one;
  one[0] = answer;
  return one;
}

// In an XML-RPC multicall answer, a failed call appears as a struct with faultCode and faultString
// in place of its one-element array.
XmlRpc::XmlRpcValue fault()
{
  XmlRpc::XmlRpcValue f;
  f["faultCode"] = 1;
  f["faultString"] = std::string("<class 'Exception'>:boom");
  return f;
}

// The answers are listed in call order: the getParam answer first, then the hasParam answer.
XmlRpc::XmlRpcValue multicall(const XmlRpc::XmlRpcValue& get, const XmlRpc::XmlRpcValue& has)
{
  XmlRpc::XmlRpcValue answers;
  answers[0] = get;
  answers[1] = has;
  return answers;
}

}  // namespace

TEST(StoreLookup, AsksForTheSystemEntryAndTheCacheEntryInOneRequest)
{
  // The calls take the multicall form, a methodName and a params array each: a getParam for the
  // system entry, then a hasParam for the autopilot entry, both sent with the caller id first.
  auto calls = storeLookupCalls("/zns/knobkeeper", "/zns/parameters/zarl/foo", "/zns/parameters/autopilot/foo");
  ASSERT_EQ(2, calls.size());
  EXPECT_EQ("getParam", static_cast<std::string>(calls[0]["methodName"]));
  EXPECT_EQ("/zns/knobkeeper", static_cast<std::string>(calls[0]["params"][0]));
  EXPECT_EQ("/zns/parameters/zarl/foo", static_cast<std::string>(calls[0]["params"][1]));
  EXPECT_EQ("hasParam", static_cast<std::string>(calls[1]["methodName"]));
  EXPECT_EQ("/zns/knobkeeper", static_cast<std::string>(calls[1]["params"][0]));
  EXPECT_EQ("/zns/parameters/autopilot/foo", static_cast<std::string>(calls[1]["params"][1]));
}

// Every answer here has the multicall shape, so each case parses. A code other than 1, a fault, a
// part that is not a triple, or a hasParam value that is not a boolean counts as not found or not
// cached, rather than as no answer.
TEST(StoreLookup, ReadsEachAnswerAsRoscppReadsItsOwnCall)
{
  const XmlRpc::XmlRpcValue text(std::string("1.5"));
  const XmlRpc::XmlRpcValue yes(true), no(false), zero(0);
  const struct
  {
    const char* what;
    XmlRpc::XmlRpcValue answer;
    bool system_found;
    bool autopilot_cached;
  } cases[] = {
      {"text entry, not cached", multicall(returned(masterAnswer(1, text)), returned(masterAnswer(1, no))), true,
       false},
      {"no entry, cached", multicall(returned(masterAnswer(-1, zero)), returned(masterAnswer(1, yes))), false, true},
      {"neither", multicall(returned(masterAnswer(-1, zero)), returned(masterAnswer(1, no))), false, false},
      {"both", multicall(returned(masterAnswer(1, text)), returned(masterAnswer(1, yes))), true, true},
      {"error code", multicall(returned(masterAnswer(0, text)), returned(masterAnswer(0, yes))), false, false},
      {"faults", multicall(fault(), fault()), false, false},
      {"not a triple", multicall(returned(text), returned(yes)), false, false},
      {"has answers no boolean", multicall(returned(masterAnswer(-1, zero)), returned(masterAnswer(1, zero))), false,
       false},
  };
  for (const auto& c : cases)
  {
    const auto lookup = parseStoreLookup(c.answer);
    ASSERT_TRUE(lookup.has_value()) << c.what;
    EXPECT_EQ(c.system_found, lookup->system_found) << c.what;
    EXPECT_EQ(c.autopilot_cached, lookup->autopilot_cached) << c.what;
    if (c.system_found)
    {
      EXPECT_EQ("1.5", static_cast<std::string>(lookup->system_value)) << c.what;
    }
  }

  // A struct entry is handed back as it is stored.
  XmlRpc::XmlRpcValue nested;
  nested["inner"] = 3;
  const auto lookup = parseStoreLookup(multicall(returned(masterAnswer(1, nested)), returned(masterAnswer(1, no))));
  ASSERT_TRUE(lookup.has_value());
  // A struct found under the system path is handed back as a struct, not refused.
  EXPECT_EQ(XmlRpc::XmlRpcValue::TypeStruct, lookup->system_value.getType());
}

TEST(StoreLookup, AnAnswerOfAnotherFormIsNoAnswer)
{
  const XmlRpc::XmlRpcValue no(false);
  XmlRpc::XmlRpcValue one_call;
  one_call[0] = returned(masterAnswer(1, no));
  XmlRpc::XmlRpcValue two_values;
  two_values[0] = returned(masterAnswer(1, no));
  // Index 1 of that call's one-element array is set, making it [answer, 5]. One call's part with
  // two elements makes the whole answer refused.
  two_values[0][1] = 5;  // [answer, extra]
  two_values[1] = returned(masterAnswer(1, no));
  // A nil value, a number, a top-level fault, a single call's answer and a part with an extra
  // element are each refused.
  const XmlRpc::XmlRpcValue cases[] = {XmlRpc::XmlRpcValue(), XmlRpc::XmlRpcValue(5), fault(), one_call, two_values};
  for (const auto& c : cases)
    EXPECT_FALSE(parseStoreLookup(c).has_value()) << c.toXml();
}

// ---- scheduling -------------------------------------------------------------------

TEST(BatchScheduling, CoversTheCallerAndEveryThreadItStartsAfterwards)
{
  // In a thread of its own, so that the rest of this test program keeps its policy.
  int caller = -1, started_after = -1;
  // This runs in a thread of its own because the policy applies per thread, and the main thread
  // must keep SCHED_OTHER, as the last check confirms.
  std::thread([&] {
    ASSERT_TRUE(core_api_nodes::useBatchScheduling());
    caller = sched_getscheduler(0);
    // The inner thread is created after the switch and reports SCHED_BATCH, since new threads take
    // their creator's policy by default.
    std::thread([&] { started_after = sched_getscheduler(0); }).join();
  }).join();
  EXPECT_EQ(SCHED_BATCH, caller);
  EXPECT_EQ(SCHED_BATCH, started_after);
  // The main thread, which never called useBatchScheduling, is still under SCHED_OTHER.
  EXPECT_EQ(SCHED_OTHER, sched_getscheduler(0));
}
